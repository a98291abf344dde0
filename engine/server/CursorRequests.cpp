#include "engine/server/ServerThread.h"

#include "engine/server/ServerSession.h"

void TQUELDAServerThread::HandleCursorRequest(std::uint16_t, TQUELDAServerSession&)
{
    throw EQUELDAInvalidRequest{};
}
