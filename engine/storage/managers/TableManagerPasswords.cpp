// Table manager: the table password and the encryption of the table's
// buffers with its cipher context. A password opens a table when its
// enciphered digest is the check value in the data header.
#include "engine/storage/managers/TableManager.h"

#include "engine/foundation/errors/ErrorCodes.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/session/Session.h"
#include "engine/storage/managers/DatabaseManager.h"

TQUELDAPassword* TQUELDATableManager::CheckForDigest(const TMD5Digest& Value)
{
    return SessionManager().FindPasswordByDigest(Value);
}

TQUELDAPassword* TQUELDATableManager::GetDataPassword(const std::string& Value)
{
    return SessionManager().GetDataPassword(Value);
}

bool TQUELDATableManager::AskForPassword()
{
    return SessionManager().AskForPassword();
}

// Returns only once a session password with this digest has been copied to FDataPassword;
// otherwise it leaves by the error.
void TQUELDATableManager::VerifyDigest(const TMD5Digest& Value)
{
    for (;;) {
        if (TQUELDAPassword* known = CheckForDigest(Value)) {
            FDataPassword.Copy(*known);
            return;
        }
        // A true answer proves nothing about the match, it only repeats the search: two wrong
        // passwords and then the right one take three questions and four searches. The loop sets
        // no limit of its own.
        if (!AskForPassword())
            FDatabaseManager.EngineManager().RaiseError(QUELDA_NOTSUFFTABLERIGHTS, ErrorContext());
    }
}

// Searches by Value instead of by digest, and also replaces FDataPassword, so later Encrypt and
// Decrypt calls work with the password found here.
TMD5Digest TQUELDATableManager::GetDigestForPassword(const std::string& Value)
{
    for (;;) {
        if (TQUELDAPassword* known = GetDataPassword(Value)) {
            FDataPassword.Copy(*known);
            return FDataPassword.EncryptedDigest();
        }
        if (!AskForPassword())
            FDatabaseManager.EngineManager().RaiseError(QUELDA_NOTSUFFTABLERIGHTS, ErrorContext());
    }
}

void TQUELDATableManager::Encrypt(void* Buffer, std::uint32_t BufferSize)
{
    // The context comes with FDataPassword, so a password must be set first; the error is raised
    // before the buffer is touched.
    if (!FDataPassword.HasContext())
        FDatabaseManager.EngineManager().RaiseError(QUELDA_NOTSUFFTABLERIGHTS, ErrorContext());
    FDataPassword.Encrypt(Buffer, BufferSize);
}

void TQUELDATableManager::Decrypt(void* Buffer, std::uint32_t BufferSize)
{
    // Same condition as in Encrypt: with no context the buffer stays enciphered.
    if (!FDataPassword.HasContext())
        FDatabaseManager.EngineManager().RaiseError(QUELDA_NOTSUFFTABLERIGHTS, ErrorContext());
    FDataPassword.Decrypt(Buffer, BufferSize);
}
