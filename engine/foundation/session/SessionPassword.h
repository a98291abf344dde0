// One password known to a session: its text, the MD5 digest of the text and
// the cipher context keyed with that digest, through which encrypted tables
// are read and written. A table keeps the enciphered digest of its password,
// so a password opens a table exactly when CompareDigest succeeds.
// Used by the owning session's thread only.
#pragma once

#include "engine/foundation/objects/Base.h"
#include "engine/foundation/crypto/Cipher.h"
#include "engine/foundation/crypto/MD5.h"

#include <cstdint>
#include <string>

class TQUELDASessionManager;

class TQUELDAPassword : public TQUELDABaseObject {
public:
    explicit TQUELDAPassword(TQUELDASessionManager* Owner);

    // Stores the text, its digest and a cipher context keyed with the 16
    // digest bytes. Passes on the cipher service's errors.
    void Initialize(const std::string& Password);
    // True when Value is exactly this password's text (case matters).
    bool ComparePassword(const std::string& Value) const;
    // True when Value, deciphered with this password's context, is this
    // password's own digest.
    bool CompareDigest(const TMD5Digest& Value);
    // This password's digest enciphered with its own context: the check value
    // an encrypted table stores.
    TMD5Digest EncryptedDigest();
    // Takes text, digest and the cipher context of Value; the context stays
    // Value's (OwnsContext false).
    void Copy(const TQUELDAPassword& Value);

    // Blowfish-CBC in place over the whole 8-byte blocks of the buffer, a
    // partial tail left plain, the chain restarted for every buffer.
    void Encrypt(void* Buffer, std::uint32_t BufferSize);
    void Decrypt(void* Buffer, std::uint32_t BufferSize);

    const std::string& Password() const { return FPassword; }
    const TMD5Digest& Digest() const { return FDigest; }
    // Keyed by Initialize or Copy.
    bool HasContext() const { return FData.Data != nullptr; }
    bool OwnsContext() const { return FDataSize > 0; }
    // The context's identity (the same for a password and its copies).
    const void* ContextData() const { return FData.Data.get(); }

private:
    const TQUELDACipherHooks& Hooks() const;

    TQUELDASessionManager* FSessionManager;
    std::string FPassword;
    TMD5Digest FDigest;
    TQUELDACipherContext FData;
    std::uint32_t FDataSize = 0;
};
