// Data module: start-up values, address-book lifecycle.
#include "program/data/Data.h"

#include "engine/components/Database.h"
#include "engine/components/Engine.h"
#include "engine/components/Query.h"
#include "engine/components/Session.h"
#include "engine/components/Table.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/system/Sound.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVSystem.h"
#include "program/core/Progini.h"
#include "program/data/KVAdressbuch.h"
#include "program/data/KVDB.h"
#include "program/data/KVQuery.h"
#include "program/dialogs/fDBNew.h"
#include "program/dialogs/fDBSelect.h"
#include "program/dialogs/fGeburtstagsHinweis.h"
#include "program/settings/KVEinstellungen.h"

#include <QDir>
#include <QFileInfo>

#include <functional>

#include <QLineEdit>

TdmData* dmData = nullptr;
QString FilterSQL;
QString FilterBeschreibung;
QString ReportTitle;
QString ReportSubtitle;
int ReportYear = 0;

namespace {

// Engine errors of a table whose files are damaged (a header, a page, a
// record, a BLOB block or an index that does not read back, a file cut
// short, a header without the engine's signature): what the repair can mend.
bool DataDamagedTableError(int code)
{
    return EngineDamageError(code);
}

// The refusal of a create step that a user meets who may not make tables:
// a folder he may not write (11013), or a server database on which he lacks
// the right (11288; the server refuses the statement before it looks for
// the table). The tables that are there open.
bool DataCreateRefused(int code)
{
    return code == 11013 || code == 11288;
}

// Rows of the address list read while a book opens: about what the main
// window's list shows at once.
constexpr int DataFirstListRows = 100;

// The German text of a connection error, empty for codes without one.
QString DataConnectErrorText(int code)
{
    switch (code) {
    case 11013: return "Datenbankfehler - Zugriff verweigert";
    case 11280:
        return "Keine Verbindung zum Datenbankserver möglich. Bitte Zugangsdaten und Netzwerkverbindung "
               "kontrollieren.";
    case 11277:
        return "Der Datenbankserver nimmt nur verschlüsselte Verbindungen an.<br><br>Bitte fragen Sie Ihren "
               "Administrator nach dem Schlüssel des Servers und tragen Sie ihn unter \"Zugangsdaten\" als "
               "Serverschlüssel ein (\"Adressbuch auswählen\", \"Netzwerk\", \"Einstellungen\").";
    case 11282:
        return "Max. zulässige Anzahl gleichzeitiger Verbindungen zum Datenbankserver überschritten. Bitte "
               "warten Sie bis andere Anwender Verbindungen freigeben.";
    case 11283:
        return "Der Datenbankserver nimmt von diesem Rechner keine Verbindung an. Ein Server ohne eigenen "
               "Schlüssel nimmt nur Verbindungen vom selben Rechner an; nach mehreren ungültigen Anmeldungen "
               "wartet er außerdem eine Weile.<br><br>Bitte fragen Sie Ihren Administrator nach dem Schlüssel "
               "des Servers und tragen Sie ihn unter \"Zugangsdaten\" als Serverschlüssel ein (\"Adressbuch "
               "auswählen\", \"Netzwerk\", \"Einstellungen\").";
    case 11326:
        return "Anmeldung zur Zeit gesperrt<br><br>Nach mehreren fehlgeschlagenen Anmeldungen unter diesem "
               "Benutzernamen nimmt der Datenbankserver eine Weile keine Anmeldung unter dem Namen an, auch nicht "
               "mit dem richtigen Passwort.<br><br>Bitte versuchen Sie es später erneut oder wenden Sie sich an "
               "Ihren Administrator.";
    case 11287:
        return "Zugangsdaten ungültig<br><br>Der Datenbankserver hat die Anmeldung abgelehnt: Benutzername, "
               "Passwort oder Serverschlüssel stimmen nicht. Bitte prüfen Sie die Angaben unter \"Zugangsdaten\" "
               "(\"Adressbuch auswählen\", \"Netzwerk\", \"Einstellungen\"); den Schlüssel des Servers erfahren "
               "Sie von Ihrem Administrator.";
    default: return {};
    }
}

// The German text of a failed login to the server (the session's start),
// empty for codes without one. An encrypted login the server cannot read
// under its own key ends the connection without an answer (11276).
QString DataLoginErrorText(int code)
{
    if (code == 11276)
        return "Die Verbindung zum Datenbankserver wurde bei der Anmeldung getrennt: Meist stimmt der "
               "Serverschlüssel nicht mit dem Schlüssel des Servers überein.<br><br>Bitte fragen Sie Ihren "
               "Administrator nach dem Schlüssel des Servers und tragen Sie ihn unter \"Zugangsdaten\" als "
               "Serverschlüssel ein (\"Adressbuch auswählen\", \"Netzwerk\", \"Einstellungen\").";
    return DataConnectErrorText(code);
}

// True when a table data file of the local book folder has no write
// permission bit: the bits decide, for root as for anyone.
bool DataTableFileReadOnly(const QString& folder)
{
    const QFileInfoList files = QDir(folder).entryInfoList({"*.dat"}, QDir::Files | QDir::Hidden);
    const QFileDevice::Permissions write = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    for (const QFileInfo& file : files)
        if ((file.permissions() & write) == 0)
            return true;
    return false;
}

std::string DataUtf8(const QString& text)
{
    return text.toStdString();
}

} // namespace

TdmData::TdmData(QObject* owner)
    : QObject(owner), Qy(new TQUELDAQuery), QYPrint(new TQUELDAQuery), QYAuswahl(new TQUELDAQuery),
      QYDaten(new TQUELDAQuery)
{
    queries_[0].reset(Qy);
    queries_[1].reset(QYPrint);
    queries_[2].reset(QYAuswahl);
    queries_[3].reset(QYDaten);
    Qy->SetName("Qy");
    QYPrint->SetName("QYPrint");
    QYAuswahl->SetName("QYAuswahl");
    QYDaten->SetName("QYDaten");
    QYDaten->RequestLive = true;
    QYDaten->OnEditError = [this](data::TDataSet* d, const rtl::Exception& e, data::TDataAction& a) {
        QYDatenEditError(d, e, a);
    };
    QYDaten->OnPostError = [this](data::TDataSet* d, const rtl::Exception& e, data::TDataAction& a) {
        QYDatenPostError(d, e, a);
    };
    Qy->OnPostError = QYDaten->OnPostError;
    QYDaten->AfterScroll = [this](data::TDataSet*) { NoteListPosition(); };
    for (auto& q : queries_) {
        q->SetSessionName("Session_1");
        q->SetDatabaseName("Data");
    }
    setObjectName("dmData");
    engine_ = std::make_unique<TQUELDAEngine>();
    engine_->SetName("Engine");
    engine_->SetActive(false);
    session_ = std::make_unique<TQUELDASession>();
    session_->SetSessionName("Session_1");
    session_->SetRemotePort(12001);
    builtInServerKey_ = session_->RemoteEncryptionPassword();
    session_->OnPassword = [this](TQUELDASession*, bool& Continue) { SessionPassword(Continue); };
    session_->OnStartup = [this](TQUELDASession*) { SessionStartup(); };
    // The session asks before its first try only when no login values are
    // stored (the server decides on empty ones); asked after a try, the
    // server refused the values: the same ones again would only count
    // against this computer in the server's throttle, so the session ends
    // and the user is told (11287).
    session_->OnRemoteLogin = [this](TQUELDASession* s, std::string& user, std::string& password, bool& Continue) {
        if (loginAsked_ || !s->RemoteUser().empty() || !s->RemotePassword().empty()) {
            loginRefused_ = true;
            Continue = false;
            return;
        }
        loginAsked_ = true;
        user.clear();
        password.clear();
        Continue = true;
    };
    database_ = std::make_unique<TQUELDADatabase>();
    database_->SetSessionName("Session_1");
    database_->SetDatabaseName("Data");
    database_->AfterConnect = [this](data::TCustomConnection*) {
        KVProg->DBDataBaseName = QString::fromStdString(database_->DatabaseName());
    };
    dmData = this;
}

TdmData::~TdmData()
{
    if (dmData == this)
        dmData = nullptr;
    try {
        engine_->SetActive(false);
    } catch (...) {
    }
    for (auto& q : queries_)
        q.reset();
    database_.reset();
    session_.reset();
    engine_.reset();
}

void TdmData::SessionPassword(bool& Continue)
{
    Continue = false;
    KVProg->HideWaitInfo();
    // Asked again after an answer: that password opens no table of the book.
    if (passwordAnswered_)
        ShowMessageBox(nullptr, "Kennwort falsch",
                       "Mit dem eingegebenen Datenbankkennwort lässt sich die Datenbank \"" + KVProg->FDataBase +
                           "\" nicht öffnen.<br><br>Bitte geben Sie das Kennwort erneut ein. Achten Sie dabei auf "
                           "Groß- und Kleinschreibung.",
                       "W");
    passwordAnswered_ = false;
    passwordCancelled_ = false;
    const QString answer = KVProg->GetDBPassword(KVProg->PName + " - " + KVProg->FDataBase);
    if (answer.isEmpty()) {
        passwordCancelled_ = true;
        return;
    }
    session_->AddPassword(DataUtf8(answer));
    KVProg->Password = answer;
    passwordAnswered_ = true;
    Continue = true;
}

void TdmData::SessionStartup()
{
    const QString privateDir = QString::fromStdString(session_->PrivateDir());
    if (!privateDir.isEmpty())
        QDir().mkpath(privateDir);
    KVProg->DBSessionName = QString::fromStdString(session_->SessionName());
}

bool TdmData::DBConnect()
{
    bool result = false;
    KVProg->DBOpen = false;
    passwordAnswered_ = false;
    passwordCancelled_ = false;
    // The flag outlives closing (the management form shown after closing
    // reads it); each new connection sets it afresh.
    KVProg->ReadOnly = false;

    engine_->SetActive(false);
    engine_->SetEngineType(etClient);
    engine_->SetString(TEngineStringSetting::EngineSignature, "GQQZFN_GPP");
    engine_->SetLockFileName("quelda.lck");
    engine_->SetString(TEngineStringSetting::TableDataExtension, ".dat");
    engine_->SetString(TEngineStringSetting::TableIndexExtension, ".idx");
    engine_->SetString(TEngineStringSetting::TableBlobExtension, ".blb");
    engine_->SetString(TEngineStringSetting::TableDataBackupExtension, ".dbk");
    engine_->SetString(TEngineStringSetting::TableIndexBackupExtension, ".ibk");
    engine_->SetString(TEngineStringSetting::TableBlobBackupExtension, ".bbk");
    engine_->SetString(TEngineStringSetting::TableDataUpgradeExtension, ".dup");
    engine_->SetString(TEngineStringSetting::TableIndexUpgradeExtension, ".iup");
    engine_->SetString(TEngineStringSetting::TableBlobUpgradeExtension, ".bup");
    engine_->SetCreateTempTablesInDatabase(true);
    engine_->SetFilterRecordCounts(true);
    engine_->SetTableDataTempExtension(".tmd");
    engine_->SetTableIndexTempExtension(".tmx");
    engine_->SetTableBlobTempExtension(".tmb");

    session_->SetActive(false);
    session_->SetSessionName("KVX_Session");
    session_->SetSessionType(stRemote);
    // A key of the server's own enciphers the login and every request under
    // it; without one the engine's built-in key keys the login only.
    session_->SetRemoteEncryption(!LoginDBServerKey.isEmpty());
    session_->SetRemoteEncryptionPassword(LoginDBServerKey.isEmpty() ? builtInServerKey_
                                                                     : DataUtf8(LoginDBServerKey));
    session_->SetRemotePingInterval(60);
    session_->SetRemoteTimeout(300);
    session_->SetRemoteAddress(DataUtf8(LoginDBServer));
    session_->SetRemotePort(LoginDBServerPort);
    session_->SetRemoteUser(DataUtf8(LoginDBUser));
    session_->SetRemotePassword(DataUtf8(LoginDBPassword));

    database_->Close();
    database_->SetSessionName("KVX_Session");
    database_->SetDatabaseName("KVX_DataBase");
    for (auto& q : queries_) {
        q->SetSessionName("KVX_Session");
        q->SetDatabaseName("KVX_DataBase");
    }

    session_->SetSessionType(LoginDBSessionTyp == "R" ? stRemote : stLocal);
    if (LoginDBSessionTyp == "R") {
        database_->SetDirectory(std::string());
        database_->SetRemoteDatabase(DataUtf8(LoginDBName));
        KVProg->FTemplateDir = PathWithBackslash(KVProg->DefaultDataDir()) + "Formulare";
    } else {
        const QString folder = KVProg->DataDir() + LoginDBName;
        database_->SetDirectory(DataUtf8(folder));
        database_->SetRemoteDatabase(std::string());
        if (!ForceFolder(folder))
            return false;
        KVProg->FTemplateDir = KVProg->DataDir() + "Formulare";
    }
    KVProg->FDataBase = LoginDBName;

    connectReported_ = false;
    loginAsked_ = false;
    loginRefused_ = false;
    try {
        session_->SetActive(true);
        session_->AddPassword(DataUtf8(KVProg->DefaultPW));
        session_->AddPassword(DataUtf8(KVProg->Password));
    } catch (const std::exception& e) {
        // Without a session there is no database to open: one message,
        // the cause in German, the engine's text as details.
        KVProg->HideWaitInfo();
        const auto* engineError = dynamic_cast<const EQUELDAEngineError*>(&e);
        const int code = loginRefused_ ? 11287 : engineError ? engineError->ErrorCode() : 0;
        const QString cause = DataLoginErrorText(code);
        // The error's own text as details where it adds to the cause (a
        // refused login ends in the session's silent abort, whose text
        // tells nothing).
        const QString detail = UserErrorText(e);
        const QString details = loginRefused_ || cause.contains(detail)
                                    ? QString()
                                    : "<small>Details: " + detail.toHtmlEscaped() + "</small>";
        ShowMessageBox(nullptr, "Datenbankfehler DBC 1",
                       "Keine Verbindung zur Datenbank<br><br>" + (cause.isEmpty() ? QString() : cause + "<br><br>") +
                           details,
                       "W");
        connectReported_ = true;
        KVProg->FDataBase.clear();
        return false;
    }

    try {
        database_->Open();
        // A folder, lock file or server database the user may only read
        // opens the book for reading: the program then offers no command
        // that writes.
        KVProg->ReadOnly = database_->ReadOnly() ||
                           (LoginDBSessionTyp != "R" && DataTableFileReadOnly(KVProg->DataDir() + LoginDBName));
        KVProg->DBOpen = true;
        result = true;
    } catch (const EQUELDAEngineError& e) {
        KVProg->HideWaitInfo();
        QString text = DataConnectErrorText(e.ErrorCode());
        if (text.isEmpty())
            text = EngineErrorText(e);
        ShowMessageBox(nullptr, "Datenbankfehler DBC 2", text, "W");
        connectReported_ = true;
        KVProg->FDataBase.clear();
        result = false;
    } catch (const std::exception& e) {
        KVProg->HideWaitInfo();
        ShowMessageBox(nullptr, "Fehler DBC 3", UserErrorText(e), "W");
        connectReported_ = true;
        KVProg->FDataBase.clear();
        result = false;
    }
    return result;
}

QString TdmData::DBDir() const
{
    return KVProg->DataDir() + KVProg->FDataBase;
}

QString TdmData::GetSessionTyp() const
{
    return session_->SessionType() == stRemote ? "R" : "L";
}

bool TdmData::ListOpen() const
{
    return database_->Connected() && QYDaten->Active();
}

data::TDataSet* TdmData::ListDataSet() const
{
    return QYDaten;
}

int TdmData::ListRecordCount() const
{
    return QYDaten->Active() ? QYDaten->FilterRecordCount() : 0;
}

void TdmData::DBSelect()
{
    {
        TfrmDBSelect dialog;
        dialog.FDBDirLokal = KVProg->DataDir();
        dialog.execute();
    }
    if (LoginDBName.isEmpty())
        return;
    DBDisconnect();
    KVProg->Password.clear();
    KVProg->FDataBase = LoginDBName;
    KVProg->ShowWaitInfo(LoginDBName + " öffnen");
    try {
        DBOpen();
    } catch (...) {
        KVProg->HideWaitInfo();
        throw;
    }
    KVProg->HideWaitInfo();
}

bool TdmData::DBOpen()
{
    bool result = false;
    DBConnect();
    if (!database_->Connected()) {
        // A failure the connection reported already is not reported twice.
        if (!connectReported_)
            ShowMessageBox(nullptr, "Datenbankfehler DBO 1", "Bitte zunächst Verbindung zur Datenbank herstellen.",
                           "W");
        return false;
    }

    // A book that does not open leaves no connection behind: the main
    // window then offers the choice of a book, and nothing of the program
    // reads a table of it (which would ask for its password again).
    const auto leave = [this](const QString& message) {
        DBDisconnect();
        KVProg->FDataBase.clear();
        if (!message.isEmpty())
            ui::ShowPlainMessage(message);
    };
    try {
        ExecuteSqlResource("SQL_QUELDA_CreateTBAdressen");
    } catch (const EQUELDAEngineError& e) {
        KVProg->HideWaitInfo();
        ui::ResetCursor();
        if (e.ErrorCode() == 10498) {
            // The user cancelled the password prompt: nothing was wrong,
            // nothing is said. Otherwise no password the session knows
            // fits the book.
            leave(passwordCancelled_ ? QString()
                                     : "Kennwort ungültig\n\nMit dem Datenbankkennwort lässt sich die Datenbank \"" +
                                           KVProg->FDataBase + "\" nicht öffnen.");
            return false;
        }
        if (DataDamagedTableError(e.ErrorCode()))
            return DBOpenDamaged(e.ErrorCode(), EngineErrorText(e));
        if (!DataCreateRefused(e.ErrorCode())) {
            leave(EngineErrorText(e));
            return false;
        }
        // No right to create: the tables that are there open under the
        // book's name.
        ui::Beep();
    } catch (const std::exception& e) {
        KVProg->HideWaitInfo();
        ui::ResetCursor();
        leave(UserErrorText(e));
        return false;
    }

    int major = 0, minor = 0;
    try {
        ReadTableUserVersion("Adressen", major, minor);
    } catch (const EQUELDAEngineError& e) {
        if (!DataDamagedTableError(e.ErrorCode()))
            throw;
        return DBOpenDamaged(e.ErrorCode(), EngineErrorText(e));
    }
    if (major < KVProg->DBMajorVersion || (major == KVProg->DBMajorVersion && minor < KVProg->DBMinorVersion)) {
        QStringList failures;
        try {
            ShowNumberedHint(111);
            KVProg->ShowWaitInfo("Datenbankreparatur: Schritt 1 von 2");
            DBRepair(DBDir(), &failures);
            KVProg->ShowWaitInfo("Datenbankreparatur: Schritt 2 von 3");
            DBRepair(DBDir(), &failures);
            KVProg->ShowWaitInfo("Datenbankreparatur: Schritt 3 von 3");
            DBOptimize(DBDir());
        } catch (const std::exception& e) {
            failures << UserErrorText(e);
        }
        KVProg->HideWaitInfo();
        PlaySoundResource("signal", false);
        // The hint that the repair was carried out only where it was.
        if (!failures.isEmpty()) {
            failures.removeDuplicates();
            ui::ShowPlainMessage("Fehler bei der Datenbankreparatur:\n\n" + failures.join("\n"));
            return false;
        }
        ShowNumberedHint(112);
    }

    try {
        ClearListFilter();
        DataSelect();
        // The rows the list shows first are read now, so that damage among
        // them offers the repair while the book opens.
        if (QYDaten->Active()) {
            int rows = 0;
            for (QYDaten->First(); !QYDaten->Eof() && rows < DataFirstListRows; QYDaten->Next())
                ++rows;
            QYDaten->First();
        }
        result = true;
        KVProg->DBOpen = true;
    } catch (const EQUELDAEngineError& e) {
        KVProg->DBOpen = false;
        if (DataDamagedTableError(e.ErrorCode()))
            return DBOpenDamaged(e.ErrorCode(), EngineErrorText(e));
        KVProg->HideWaitInfo();
        ui::ShowPlainMessage("Fehler beim Öffnen der Datenbank");
        return false;
    } catch (const std::exception&) {
        KVProg->DBOpen = false;
        KVProg->HideWaitInfo();
        ui::ShowPlainMessage("Fehler beim Öffnen der Datenbank");
        return false;
    }

    // The stores' create scripts make what is missing; in a book that may
    // only be read, nothing is made and what is there is read.
    const auto setUp = [](const std::function<void()>& step) {
        try {
            step();
        } catch (const EQUELDAEngineError& e) {
            if (!KVProg->ReadOnly || !DataCreateRefused(e.ErrorCode()))
                throw;
        }
    };
    setUp([] { KVOptions->Setup(); });
    ReadDBProgOptions();
    if (KVAdressbuch)
        KVAdressbuch->LoadData();
    if (DataBookStores.TextModulesSetup)
        setUp(DataBookStores.TextModulesSetup);
    if (DataBookStores.DocumentsSetup)
        setUp(DataBookStores.DocumentsSetup);

    try {
        ExtractDefaultTemplates();
    } catch (const std::exception&) {
        KVProg->HideWaitInfo();
        ui::ShowPlainMessage("Fehler beim Anlegen der Musterformulare");
    }
    try {
        ForceFolder(KVProg->TemplateDir());
        ForceFolder(KVProg->TemplateImageDir());
        ExtractDefaultTemplates();
    } catch (const std::exception& e) {
        ShowMessageBox(nullptr, "Datenbankfehler: FM", UserErrorText(e), "W");
    }
    KVProg->HideWaitInfo();
    if (KVProg->ReadOnly)
        ShowNumberedHint(120, GetSessionTyp() == "R");
    // The temporary folder is emptied, not removed: it stays private to
    // this run for the next user of it.
    KVProg->ClearTMPDir();
    if (result)
        GeburtstagsHinweis();
    return result;
}

bool TdmData::DBOpenDamaged(int code, const QString& engineText)
{
    KVProg->HideWaitInfo();
    ui::ResetCursor();
    // A list opened before the damage was met is not left open.
    QYDaten->Close();
    KVProg->DBOpen = false;
    const QString book = KVProg->FDataBase;
    if (repairing_) {
        // Still damaged after the repair: nothing more to offer.
        KVProg->FDataBase.clear();
        ShowMessageBox(nullptr, "Datenbankfehler " + QString::number(code),
                       "<b>Adressbuch: " + book.toHtmlEscaped() + "</b><br><br>" +
                           engineText.toHtmlEscaped() + "<br><br>" +
                           "Das Adressbuch konnte auch nach der Reparatur nicht geöffnet werden.",
                       "E");
        return false;
    }
    const int answer = AskTwoButtons(
        nullptr, "Datenbankfehler " + QString::number(code),
        "<b>Adressbuch: " + book.toHtmlEscaped() + "</b><br><br>" +
            engineText.toHtmlEscaped() + "<br><br>" +
            "Die Datenbankdateien des Adressbuchs sind beschädigt (Fehler " + QString::number(code) +
            "). Das Adressbuch kann so nicht geöffnet werden.<br><br>" +
            "Die Reparaturfunktion kann Fehler in den Datenbankdateien reparieren. Beim Einsatz in Netzwerken, "
            "sollten vorher alle Verbindungen von anderen Rechnern beendet werden.",
        "Reparaturfunktion starten", "Abbrechen");
    if (answer != 1) {
        KVProg->FDataBase.clear();
        return false;
    }
    // The three steps of the management form's repair, then the book again.
    const QString folder = DBDir();
    const struct { const char* text; bool optimize; } steps[] = {
        {"Datenbankreparatur: Schritt 1 von 3", false},
        {"Datenbankreparatur: Schritt 2 von 3", false},
        {"Datenbankreparatur: Schritt 3 von 3", true},
    };
    QStringList failures;
    for (const auto& step : steps) {
        KVProg->ShowWaitInfo(step.text);
        ui::ShowHourGlass();
        try {
            if (step.optimize)
                DBOptimize(folder);
            else
                DBRepair(folder, &failures);
        } catch (const std::exception& e) {
            // Told with the others below; the next step runs, as in the
            // management form.
            failures << UserErrorText(e);
        }
        ui::ResetCursor();
    }
    KVProg->HideWaitInfo();
    if (!failures.isEmpty())
        ShowRepairFailures(nullptr, book, failures);
    repairing_ = true;
    bool opened = false;
    try {
        KVProg->FDataBase = book;
        LoginDBName = book;
        opened = DBOpen();
    } catch (...) {
        repairing_ = false;
        throw;
    }
    repairing_ = false;
    return opened;
}

void TdmData::GeburtstagsHinweis()
{
    if (!KVAdressbuch || !KVAdressbuch->Geburtstagshinweis)
        return;
    try {
        TfrmGeburtstagsHinweis reminder;
        reminder.execute(QString());
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e));
    }
}

void TdmData::ReadTableUserVersion(const QString& tableName, int& major, int& minor)
{
    major = 0;
    minor = 0;
    TQUELDATable table;
    table.SetSessionName(session_->SessionName());
    table.SetDatabaseName(database_->DatabaseName());
    table.SetTableName(tableName.toStdString());
    if (!table.Exists())
        return;
    major = table.UserMajorVersion();
    minor = table.UserMinorVersion();
}

bool TdmData::DBDisconnect()
{
    try {
        // Deactivating the engine closes the session, the database and
        // every dataset.
        engine_->SetActive(false);
        KVProg->DBOpen = false;
        KVProg->PWAdmin.clear();
        KVProg->PWAdminTMP.clear();
        return true;
    } catch (const std::exception& e) {
        ShowMessageBox(nullptr, "Datenbankfehler DBD 1", UserErrorText(e), "W");
        return false;
    }
}

void TdmData::DBClose()
{
    // Documents the user changed in another program are offered for the
    // collection while their book is still open.
    if (DataBookStores.DocumentsBeforeClose && database_ && database_->Connected())
        DataBookStores.DocumentsBeforeClose();
    DBDisconnect();
}

bool TdmData::DBNew(QString* created)
{
    DBClose();
    QString name;
    {
        TfrmDBNew dialog;
        if (dialog.execute())
            name = dialog.eDBNeuName->text();
    }
    if (name.isEmpty())
        return false;
    if (!ForceFolder(KVProg->DataDir() + name + "/")) {
        ShowNumberedHint(100);
        return false;
    }
    if (created)
        *created = name;
    return true;
}

void InitializeData()
{
    KVProg->DefaultPW.clear();
    KVProg->DBMajorVersion = 4;
    KVProg->DBMinorVersion = 5;
    KVProg->PBackupCode = KVProg->PName;
    KVProg->PBackupProgCode = KVProg->PCode + "_";
    // The process-wide format record, which the engine's conversions read
    // as well; set once here and not refreshed when the system's regional
    // settings change.
    rtl::TFormatSettings& format = rtl::FormatSettings();
    format.CurrencyString.clear();
    format.ShortDateFormat = "dd.mm.yyyy";
    format.DateSeparator = '.';
}

void FinalizeData()
{
}
