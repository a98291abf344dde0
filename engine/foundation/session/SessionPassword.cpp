// Passwords of a session: digest, cipher context and the digest test that
// decides whether a password opens an encrypted table.
#include "engine/foundation/session/SessionPassword.h"

#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/session/Session.h"

#include <array>
#include <cstring>

// Turns a password text into its MD5 digest, keys a cipher context with that digest and runs the
// ciphering through the context and the engine's cipher hooks. Initialize or Copy has to come
// first, because they set the context that the ciphering methods use. EncryptedDigest makes the
// value that CompareDigest later deciphers and matches.
TQUELDAPassword::TQUELDAPassword(TQUELDASessionManager* Owner) : FSessionManager(Owner) {}

const TQUELDACipherHooks& TQUELDAPassword::Hooks() const
{
    // A password without an owning session takes the hooks of the global engine manager.
    return FSessionManager != nullptr ? FSessionManager->EngineManager().CipherHooks()
                                      : GetEngineManager().CipherHooks();
}

void TQUELDAPassword::Initialize(const std::string& Password)
{
    FPassword = Password;
    FDigest = MD5String(Password);
    const std::array<std::uint8_t, 16> key = FDigest.Bytes();
    FData = QUELDACryptoInit(Hooks(), key.data(), static_cast<std::uint32_t>(key.size()));
    FDataSize = FData.DataBytes;
}

bool TQUELDAPassword::ComparePassword(const std::string& Value) const
{
    return Value == FPassword;
}

bool TQUELDAPassword::CompareDigest(const TMD5Digest& Value)
{
    if (!HasContext())
        return false;
    // Deciphers a copy, so Value keeps its bytes. Sixteen bytes are two whole cipher blocks, so no
    // tail is left plain.
    std::array<std::uint8_t, 16> bytes = Value.Bytes();
    QUELDADecrypt(Hooks(), FData, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return TMD5Digest::FromBytes(bytes) == FDigest;
}

TMD5Digest TQUELDAPassword::EncryptedDigest()
{
    std::array<std::uint8_t, 16> bytes = FDigest.Bytes();
    QUELDAEncrypt(Hooks(), FData, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return TMD5Digest::FromBytes(bytes);
}

void TQUELDAPassword::Copy(const TQUELDAPassword& Value)
{
    FPassword = Value.FPassword;
    FDigest = Value.FDigest;
    FData = Value.FData;
    // The size of 0 makes OwnsContext false, although FData holds the context taken from Value.
    FDataSize = 0;
}

void TQUELDAPassword::Encrypt(void* Buffer, std::uint32_t BufferSize)
{
    QUELDAEncrypt(Hooks(), FData, Buffer, BufferSize);
}

void TQUELDAPassword::Decrypt(void* Buffer, std::uint32_t BufferSize)
{
    QUELDADecrypt(Hooks(), FData, Buffer, BufferSize);
}
