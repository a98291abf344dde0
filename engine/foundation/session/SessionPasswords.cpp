// Session manager: the passwords in use and the stack of removed passwords
// that come back, with their cipher contexts, when added again.
#include "engine/foundation/session/Session.h"

#include <algorithm>

// Moves password objects between the list in use and the stack of removed ones, so that a text
// added again finds its keyed context instead of building a new one. In a remote session, adding
// and deleting go to the server and leave both local lists as they are. The lookups read only the
// local list in use.
void TQUELDASessionManager::AddPassword(const std::string& Value)
{
    if (FIsRemote) {
        RemoteClient().AddPassword(Value);
        return;
    }
    if (Value.empty() || CheckForPassword(Value))
        return;
    auto kept = std::find_if(FPasswordStack.begin(), FPasswordStack.end(),
                             [&](const auto& p) { return p->ComparePassword(Value); });
    if (kept != FPasswordStack.end()) {
        // The object itself moves, context included; erase then drops the emptied slot, which a
        // later search would otherwise dereference.
        FPasswordList.push_back(std::move(*kept));
        FPasswordStack.erase(kept);
        return;
    }
    auto password = std::make_unique<TQUELDAPassword>(this);
    // Keyed before it joins the list, so an error from Initialize leaves the list unchanged.
    password->Initialize(Value);
    FPasswordList.push_back(std::move(password));
}

void TQUELDASessionManager::DeletePassword(const std::string& Value)
{
    if (FIsRemote) {
        RemoteClient().DeletePassword(Value);
        return;
    }
    auto known = std::find_if(FPasswordList.begin(), FPasswordList.end(),
                              [&](const auto& p) { return p->ComparePassword(Value); });
    if (known == FPasswordList.end())
        return;
    FPasswordStack.push_back(std::move(*known));
    FPasswordList.erase(known);
}

void TQUELDASessionManager::DeleteAllPasswords()
{
    if (FIsRemote) {
        RemoteClient().DeleteAllPasswords();
        return;
    }
    // Taken from the back, so A, B, C reach the stack as C, B, A.
    while (!FPasswordList.empty()) {
        FPasswordStack.push_back(std::move(FPasswordList.back()));
        FPasswordList.pop_back();
    }
}

bool TQUELDASessionManager::CheckForPassword(const std::string& Value) const
{
    return GetDataPassword(Value) != nullptr;
}

TQUELDAPassword* TQUELDASessionManager::GetDataPassword(const std::string& Value) const
{
    for (const auto& p : FPasswordList)
        if (p->ComparePassword(Value))
            return p.get();
    return nullptr;
}

TQUELDAPassword* TQUELDASessionManager::FindPasswordByDigest(const TMD5Digest& Digest) const
{
    // Each test deciphers Digest with that password's own context; the first match in list order
    // wins.
    for (const auto& p : FPasswordList)
        if (p->CompareDigest(Digest))
            return p.get();
    return nullptr;
}

bool TQUELDASessionManager::AskForPassword()
{
    // Without a handler the answer is false.
    return FOnPassword ? FOnPassword() : false;
}
