// Data module: a network book whose server went away. Every user operation
// that meets the lost connection comes here: one German question, and
// either a new server session that goes on where the user was, or the book
// closed as choosing none closes it.
#include "program/data/Data.h"

#include "engine/components/Database.h"
#include "engine/components/Engine.h"
#include "engine/components/Query.h"
#include "engine/components/Session.h"
#include "platform/data/Fields.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Variant.h"
#include "platform/ui/dialogs/Cursor.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/data/KVDB.h"

#include <QWidget>

#include <utility>

namespace {

// The lost connection (11276) and a server that cannot be reached or no
// longer knows the session (11280).
bool DataReconnectLostCode(int code)
{
    return code == 11276 || code == 11280;
}

// Rows read per request while the list walks to the address it was on.
constexpr int DataReconnectWalkBlock = 64;

// What the user is told when the connection is found lost: the same
// question whether the server is down or was restarted meanwhile (a
// restarted server no longer knows the session either), so it says what
// happened, not what the server is now.
QString DataReconnectQuestion()
{
    const QString server = LoginDBServer.toHtmlEscaped() + ":" + QString::number(LoginDBServerPort);
    return "Die Verbindung zum Datenbankserver <b>" + server +
           "</b> wurde unterbrochen, zum Beispiel weil der Server neu gestartet oder beendet wurde oder das "
           "Netzwerk gestört war. Das Adressbuch <b>" +
           KVProg->FDataBase.toHtmlEscaped() + "</b> ist dadurch nicht mehr verbunden.<br><br>" +
           "Sobald der Datenbankserver wieder läuft (auch nach einem Neustart), wählen Sie <i>Erneut "
           "versuchen</i>: Das Adressbuch wird neu verbunden und Sie arbeiten an derselben Stelle weiter. Noch "
           "nicht gespeicherte Eingaben bleiben erhalten.<br><br>" +
           "<i>Adressbuch schließen</i> schließt das Adressbuch; noch nicht gespeicherte Eingaben gehen dabei "
           "verloren.";
}

} // namespace

bool TdmData::IsConnectionLost(const std::exception& error) const
{
    const auto* engine = dynamic_cast<const EQUELDAEngineError*>(&error);
    return engine && DataReconnectLostCode(engine->ErrorCode()) && session_->SessionType() == stRemote &&
           database_->Connected();
}

bool TdmData::ConnectionLost(const std::exception& error, QWidget* owner, bool keepsInput, bool checksOutcome,
                             const QString& toCheck, bool outcomeUnknown)
{
    if (connectionLost_ || !IsConnectionLost(error))
        return false;
    connectionLost_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{connectionLost_};

    // Where the user was: the list's address before the failed read moved
    // it.
    const bool listOpen = QYDaten->Active();
    const int aid = listOpen ? listAID_ : -1;
    // A change whose commit was sent when the line broke may be stored:
    // its input is not told as lost (the message below says the outcome
    // is unknown).
    const bool unknown = outcomeUnknown || IsTransactionOutcomeUnknown(error);

    bool reconnected = false;
    QString failure;
    while (!reconnected) {
        KVProg->HideWaitInfo();
        ui::ResetCursor();
        // Enter and Esc retry: they keep what the user typed.
        if (AskTwoButtons(owner, "Keine Verbindung zum Datenbankserver", DataReconnectQuestion(), "Erneut versuchen",
                          "Adressbuch schließen", QString(), 1) != 1) {
            if (!CloseLosesInput(keepsInput && !unknown, unknown ? owner : nullptr) ||
                ConfirmCloseLosingInput(owner))
                break;
            continue;
        }
        ui::ShowHourGlass();
        try {
            DBReconnect(listOpen, aid);
            reconnected = true;
        } catch (const EQUELDAEngineError& e) {
            if (!DataReconnectLostCode(e.ErrorCode())) {
                failure = EngineErrorText(e);
                break;
            }
            // Still not there: asked again.
        } catch (const rtl::EAbort&) {
            break;
        } catch (const std::exception& e) {
            failure = UserErrorText(e);
            break;
        }
        ui::ResetCursor();
    }
    ui::ResetCursor();
    if (!reconnected) {
        // Closed as choosing no book closes it.
        DBDisconnect();
        KVProg->FDataBase.clear();
        if (!failure.isEmpty())
            ShowMessageBox(owner, "Datenbankfehler",
                           "Das Adressbuch wurde geschlossen.<br><br>" + failure.toHtmlEscaped(), "W");
    }
    emit ConnectionHandled();
    // A change whose commit was sent when the line broke: what is stored
    // now is in the list read again, or in the book opened again.
    if (unknown && (!reconnected || !checksOutcome))
        TellOutcomeUnknown(owner, toCheck, reconnected);
    return true;
}

void TdmData::TellOutcomeUnknown(QWidget* owner, const QString& toCheck, bool connected, const QString& why)
{
    const QString entry = toCheck.isEmpty() ? QString("den Eintrag") : toCheck.toHtmlEscaped();
    QString advice = "Bitte prüfen Sie " + entry + ", wenn Sie das Adressbuch wieder öffnen.";
    if (connected)
        advice = toCheck.isEmpty() ? QString("Die Adressliste wurde neu gelesen. Bitte prüfen Sie dort den "
                                             "Eintrag und ändern Sie ihn gegebenenfalls erneut.")
                                   : "Bitte prüfen Sie " + entry + " und wiederholen Sie gegebenenfalls Ihre "
                                                                   "Änderung.";
    ShowMessageBox(owner, "Änderung nicht bestätigt",
                   "Ob die Änderung gespeichert wurde, ist nicht sicher: Die Verbindung zum Datenbankserver "
                   "brach ab, bevor er das Speichern bestätigt hat.<br><br>" +
                       (why.isEmpty() ? QString() : why.toHtmlEscaped() + "<br><br>") + advice,
                   "W");
}

void TdmData::WatchInput(QObject* window, std::function<bool()> unsaved)
{
    inputWatches_.emplace_back(window, std::move(unsaved));
    connect(window, &QObject::destroyed, this, [this](QObject* gone) {
        std::erase_if(inputWatches_, [gone](const auto& watch) { return watch.first == gone; });
    });
}

bool TdmData::CloseLosesInput(bool keepsInput, const QObject* besides) const
{
    if (keepsInput)
        return true;
    for (const auto& [window, unsaved] : inputWatches_)
        if (window != besides && unsaved())
            return true;
    return false;
}

bool TdmData::ConfirmCloseLosingInput(QWidget* owner) const
{
    // The default keeps the input: back to the question.
    return AskTwoButtons(owner, "Eingaben gehen verloren",
                         "Ihre Eingaben sind noch nicht gespeichert. Wenn Sie das Adressbuch jetzt schließen, gehen "
                         "sie verloren.<br><br><i>Zurück</i> kehrt zur Frage zurück: Sobald der Datenbankserver "
                         "wieder läuft, können Sie mit <i>Erneut versuchen</i> weiterarbeiten und speichern.",
                         "Adressbuch trotzdem schließen", "Zurück") == 1;
}

bool TdmData::ConnectionLostLater(const rtl::Exception& error)
{
    if (!IsConnectionLost(error))
        return false;
    pendingLost_ = std::make_shared<const EQUELDAEngineError>(dynamic_cast<const EQUELDAEngineError&>(error));
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Asked already by the operation that met it.
            if (const std::shared_ptr<const EQUELDAEngineError> lost = std::exchange(pendingLost_, nullptr))
                ConnectionLost(*lost);
        },
        Qt::QueuedConnection);
    return true;
}

bool TdmData::ConnectionLostNow(QWidget* owner)
{
    const std::shared_ptr<const EQUELDAEngineError> lost = std::exchange(pendingLost_, nullptr);
    return lost && ConnectionLost(*lost, owner);
}

void TdmData::NoteListPosition()
{
    if (QYDaten->ControlsDisabled())
        return;
    try {
        listAID_ = QYDaten->IsEmpty() ? -1 : QYDaten->FieldByName(DataField_ID.toStdString())->AsInteger();
    } catch (const std::exception&) {
        listAID_ = -1;
    }
}

void TdmData::DBReconnect(bool listOpen, int aid)
{
    session_->RestartRemoteSession();
    session_->AddPassword(KVProg->DefaultPW.toStdString());
    session_->AddPassword(KVProg->Password.toStdString());
    database_->Open();
    KVProg->DBOpen = true;
    if (!listOpen)
        return;
    // The list's statement, filter and order are still its own.
    QYDaten->Open();
    if (aid < 0)
        return;
    const std::string key = DataField_ID.toStdString();
    bool found = false;
    try {
        found = QYDaten->Locate(key, rtl::Variant(aid), {});
    } catch (const EQUELDAEngineError& e) {
        if (DataReconnectLostCode(e.ErrorCode()))
            throw;
    } catch (const rtl::Exception&) {
        // A result that cannot search by the key is walked below.
    }
    if (found)
        return;
    // Walked a page of rows per request, as the grid reads them.
    struct BlockRead {
        data::TDataSet& list;
        explicit BlockRead(data::TDataSet& l) : list(l) { list.SetBlockReadSize(DataReconnectWalkBlock); }
        ~BlockRead()
        {
            try {
                list.SetBlockReadSize(0);
            } catch (const std::exception&) {
            }
        }
    } blockRead(*QYDaten);
    data::TField* field = QYDaten->FieldByName(key);
    for (QYDaten->First(); !QYDaten->Eof(); QYDaten->Next())
        if (field->AsInteger() == aid)
            return;
    QYDaten->First();
}
