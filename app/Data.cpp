// Data module: start-up values, address-book lifecycle.
#include "app/Data.h"

#include "app/KVMessages.h"
#include "app/KVProg.h"
#include "app/KVSystem.h"
#include "app/KVDB.h"
#include "app/fDBNew.h"
#include "app/fDBSelect.h"
#include "platform/rtl/FormatSettings.h"

#include <QLineEdit>

// Holds the program-wide data object and the steps for changing or creating an address book.
// dmData points to the TdmData constructed last. The address-book methods share their state
// through KVProg, where the name, the passwords and the open flag are kept. InitializeData fills
// in start-up values there and in the format record.
TdmData* dmData = nullptr;
QString FilterSQL;
QString FilterBeschreibung;

TdmData::TdmData(QObject* owner) : QObject(owner)
{
    setObjectName("dmData");
    dmData = this;
}

TdmData::~TdmData()
{
    // A newer TdmData may have taken over the pointer, which must then stay.
    if (dmData == this)
        dmData = nullptr;
}

QString TdmData::DBDir() const
{
    return KVProg->DataDir() + KVProg->FDataBase;
}

QString TdmData::GetSessionTyp() const
{
    return "L";
}

bool TdmData::ListOpen() const
{
    return false;
}

int TdmData::ListRecordCount() const
{
    return 0;
}

void TdmData::DBSelect()
{
    {
        TfrmDBSelect dialog;
        dialog.FDBDirLokal = KVProg->DataDir();
        dialog.execute();
    }
    // Without a name the current address book stays as it is.
    if (LoginDBName.isEmpty())
        return;
    // Passwords are cleared before the name changes, so none carries over to the next address
    // book.
    DBDisconnect();
    KVProg->Password.clear();
    KVProg->FDataBase = LoginDBName;
    KVProg->ShowWaitInfo(LoginDBName + " öffnen");
    try {
        DBOpen();
    } catch (...) {
        // The wait notice must not outlast a failed opening; the exception still reaches the
        // caller.
        KVProg->HideWaitInfo();
        throw;
    }
    KVProg->HideWaitInfo();
}

bool TdmData::DBOpen()
{
    return false;
}

bool TdmData::DBDisconnect()
{
    KVProg->DBOpen = false;
    KVProg->PWAdmin.clear();
    KVProg->PWAdminTMP.clear();
    return true;
}

void TdmData::DBClose()
{
    DBDisconnect();
}

bool TdmData::DBNew()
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
    return true;
}

void InitializeData()
{
    KVProg->DefaultPW.clear();
    KVProg->DBMajorVersion = 4;
    KVProg->DBMinorVersion = 5;
    // PName and PCode must be set before this runs, as both are copied here.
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
