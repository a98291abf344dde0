// The report variables of the address book's reports: every bracketed name
// of a template that the report layer does not know itself. Plain names
// (Datum, PName, ...) come from the program; "Adressbuch." names from the
// owner object; "Auswahl." names from the filter and the report values;
// "Adresse." and "Dokument." names from the current row of the dataset the
// report prints. The group is compared exactly, field and plain names
// without regard to case. UI thread only.
#pragma once

#include <QString>

#include <optional>

namespace data {
class TDataSet;
}

// The answer for `name` over the current row of `dataset` (may be null).
// std::nullopt for an unknown plain name; an empty text for an unknown field
// of a known group and whenever answering fails (a column the dataset does
// not have).
std::optional<QString> GetReportVariable(const QString& name, data::TDataSet* dataset);
