// Fixture of the tests on an open address book: the program's stores, the
// data module, a data folder of its own, and helpers that open a book,
// run statements and add addresses and groups.
#pragma once

#include "program/data/Data.h"
#include "program/data/KVDB.h"
#include "program/settings/KVEinstellungen.h"
#include "program/data/KVQuery.h"
#include "documents/store/KVDokument.h"
#include "documents/textmodules/KVTextbau.h"
#include "engine/components/Database.h"
#include "engine/components/Query.h"
#include "engine/components/Session.h"
#include "engine/components/Table.h"
#include "tests/app/ProgramFixture.h"
#include "tests/support/TempDir.h"

#include <QStringList>

namespace kvx::test {

// The first column of a statement's first row as a number (-1 when empty).
inline int QueryInt(TQUELDAQuery& q, const QString& select)
{
    q.Close();
    KVQuerySetSQL(q, select);
    q.Open();
    const int value = q.IsEmpty() ? -1 : q.Fields()[0]->AsInteger();
    q.Close();
    return value;
}

struct AddressBookTest : ProgramTest {
    TempDir data;
    std::unique_ptr<TdmData> module;
    void SetUp() override
    {
        ProgramTest::SetUp();
        KVOptions = std::make_unique<TKVOptions>();
        KVTextbausteine = std::make_unique<TKVTextbausteine>();
        KVDokumente = std::make_unique<TKVDokumente>();
        module = std::make_unique<TdmData>();
        KVProg->SetDataDir(QString::fromStdString(data.path()));
        FilterSQL.clear();
        FilterBeschreibung.clear();
        KVProg->DBIndex.clear();
    }
    void TearDown() override
    {
        module.reset();
        KVDokumente.reset();
        KVTextbausteine.reset();
        KVOptions.reset();
        FilterSQL.clear();
        FilterBeschreibung.clear();
        ProgramTest::TearDown();
    }
    bool OpenBook(const QString& name)
    {
        LoginDBSessionTyp = "L";
        LoginDBName = name;
        KVProg->FDataBase = name;
        return module->DBOpen();
    }
    void Run(const QString& sql) const { KVQueryRun(*module->Qy, sql); }
    // One address; the result is its AID.
    int AddAddress(const QString& id, const QString& plz = {}, const QString& ort = {},
                   const QString& kategorie = {}, bool mark = false)
    {
        TQUELDAQuery& q = *module->Qy;
        q.Close();
        KVQuerySetSQL(q, "INSERT INTO Adressen (ID, PLZ, Ort, Kategorie, M0) VALUES (:ID, :PLZ, :Ort, :Kategorie, :M0)");
        KVQueryParam(q, "ID")->SetAsString(id.toStdString());
        KVQueryParam(q, "PLZ")->SetAsString(plz.toStdString());
        KVQueryParam(q, "Ort")->SetAsString(ort.toStdString());
        KVQueryParam(q, "Kategorie")->SetAsString(kategorie.toStdString());
        KVQueryParam(q, "M0")->SetAsBoolean(mark);
        q.ExecSQL();
        q.Close();
        return IntOf("SELECT AID FROM Adressen WHERE ID = '" + QString(id).replace("'", "''") + "'");
    }
    // A group with the given members; the result is its ID.
    int AddGroup(const QString& name, const std::vector<int>& members)
    {
        Run("INSERT INTO PGruppen (Bezeichnung) VALUES ('" + QString(name).replace("'", "''") + "')");
        const int gid = IntOf("SELECT ID FROM PGruppen WHERE Bezeichnung = '" + QString(name).replace("'", "''") + "'");
        for (int aid : members)
            Run(QString("INSERT INTO PGruppen_MB (GID, PID) VALUES (%1, %2)").arg(gid).arg(aid));
        return gid;
    }
    int IntOf(const QString& select) const { return QueryInt(*module->Qy, select); }
    // The first column of every row of a statement, as text.
    QStringList Column(const QString& select) const
    {
        TQUELDAQuery& q = *module->Qy;
        q.Close();
        KVQuerySetSQL(q, select);
        q.Open();
        QStringList out;
        for (; !q.Eof(); q.Next())
            out << QString::fromStdString(q.Fields()[0]->AsString());
        q.Close();
        return out;
    }
    // Every row of a statement, its columns joined by "|".
    QStringList Rows(const QString& select) const
    {
        TQUELDAQuery& q = *module->Qy;
        q.Close();
        KVQuerySetSQL(q, select);
        q.Open();
        QStringList out;
        for (; !q.Eof(); q.Next()) {
            QStringList row;
            for (int i = 0; i < q.FieldCount(); ++i)
                row << QString::fromStdString(q.Fields()[i]->AsString());
            out << row.join("|");
        }
        q.Close();
        return out;
    }
    // The designations of the address list, in its order.
    QStringList ListIDs() const
    {
        QStringList out;
        data::TDataSet* list = module->ListDataSet();
        if (!list || !list->Active())
            return out;
        for (list->First(); !list->Eof(); list->Next())
            out << QString::fromStdString(list->FieldByName("ID")->AsString());
        list->First();
        return out;
    }
};

} // namespace kvx::test

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
