// Data module unit: start-up values and the module shell.
#include "app/Data.h"

#include "app/KVProg.h"
#include "platform/rtl/FormatSettings.h"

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
