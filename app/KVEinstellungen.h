// Settings store TKVOptions: typed settings of the open address book in
// table Einstellungen, addressed by category (Kategorie) and name (Name),
// each value in the column of its type. While no address book is open the
// writers do nothing and the readers give their default. UI thread only.
// The store reaches its table through the engine's query component; until
// the components offer it, it keeps nothing (app/pending holds the store
// that runs on the query).
#pragma once

#include <QString>

#include <memory>

class TKVOptions {
public:
    TKVOptions();
    ~TKVOptions();
    TKVOptions(const TKVOptions&) = delete;
    TKVOptions& operator=(const TKVOptions&) = delete;

    QString TableName = "Einstellungen";

    void WriteDBString(const QString& AKategorie, const QString& AName, const QString& AValue);
    void WriteDBInteger(const QString& AKategorie, const QString& AName, int AValue);
    QString ReadDBString(const QString& AKategorie, const QString& AName, const QString& ADefaultValue);
    int ReadDBInteger(const QString& AKategorie, const QString& AName, int ADefaultValue);
};

inline std::unique_ptr<TKVOptions> KVOptions;
