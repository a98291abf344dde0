// The address export (unit DBExport): the addresses the list's filter
// selects, written as an exchange database (.db, with their documents), an
// XML file, a dBase table, delimited text or a spreadsheet. Each exporter
// writes its file under a temporary name beside the target and renames it
// over the target when complete: a failure shows its reason and leaves an
// old file as it was. No state between calls; UI thread only.
#pragma once

#include <QString>

// The export command: the save dialog, then the exporter of the chosen type.
void ExportAddresses();
// The exporters, each given the target file. The exchange database and the
// spreadsheet do nothing without an open address book and ask for a file
// themselves when given an empty name.
void ExportAddressesSQLite(QString fileName);
void ExportAddressesXML(const QString& fileName);
void ExportAddressesDBF(const QString& fileName);
void ExportAddressesText(const QString& fileName);
void ExportAddressesXLS(QString fileName);
