// A raw client of the server that waits for a lock: logged in as "Admin"
// with the database "Daten" open, it asks to start a transaction and waits
// for the answer as long as the server lets it, and commits. For the tests
// and the benchmark of requests waiting behind another client's
// transaction.
#pragma once

#include "tests/engine/server/ServerTestSupport.h"

#include <functional>

namespace kvx::test {

class LockWaitClient {
public:
    explicit LockWaitClient(int Port) : FConnection(Port) {}
    bool Open()
    {
        if (FConnection.Connect() <= 0 || FConnection.Login("Admin", "ZRWatch") != 0)
            return false;
        if (FConnection.Exchange(REQUEST_OPENDATADIR, [&] {
                FConnection.Codec().PackString("Daten");
                FConnection.Codec().PackBool(false);
            }) != 0)
            return false;
        FDatabase = FConnection.Codec().UnpackValue<std::int32_t>();
        return true;
    }
    // The start's result, -1 without an answer (within an hour); Sent runs
    // once the request is out.
    int Start(const std::function<void()>& Sent = nullptr)
    {
        const bool sent = FConnection.Send(REQUEST_STARTTRANS, [&] {
            FConnection.Codec().PackValue<std::int32_t>(FDatabase);
            FConnection.Codec().PackValue<std::int32_t>(0);
        });
        if (Sent)
            Sent();
        if (!sent || FConnection.Read(3600 * 1000) != TQUELDAReadResult::Received)
            return -1;
        return FConnection.Codec().GetResultCode();
    }
    int Commit()
    {
        return FConnection.Exchange(REQUEST_COMMITTRANS, [&] {
            FConnection.Codec().PackValue<std::int32_t>(FDatabase);
            FConnection.Codec().PackBool(true);
            FConnection.Codec().PackBool(false);
        });
    }
    void Logout() { FConnection.Exchange(REQUEST_LOGOUT); }

private:
    RawConnection FConnection;
    std::int32_t FDatabase = 0;
};

} // namespace kvx::test
