// Settings store TKVOptions: typed settings of the open address book in
// table Einstellungen, addressed by category and name.
#pragma once

#include <memory>

class TKVOptions {};

inline std::unique_ptr<TKVOptions> KVOptions;
