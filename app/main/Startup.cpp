// Program start-up and shut-down.
#include "app/main/Startup.h"

#include "addresses/sheet/fDatenblatt.h"
#include "app/main/KVSplash.h"
#include "app/main/fmain.h"
#include "documents/letters/editor/KVWPT.h"
#include "documents/letters/merge/KVBrief.h"
#include "documents/letters/window/fWPDBText.h"
#include "documents/store/KVDokument.h"
#include "documents/textmodules/KVTextbau.h"
#include "engine/components/Engine.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/system/Application.h"
#include "platform/ui/system/TerminateWatch.h"
#include "platform/ui/system/Translations.h"
#include "platform/ui/widgets/Icons.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVSystem.h"
#include "program/core/Kvdate.h"
#include "program/data/Data.h"
#include "program/data/KVAdressbuch.h"
#include "program/data/KVKontakte.h"
#include "program/data/KVSchule.h"
#include "program/dialogs/KVBackupZIP.h"
#include "program/dialogs/kvWeb.h"
#include "program/settings/KVEinstellungen.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QTimer>

#include <memory>

static void InitProgramResources()
{
    Q_INIT_RESOURCE(program);
}

namespace {

std::unique_ptr<TdmData> dataModule;   // reachable as dmData
QPointer<TfrmMain> frmMain;   // deletes itself when closed
std::unique_ptr<ui::TerminateWatch> terminateWatch;

// The end of the user's session (SIGTERM): the program closes as by its
// window's close box. A dialog that is open closes first, as by its own
// close box; the main window follows once the dialog's loop has returned.
// A window that keeps itself open keeps the program running, as it would.
void CloseOnTerminate()
{
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        if (QApplication::activeModalWidget() != modal)
            QTimer::singleShot(0, CloseOnTerminate);
        return;
    }
    if (frmMain)
        frmMain->close();
}

} // namespace

void InitializeUnits()
{
    // The engine's default engine and session "Default" come first.
    InitializeEngineComponents();
    InitializeKVSystem();
    InitializeKVProg();
    InitializeKvdate();
    InitializeKVSchule();
    KVTextbausteine = std::make_unique<TKVTextbausteine>();
    KVOptions = std::make_unique<TKVOptions>();
    KVKontakt = std::make_unique<TKVKontakt>();
    KVAdressbuch = std::make_unique<TKVAdressbuch>();
    KVAdresse = std::make_unique<TKVAdresse>();
    InitializeDatenblatt();
    KVBrief = std::make_unique<TKVBrief>();
    InstallWPTSeams();
    InitializeWPDBText();
    KVDokumente = std::make_unique<TKVDokumente>();
    KVFtp = std::make_unique<TKVFtp>();
    InitializeData();
}

void FinalizeUnits()
{
    FinalizeData();
    KVFtp.reset();
    KVDokumente.reset();
    FinalizeWPDBText();
    KVBrief.reset();
    FinalizeDatenblatt();
    KVAdresse.reset();
    KVAdressbuch.reset();
    KVKontakt.reset();
    KVOptions.reset();
    KVTextbausteine.reset();
    FinalizeKVSchule();
    FinalizeKvdate();
    FinalizeKVProg();
    FinalizeEngineComponents();
}

int RunMainBlock(bool runLoop)
{
    if (KVProg->RestartAfterUpdate()) {
        ui::ApplicationTerminate();
        return 0;
    }
    // No display name of its own: Qt would append it to every window title,
    // and the captions that name the program ("KVX Adressbuch - Datensicherung")
    // would name it twice. The application's name stands in where a name is
    // asked for (message boxes, the splash).
    QApplication::setApplicationName("KVX Adressbuch");
    QApplication::setWindowIcon(QIcon(":/icons/program.png"));
    QGuiApplication::setDesktopFileName("kvx-adressbuch");
    // Qt's own dialogs and popups speak the program's language.
    ui::InstallGermanQtTexts();
    ui::UseDesktopIconTheme();

    auto splash = std::make_unique<TKVSplashFRM>();
    splash->ShowNow();
    try {
        dataModule = std::make_unique<TdmData>();
        frmMain = new TfrmMain;
        frmMain->setAttribute(Qt::WA_DeleteOnClose);
    } catch (...) {
        splash.reset();
        throw;
    }
    splash.reset();
    terminateWatch = std::make_unique<ui::TerminateWatch>(CloseOnTerminate);
    // A backup killed in an earlier run left its temporary files behind.
    RemoveDeadBackupFiles();

    if (ui::ApplicationTerminated() || !runLoop)
        return 0;
    frmMain->show();
    QApplication::setQuitOnLastWindowClosed(true);
    return QApplication::exec();
}

void ReleaseMainBlock()
{
    terminateWatch.reset();
    delete frmMain.data();
    dataModule.reset();
}

int RunProgram(int argc, char** argv)
{
    // German dates, numbers and sizes in every window, Qt's dialogs included.
    ui::UseGermanLocale();
    ui::GuardedApplication app(argc, argv);
    // An engine error that reaches the loop is shown in German, naming its table.
    ui::SetExceptionText(&UserErrorText);
    InitProgramResources();
    int code = 0;
    InitializeUnits();
    try {
        code = RunMainBlock();
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e));
        code = 1;
    }
    ReleaseMainBlock();
    FinalizeUnits();
    return code;
}
