// The shared part of the text-module readers: the modules a file holds, as
// read before anything is written, and the one routine that stores them.
// Used by the store's import operations only.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "documents/textmodules/KVTextbau.h"
#include "engine/components/Query.h"

// Closes a query when an operation ends, also by an exception.
struct TTBQueryCloser {
    TQUELDAQuery& q;
    ~TTBQueryCloser()
    {
        try {
            q.Close();
        } catch (...) {
        }
    }
};

// A field's text (UTF-8 into QString); empty for NULL.
inline QString TBFieldText(const TQUELDAQuery& q, const char* field)
{
    const data::TField* f = q.FieldByName(field);
    return f->IsNull() ? QString() : QString::fromStdString(f->AsString());
}

// An import that ends without an error but without usable modules: shown as
// a hint ("Hinweis") rather than as an error; everything is rolled back.
class TTBImportNotice : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One module of a file; a value the file does not have stays unset and is
// stored empty.
struct TTBImportRow {
    QString KZ;
    QString Text;
    std::optional<QString> Fachbereich;
    std::optional<QString> Format;
    std::optional<std::int32_t> SammlungID;
    std::optional<std::int32_t> GruppeID;
    std::optional<std::int32_t> Wertung;
};

// How a reader's modules are stored.
struct TTBImportRules {
    bool withFormat = false;   // write column Format (exchange database)
};

// Applies the dialog's overrides (collection > 0, group > 0, non-empty
// area) and stores each row with text: found by code in the collection it
// is written into (a row without a collection goes to 1), updated or
// inserted; `count` counts the rows stored and those without text.
// `progress` gets each row's code. Runs on `q`; errors raise.
void StoreImportRows(TQUELDAQuery& q, const std::vector<TTBImportRow>& rows, const TTBImportRules& rules,
                     std::int32_t aSammlungID, const QString& aFachbereich, std::int32_t aGruppeID,
                     const std::function<void(const QString&)>& progress, TTBImportCount& count);
