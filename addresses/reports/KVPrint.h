// The address book's printed reports: each routine puts one statement on
// the data module's print query, sets the report values its template
// shows and opens the report preview over the query's rows. Lists,
// directories, labels and calendars cover the addresses the program's
// filter clause selects; the card and the label one address; the group and
// document lists one group or owner, or all. UI thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// Runs the report of a title of the print selection; other titles do
// nothing. An error is shown in the message box "Fehler".
void PrintByTitle(const QString& aTitle);

// Runs a print routine for a user command: a lost server connection asks
// the data module's question and, with the book connected again, runs the
// routine again; any other error is shown in the message box "Fehler"
// (information icon, no sound) and goes no further.
void RunPrintCommand(const std::function<void()>& routine);

// Opens the print query and shows its rows with the template `aResName`
// (or the file `aFileName` when it exists). A lost server connection
// asks the data module's question and, with the book connected again,
// opens the query on the new session; any other error opening the query is
// shown ("Fehler beim Erstellen der Druckvorschau"), no row gives a plain
// message; the query is closed afterwards in every case. Errors of the
// preview itself reach the caller.
void ShowReportPreview(const QString& aTitle, const QString& aFileName, const QString& aResName);

// The routines below let the preview's errors reach the caller.
// The index card of the address with that key.
void PrintAddressCard(std::int32_t aid);
// The directory of one kind ("Verzeichnis_Namen", "Verzeichnis_Kategorien",
// "Verzeichnis_Orte", "Verzeichnis_PLZ", "Verzeichnis_Strassen"), grouped
// by the column Gruppe.
void PrintAddressDirectory(const QString& kind);
// A list with the template `resName`, in the address list's sort order.
void PrintAddressList(const QString& resName);
// One label for the address of that designation.
void PrintAddressLabel(const QString& designation);
// The members of one group, of all groups for a key below 0.
void PrintAddressGroup(std::int32_t gid);
// The documents of one address, of all addresses for a key below 0.
void PrintPersonDocuments(std::int32_t pid);
// The birthday calendar by months after asking for the calendar year;
// nothing after a cancel.
void PrintBirthdaysByMonth();
// The birthday calendar by year of birth, with the calendar year the last
// calendar by months left.
void PrintBirthdaysByYear();
