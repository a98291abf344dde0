// Fixture of the text-module tests: an open address book with the store
// set up, the school objects, a folder for exchange files, and helpers that
// add modules and read them back.
#pragma once

#include "addresses/school/KVSchule.h"
#include "documents/textmodules/KVTextbau.h"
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
        Run(QString("INSERT INTO Textbausteine (SammlungID, GruppeID, KZ, Text, Fachbereich, Wertung, M) VALUES "
                    "(%1, 0, %2, %3, %4, %5, %6)")
                .arg(sammlung)
                .arg(Quote(kz), Quote(text), Quote(bereich))
                .arg(wertung)
                .arg(mark ? "TRUE" : "FALSE"));
        return Value("SELECT ID FROM Textbausteine WHERE SammlungID=" + QString::number(sammlung) +
                     " AND KZ=" + Quote(kz))
            .toInt();
    }
    // "collection|code|text|area|rating" of every module, ordered.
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
                row << (q.Fields()[i]->IsNull() ? QString("<null>") : QString::fromStdString(q.Fields()[i]->AsString()));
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
