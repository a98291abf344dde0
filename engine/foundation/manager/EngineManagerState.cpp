// The engine manager's state beyond its errors: construction with the
// defaults, Initialize and Reset, the signature and the locale settings.
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/session/Session.h"

#include "platform/rtl/FormatSettings.h"

// Made by ServerPassThroughs.cpp: the server manager from the registered
// factory, nullptr when no server layer registered one.
std::unique_ptr<TQUELDAServerManagerLink> MakeServerManager(TQUELDAEngineManager& Engine,
                                                            const TQUELDAServerArguments& Arguments);


TQUELDAEngineManager::TQUELDAEngineManager()
{
    // Goes through the setter so that the text and its digest are filled together.
    SetSignature("GQQZFN_GPP");
    GetDefaultLocaleSettings(0, FLocaleSettings);
}

TQUELDAEngineManager::~TQUELDAEngineManager()
{
    // Closes the sessions while the manager's members are still alive; each session was
    // constructed with a reference to this manager.
    Reset();
}

void TQUELDAEngineManager::SetSignature(const std::string& Value)
{
    FSignature = Value;
    // The digest is derived here and must change whenever the text does, so new code should set
    // the signature through this method.
    FSignatureDigest = MD5String(Value);
}

void TQUELDAEngineManager::Initialize(const std::string& LockFile)
{
    Initialize(LockFile, TQUELDAServerArguments{});
}

void TQUELDAEngineManager::Initialize(const std::string& LockFile, const TQUELDAServerArguments& Server)
{
    FLocaleList.PopulateLocales();
    FSettings.LockFileName = LockFile;
    FSettings.ApplyInitialLimits();
    FFunctions.LoadFunctionDefinitions(OnGetCustomFunctions);
    // A server manager that already exists is kept, so initialising again without a Reset does not
    // make a second one, and the new server arguments then have no effect.
    if (FIsServer && !FServer)
        FServer = MakeServerManager(*this, Server);
    // Set last: if an earlier step throws, the flag keeps its previous value.
    FInitialized = true;
}

void TQUELDAEngineManager::Reset()
{
    if (FIsServer)
        FServer.reset();
    // Sessions go before the function definitions, files and locales below are freed, so these are
    // still there while a session is being destroyed.
    CloseAllSessions();
    FFunctions.FreeFunctionDefinitions();
    FFileServices.Files.Clear();
    FLocaleList.Clear();
    FInitialized = false;
}

void TQUELDAEngineManager::GetLocaleSettings(TQUELDALocaleSettings& LocaleSettings) const
{
    // Start from the stored copy, then overwrite five fields with the platform's current values,
    // so a change made directly in the platform settings shows up here.
    LocaleSettings = FLocaleSettings;
    const rtl::TFormatSettings& platform = rtl::FormatSettings();
    LocaleSettings.DecimalSeparator = platform.DecimalSeparator;
    LocaleSettings.DateSeparator = platform.DateSeparator;
    LocaleSettings.TimeSeparator = platform.TimeSeparator;
    LocaleSettings.ShortDateFormat = platform.ShortDateFormat;
    LocaleSettings.LongTimeFormat = platform.LongTimeFormat;
}

void TQUELDAEngineManager::SetLocaleSettings(const TQUELDALocaleSettings& NewLocaleSettings)
{
    FLocaleSettings = NewLocaleSettings;
    // A reference, not a copy: the assignments below change the runtime library's own format
    // settings, which GetLocaleSettings reads back.
    rtl::TFormatSettings& platform = rtl::FormatSettings();
    platform.DecimalSeparator = NewLocaleSettings.DecimalSeparator;
    platform.DateSeparator = NewLocaleSettings.DateSeparator;
    platform.TimeSeparator = NewLocaleSettings.TimeSeparator;
    platform.ShortDateFormat = NewLocaleSettings.ShortDateFormat;
    platform.LongTimeFormat = NewLocaleSettings.LongTimeFormat;
}
