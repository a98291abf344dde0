// Settings store.
#include "app/KVEinstellungen.h"

#include "app/KVProg.h"

TKVOptions::TKVOptions() = default;
TKVOptions::~TKVOptions() = default;

void TKVOptions::WriteDBString(const QString&, const QString&, const QString&)
{
    if (!KVProg->DBOpen)
        return;
}

void TKVOptions::WriteDBInteger(const QString&, const QString&, int)
{
    if (!KVProg->DBOpen)
        return;
}

// The default given by the caller is the result in every case, with or without an open address
// book, so it has to be a value the program can work with.
QString TKVOptions::ReadDBString(const QString&, const QString&, const QString& ADefaultValue)
{
    return ADefaultValue;
}

int TKVOptions::ReadDBInteger(const QString&, const QString&, int ADefaultValue)
{
    return ADefaultValue;
}
