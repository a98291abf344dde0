// The engine manager: the one process-wide object that holds the engine's
// state, reached through GetEngineManager(). It records the context of the
// last engine error and raises every engine error (RaiseError); the error
// vocabulary itself lives in Errors.h. Its settings, locales, file
// registries and replaceable services are objects of their own, which the
// manager owns and hands out.
#pragma once

#include "engine/foundation/crypto/Cipher.h"
#include "engine/foundation/manager/EngineSettings.h"
#include "engine/foundation/errors/Errors.h"
#include "engine/foundation/files/FileServices.h"
#include "engine/foundation/manager/Functions.h"
#include "engine/foundation/locale/LocaleSettings.h"
#include "engine/foundation/locale/Locales.h"
#include "engine/foundation/crypto/MD5.h"
#include "engine/foundation/text/TextIndex.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

class TQUELDASessionManager;
class TQUELDASessionDatabase;

// The engine's SQL trigger hook: called after every local statement
// execution with the session, the database, the statement type (1..20),
// the statement's text, the execution time in seconds and the rows affected.
using TQUELDASQLTriggerEvent =
    std::function<void(TQUELDASessionManager& SessionManager, TQUELDASessionDatabase& DatabaseManager,
                       std::uint8_t StatementType, const std::string& SQLText, double ExecutionTime,
                       std::int32_t RowsAffected)>;

class TQUELDAEngineManager {
public:
    // Sets the defaults: signature "GQQZFN_GPP", extensions, buffer limits,
    // time-outs and lock-file name (TQUELDAEngineSettings).
    TQUELDAEngineManager();
    ~TQUELDAEngineManager();
    TQUELDAEngineManager(const TQUELDAEngineManager&) = delete;
    TQUELDAEngineManager& operator=(const TQUELDAEngineManager&) = delete;

    // --- State --------------------------------------------------------------
    // Called when the engine becomes active: fills the locale list, sets the
    // lock-file name, the file-size limits and lock bytes, and loads the
    // custom function definitions. Not thread-safe against engine use.
    void Initialize(const std::string& LockFile);
    // Called when the engine becomes inactive (and on destruction): frees the
    // function definitions, every registered file and the locale list.
    void Reset();
    bool Initialized() const { return FInitialized; }
    bool IsServer() const { return FIsServer; }
    void SetIsServer(bool Value) { FIsServer = Value; }

    // The signature every table header and remote message carries, and its
    // MD5 digest (what is written and compared).
    const std::string& Signature() const { return FSignature; }
    void SetSignature(const std::string& Value);
    const TMD5Digest& SignatureDigest() const { return FSignatureDigest; }

    // Settings: changed only while the engine is inactive.
    TQUELDAEngineSettings& Settings() { return FSettings; }
    const TQUELDAEngineSettings& Settings() const { return FSettings; }

    // The disk and memory file registries with the compression hooks.
    TQUELDAFileServices& FileServices() { return FFileServices; }
    TQUELDACipherHooks& CipherHooks() { return FCipherHooks; }
    TQUELDATextIndexHooks& TextIndexHooks() { return FTextIndexHooks; }
    // Custom SQL functions, loaded through OnGetCustomFunctions by Initialize.
    TQUELDAFunctionRegistry& Functions() { return FFunctions; }
    TQUELDAGetCustomFunctionsEvent OnGetCustomFunctions;

    // --- SQL trigger ------------------------------------------------------------
    TQUELDASQLTriggerEvent OnSQLTrigger;
    // Calls OnSQLTrigger, when assigned, with the session marked as inside
    // the engine for the call (restored afterwards, also when the hook
    // raises; what the hook raises reaches the caller). Nothing otherwise.
    void SQLTrigger(TQUELDASessionManager& SessionManager, TQUELDASessionDatabase& DatabaseManager,
                    std::uint8_t StatementType, const std::string& SQLText, double ExecutionTime,
                    std::int32_t RowsAffected);

    // --- Locales --------------------------------------------------------------
    TQUELDALocaleList& LocaleList() { return FLocaleList; }
    // Serialises the spans in which a table's locale replaces the
    // process-wide format settings.
    void LockLocaleSettings() { FLocaleSection.lock(); }
    void UnlockLocaleSettings() { FLocaleSection.unlock(); }
    // The process-wide format settings (callers hold the locale section).
    void GetLocaleSettings(TQUELDALocaleSettings& LocaleSettings) const;
    void SetLocaleSettings(const TQUELDALocaleSettings& NewLocaleSettings);

    // --- Table versions -------------------------------------------------------
    // A header's version byte is valid below 7; its text "1.00" ... "4.00".
    static bool ValidVersion(std::uint8_t VersionByte) { return QUELDAValidVersion(VersionByte); }
    static std::string VersionToStr(std::uint8_t VersionByte) { return QUELDAVersionToStr(VersionByte); }

    // --- Errors -----------------------------------------------------------
    // Keeps the calling thread's last operating-system error (OSLastError) as
    // its pending OS error number and returns the engine code for it (11010,
    // 11012, 11013, 11014, 11016, 11023, 11025, else 11047). Call it at once
    // after the failed OS call, then pass the code to RaiseError.
    // The pending number belongs to the calling thread.
    std::uint16_t OSError();
    // Sets the calling thread's pending socket error number, which the next
    // RaiseError on this thread records.
    void SetSocketErrorNumber(std::int32_t ErrorCode);

    // Throws EQUELDAEngineError for ErrorCode with the names and position of
    // Details and the calling thread's pending OS and socket numbers (which
    // are reset to 0); never returns. The same context is recorded as the
    // last error first. Pass only the names known at the failure:
    //   RaiseError(QUELDA_INDEXEXISTS, {.DatabaseName = d, .TableName = t, .IndexName = i});
    // Thread-safe: the exception is built from this very error's context,
    // whatever other threads raise meanwhile.
    [[noreturn]] void RaiseError(std::uint16_t ErrorCode, kvx::EngineErrorDetails Details = {});

    // The text of ErrorCode filled from the last error's context, at most 254
    // characters; "An unknown error occurred" for an unknown code.
    std::string GetErrorString(std::uint16_t ErrorCode) const;
    // The constant name of an error code, empty when it has none.
    std::string TranslateErrorConstant(std::uint16_t Value) const;
    // The code of an EQUELDAEngineError; 11047 for any other exception.
    std::uint16_t ConvertExceptionToCode(const std::exception& E) const;

    // The name of a remote request code, empty when it has none.
    std::string TranslateRequestConstant(std::uint16_t Value) const;

    // The last raised error (all thread-safe copies).
    kvx::EngineErrorContext LastError() const;
    std::uint16_t LastErrorNumber() const;
    std::int32_t LastOSErrorNumber() const;
    std::int32_t LastSocketErrorNumber() const;
    std::string LastErrorRemoteName() const;
    std::string LastErrorUserName() const;
    std::string LastErrorDatabaseName() const;
    std::string LastErrorTableName() const;
    std::string LastErrorFieldName() const;
    std::string LastErrorIndexName() const;
    std::string LastErrorMessage() const;
    std::string LastErrorProcedureName() const;
    std::string LastErrorEventName() const;
    std::int32_t LastErrorLine() const;
    std::int32_t LastErrorColumn() const;
    std::int32_t LastErrorSessionID() const;

private:
    // One field of the last error, read under the error section.
    template <typename T, typename Record>
    T Read(T Record::*Field) const
    {
        std::lock_guard lock(FErrorSection);
        return FLastError.*Field;
    }

    bool FInitialized = false;
    bool FIsServer = false;
    std::string FSignature;
    TMD5Digest FSignatureDigest;
    TQUELDAEngineSettings FSettings;
    TQUELDAFileServices FFileServices;
    TQUELDACipherHooks FCipherHooks;
    TQUELDATextIndexHooks FTextIndexHooks;
    TQUELDAFunctionRegistry FFunctions;
    TQUELDALocaleList FLocaleList;
    std::recursive_mutex FLocaleSection;
    TQUELDALocaleSettings FLocaleSettings;

    // Guards the last error.
    mutable std::mutex FErrorSection;
    kvx::EngineErrorContext FLastError;

    // Pending numbers, set right before the same thread raises.
    static thread_local std::int32_t FOSErrorNumber;
    static thread_local std::int32_t FSocketErrorNumber;
};

// The engine manager of the process.
TQUELDAEngineManager& GetEngineManager();
