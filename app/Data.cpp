// Data module: start-up values, address-book lifecycle.
#include "app/Data.h"

#include "app/KVMessages.h"
#include "app/KVProg.h"
#include "app/KVSystem.h"
#include "app/fDBNew.h"
#include "platform/rtl/FormatSettings.h"

#include <QLineEdit>

TdmData* dmData = nullptr;

TdmData::TdmData(QObject* owner) : QObject(owner)
{
    setObjectName("dmData");
    dmData = this;
}

TdmData::~TdmData()
{
    if (dmData == this)
        dmData = nullptr;
}

QString TdmData::DBDir() const
{
    return KVProg->DataDir() + KVProg->FDataBase;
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
