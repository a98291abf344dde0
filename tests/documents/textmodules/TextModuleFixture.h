// Fixture of the text-module tests: an open address book with the store
// set up, the school objects, a folder for exchange files, and helpers that
// add modules and read them back.
#pragma once

#include "documents/textmodules/KVTextbau.h"
#include "program/data/KVSchule.h"
#include "tests/app/AddressBookFixture.h"
#include "tests/app/EditBookFixture.h"

#include <QDir>
#include <QFile>

namespace kvx::test {

struct TextModuleTest : EditBookTest {
    QString folder;
    void SetUp() override
    {
        InitializeKVSchule();
        EditBookTest::SetUp();
        folder = QString::fromStdString(data.path()) + "/files";
        QDir().mkpath(folder);
    }
    void TearDown() override
    {
        EditBookTest::TearDown();
        FinalizeKVSchule();
    }
    static QString Quote(const QString& s) { return "'" + QString(s).replace("'", "''") + "'"; }
    // A stored module; the result is its key.
    int Add(const QString& kz, const QString& text, int sammlung = 1, const QString& bereich = {}, int wertung = 0,
            bool mark = false) const
    {
        TQUELDAQuery q;
        Bind(q);
        KVQuerySetSQL(q, "INSERT INTO Textbausteine (SammlungID, GruppeID, KZ, Text, Fachbereich, Wertung, M) VALUES "
                         "(:SammlungID, 0, :KZ, :Text, :Fachbereich, :Wertung, :M)");
        KVQueryParam(q, "SammlungID")->SetAsInteger(sammlung);
        KVQueryParam(q, "KZ")->SetAsString(kz.toStdString());
        KVQueryParam(q, "Text")->SetAsMemo(text.toStdString());
        KVQueryParam(q, "Fachbereich")->SetAsString(bereich.toStdString());
        KVQueryParam(q, "Wertung")->SetAsInteger(wertung);
        KVQueryParam(q, "M")->SetAsBoolean(mark);
        q.ExecSQL();
        q.Close();
        return Value("SELECT ID FROM Textbausteine WHERE SammlungID=" + QString::number(sammlung) +
                     " AND KZ=" + Quote(kz))
            .toInt();
    }
    // "collection|code|text|area|rating" of every module, ordered (the
    // engine keeps an empty text as NULL: both show as empty).
    QStringList Modules() const
    {
        QStringList out;
        TQUELDAQuery q;
        Bind(q);
        KVQuerySetSQL(q, "SELECT SammlungID, KZ, Text, Fachbereich, Wertung FROM Textbausteine "
                         "ORDER BY SammlungID, KZ");
        q.Open();
        for (; !q.Eof(); q.Next()) {
            QStringList row;
            for (int i = 0; i < q.FieldCount(); ++i)
                row << (q.Fields()[i]->IsNull() ? QString() : QString::fromStdString(q.Fields()[i]->AsString()));
            out << row.join('|');
        }
        return out;
    }
    QString Path(const QString& name) const { return folder + "/" + name; }
    QByteArray FileBytes(const QString& name) const
    {
        QFile f(Path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void WriteFile(const QString& name, const QByteArray& bytes) const
    {
        QFile f(Path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Selects every module of collection `sammlung` (0: all) for a writer.
    void SelectForExport(int sammlung = 0) const
    {
        KVTextbausteine->ASammlungID = sammlung;
        KVTextbausteine->ABaustein.Clear();
        KVTextbausteine->OpenExportSelection();
    }
};

} // namespace kvx::test
