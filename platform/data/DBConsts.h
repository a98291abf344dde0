// Dataset framework: the texts the framework shows to the user. The German
// ones are the platform's resource texts; the English ones are the dataset
// layer's fixed texts. Each holds at most one "%s" (see FormatText).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace data {

// German resource texts.
inline constexpr const char* SInvalidFieldSize = "Ungültige Feldgröße";
// A text without a marker can go to DatabaseError as it is; those with markers go through
// DatabaseErrorFmt or FormatText.
inline constexpr const char* SFieldNameMissing = "Feldname fehlt";
// The quotes belong to the text, so the bare name is passed: Ort gives "Das Feld 'Ort' wurde nicht
// gefunden".
inline constexpr const char* SFieldNotFound = "Das Feld '%s' wurde nicht gefunden";
inline constexpr const char* SDuplicateIndexName = "Doppelter Indexname '%s'";
inline constexpr const char* SIndexNotFound = "Index '%s' wurde nicht gefunden";
// One marker for possibly several fields: the caller joins their names into one string first.
inline constexpr const char* SNoIndexForFields = "Kein Index für die Felder '%s' vorhanden";
inline constexpr const char* SParameterNotFound = "Parameter '%s' nicht gefunden";
inline constexpr const char* SUnknownFieldType = "Typ für Feld '%s' ist unbekannt";
inline constexpr const char* SUnsupportedFieldType = "Der Typ von Feld '%s' wird nicht unterstützt";
inline constexpr const char* STextTrue = "Wahr";
inline constexpr const char* STextFalse = "Falsch";
inline constexpr const char* SDuplicateFieldName = "Doppelter Feldname '%s'";
inline constexpr const char* SFieldRequired = "Feld '%s' muss einen Wert haben";
inline constexpr const char* SDataSetOpen = "Operation bei geöffneter Datenmenge nicht möglich";
inline constexpr const char* SDataSetClosed = "Operation bei geschlossener Datenmenge nicht möglich";
// SDataSetNotInEditMode below is the English counterpart; the two are separate texts, and changing
// one leaves the other as it is.
inline constexpr const char* SNotEditing = "Datenmenge befindet sich nicht im Editier- oder Einfügemodus";
inline constexpr const char* SDataSetReadOnly = "Eine nur lesbare Datenmenge kann nicht geändert werden";
inline constexpr const char* SDataSetEmpty = "Operation bei leerer Datenmenge nicht möglich";
inline constexpr const char* SRecordNotFound = "Datensatz nicht gefunden";
inline constexpr const char* SFieldReadOnly = "Feld '%s' kann nicht geändert werden";
// Two markers, filled in order: the field name, then the type it was accessed as.
inline constexpr const char* SFieldAccessError = "Zugriff auf Feld '%s' als Typ %s nicht möglich";
inline constexpr const char* SNotIndexField = "Feld '%s' ist nicht indiziert und kann nicht verändert werden";
// Four markers in the order value, field, lower bound, upper bound. With fewer arguments the
// remaining "%s" would show up literally in the message.
inline constexpr const char* SFieldRangeError = "%s ist kein gültiger Wert für Feld '%s'. Der erlaubte Bereich ist %s bis %s";
// Here and in SInvalidFloatValue the rejected value comes first and the field name second, unlike
// the texts that start with the field.
inline constexpr const char* SInvalidIntegerValue = "'%s' ist kein gültiger Integerwert für Feld '%s'";
inline constexpr const char* SInvalidFloatValue = "'%s' ist kein gültiger Gleitkommawert für Feld '%s'";
// Differs from the English SCircularDataLinks by just the final "s" of the name, so a slip
// compiles and changes the language of the message.
inline constexpr const char* SCircularDataLink = "Zirkuläre Datenverbindungen sind nicht erlaubt";
inline constexpr const char* SFieldIndexError = "Feldindex außerhalb des gültigen Bereichs";
// The source's class comes first, the target's second, as TPersistent::AssignError passes them; a
// null source appears as "nil".
inline constexpr const char* SAssignError = "%s kann nicht zu %s zugewiesen werden";
inline constexpr const char* SNoDataSet = "Keine Datenmenge zugeordnet";
inline constexpr const char* SDataSourceChange = "DataSource kann nicht geändert werden";
inline constexpr const char* SBlobStreamError = "BLOB-Datenstrom kann nicht gelesen oder geschrieben werden";
inline constexpr const char* SNotBlobField = "Feld '%s' ist kein BLOB-Feld";
inline constexpr const char* SBCDOverflow = "BCD-Überlauf in Feld '%s'";
// The marker takes the index that was asked for, not the highest one allowed: Items(7) on three
// items ends in "(7)".
inline constexpr const char* SIndexOutOfRange = "Listenindex überschreitet das Maximum (%s)";

// The dataset layer's own English texts (quoted by the engine components).
inline constexpr const char* SDataSetNotInEditMode = "Dataset is not in edit or insert mode";
inline constexpr const char* SFieldCannotBeModified = "Field '%s' cannot be modified";
// The German counterpart is SNotIndexField, which likewise takes the field name alone.
inline constexpr const char* SFieldNotInCurrentIndex = "Field '%s' is not in the current index";
inline constexpr const char* SErrorCreatingTableHandle = "Error creating table handle";
inline constexpr const char* SCircularDataLinks = "Circular data links are not allowed";

// Replaces the "%s" markers of `format` in order by `args`.
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args);

} // namespace data
