// Contact object TKVKontakt: the extra contact entries of an address.
#pragma once

#include <memory>

class TKVKontakt {};

inline std::unique_ptr<TKVKontakt> KVKontakt;
