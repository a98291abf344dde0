// Fixture of the tests that edit an open address book: the program's
// singletons, a data module and a fresh book "Test" in a temporary data
// folder, opened as the selection dialog opens it, plus small helpers to
// run statements and read single values.
#pragma once

#include "program/data/KVAdressbuch.h"
#include "program/data/KVKontakte.h"
#include "addresses/sheet/fDatenblatt.h"
#include "program/data/Data.h"
#include "program/data/KVDB.h"
#include "program/settings/KVEinstellungen.h"
#include "program/data/KVQuery.h"
#include "documents/store/KVDokument.h"
#include "documents/textmodules/KVTextbau.h"
#include "engine/components/Database.h"
#include "engine/components/Query.h"
#include "engine/components/Session.h"
#include "platform/ui/dialogs/TaskDialog.h"
#include "tests/app/ProgramFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TempDir.h"

#include <QLabel>
#include <QMessageBox>

#include <functional>
#include <memory>

namespace kvx::test {

class EditBookTest : public ProgramTest {
public:
    void SetUp() override
    {
        ProgramTest::SetUp();
        KVOptions = std::make_unique<TKVOptions>();
        KVTextbausteine = std::make_unique<TKVTextbausteine>();
        KVDokumente = std::make_unique<TKVDokumente>();
        KVKontakt = std::make_unique<TKVKontakt>();
        KVAdressbuch = std::make_unique<TKVAdressbuch>();
        KVAdresse = std::make_unique<TKVAdresse>();
        module = std::make_unique<TdmData>();
        InitializeDatenblatt();
        KVProg->SetDataDir(QString::fromStdString(data.path()));
        LoginDBSessionTyp = "L";
        LoginDBName = "Test";
        KVProg->FDataBase = "Test";
        ASSERT_TRUE(module->DBOpen());
    }
    void TearDown() override
    {
        module.reset();
        FinalizeDatenblatt();
        KVAdresse.reset();
        KVAdressbuch.reset();
        KVKontakt.reset();
        KVDokumente.reset();
        KVTextbausteine.reset();
        KVOptions.reset();
        ProgramTest::TearDown();
    }

    // Runs statements on a query of its own.
    void Run(const QString& sql) const
    {
        TQUELDAQuery q;
        Bind(q);
        KVQueryRun(q, sql);
    }
    // The first column of the first row as text ("<none>" without a row,
    // "<null>" for NULL).
    QString Value(const QString& sql) const
    {
        TQUELDAQuery q;
        Bind(q);
        KVQuerySetSQL(q, sql);
        q.Open();
        if (q.IsEmpty())
            return "<none>";
        const data::TField* f = q.Fields()[0];
        return f->IsNull() ? QString("<null>") : QString::fromStdString(f->AsString());
    }
    int Count(const QString& table) const { return Value("SELECT COUNT(*) FROM " + table).toInt(); }
    // Adds an address and returns its key.
    int AddAddress(const QString& id, const QString& name1, const QString& more = {}, const QString& values = {}) const
    {
        Run("INSERT INTO Adressen (ID, Name1" + more + ") VALUES ('" + id + "', '" + name1 + "'" + values + ")");
        return Value("SELECT AID FROM Adressen WHERE ID='" + id + "'").toInt();
    }

    // Another program on this book: a process of its own that opens the
    // book while this one has it closed (so the two share no open file),
    // runs `prepare` (false fails it), and runs `then` on Finish(). This
    // program has the book open again when it returns.
    std::unique_ptr<ChildProcess> OtherProgram(const std::function<void()>& then,
                                               const std::function<bool()>& prepare = {})
    {
        EXPECT_TRUE(module->DBDisconnect());
        auto other = std::make_unique<ChildProcess>(
            [this, prepare]() -> char { return module->DBOpen() && (!prepare || prepare()) ? 'o' : 'x'; }, then);
        EXPECT_EQ(other->Report(), 'o');
        EXPECT_TRUE(module->DBOpen());
        return other;
    }

    // Answers of the scripted host.
    // The task dialog with this title (instruction), closed with its first
    // button or OK.
    static ui::ScriptedDialogHost::Answer Message(const QString& title, const QString& textPart = {}, int result = 1)
    {
        return ui::ScriptedDialogHost::Inspect(
            [=](QDialog& d) {
                auto& t = dynamic_cast<ui::TaskDialog&>(d);
                EXPECT_EQ(t.Instruction(), title);
                if (!textPart.isEmpty()) {
                    EXPECT_TRUE(t.Content().contains(textPart)) << t.Content().toStdString();
                }
            },
            [result](QDialog&) {
                return result == 1 ? ui::TaskDialog::ResultOK : ui::TaskDialog::FirstCustomButton + result - 1;
            });
    }
    // The task dialog with this title and exactly this text, closed with OK.
    static ui::ScriptedDialogHost::Answer ExactMessage(const QString& title, const QString& text)
    {
        return ui::ScriptedDialogHost::Inspect(
            [=](QDialog& d) {
                auto& t = dynamic_cast<ui::TaskDialog&>(d);
                EXPECT_EQ(t.Instruction(), title);
                EXPECT_EQ(t.Content().toStdString(), text.toStdString());
                ScreenshotIfAsked(d, "message-" + QString(title).replace(' ', '-'));
            },
            [](QDialog&) { return ui::TaskDialog::ResultOK; });
    }
    // A question of AskTwoButtons answered with button 1 or 2.
    static ui::ScriptedDialogHost::Answer Question(const QString& title, int button)
    {
        return ui::ScriptedDialogHost::Inspect(
            [=](QDialog& d) { EXPECT_EQ(dynamic_cast<ui::TaskDialog&>(d).Instruction(), title); },
            [button](QDialog&) { return ui::TaskDialog::FirstCustomButton + button - 1; });
    }
    // A QMessageBox whose text contains every part.
    static ui::ScriptedDialogHost::Answer Box(const QStringList& parts, int result = QMessageBox::Ok)
    {
        return ui::ScriptedDialogHost::Inspect(
            [=](QDialog& d) {
                const QString text = dynamic_cast<QMessageBox&>(d).text();
                for (const QString& part : parts)
                    EXPECT_TRUE(text.contains(part)) << text.toStdString() << " lacks " << part.toStdString();
            },
            [result](QDialog&) { return result; });
    }

protected:
    void Bind(TQUELDAQuery& q) const
    {
        q.SetSessionName(module->Session()->SessionName());
        q.SetDatabaseName(module->DataBase()->DatabaseName());
    }

    TempDir data;
    std::unique_ptr<TdmData> module;
};

} // namespace kvx::test
