// Merge objects of the address book (TKVAdressbuch: the owner and letterhead
// data) and of the current address (TKVAdresse).
#pragma once

#include <memory>

class TKVAdressbuch {};
class TKVAdresse {};

inline std::unique_ptr<TKVAdressbuch> KVAdressbuch;
inline std::unique_ptr<TKVAdresse> KVAdresse;
