// What the database manager knows of the SQL statements that run against
// it: the statement layer above registers each statement manager here, so
// that resetting the database (session reset, lost connection, closing)
// also resets the statements. The statement layer implements it.
#pragma once

#include "engine/foundation/objects/Base.h"

class TQUELDADatabaseStatement : public TQUELDAHandleObject {
public:
    // Drops everything the statement holds on the database (its parsed and
    // prepared state, result cursor and tables); it stays registered until
    // its owner destroys it. Must not raise.
    virtual void Reset() = 0;
};
