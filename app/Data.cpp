// Data module unit: start-up values and the module shell.
#include "app/Data.h"

#include "app/KVProg.h"
#include "platform/ui/FormatSettings.h"

TdmData::TdmData(QObject* owner) : QObject(owner)
{
    setObjectName("dmData");
}

void InitializeData()
{
    KVProg->DefaultPW.clear();
    KVProg->DBMajorVersion = 4;
    KVProg->DBMinorVersion = 5;
    KVProg->PBackupCode = KVProg->PName;
    KVProg->PBackupProgCode = KVProg->PCode + "_";
    // The format record is read once at start-up and not refreshed when the
    // system's regional settings change.
    ui::FormatSettings& format = ui::GlobalFormatSettings();
    format.CurrencyString.clear();
    format.ShortDateFormat = "dd.mm.yyyy";
    format.DateSeparator = '.';
}

void FinalizeData()
{
}
