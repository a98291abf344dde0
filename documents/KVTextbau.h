// Text-module store TKVTextbausteine: reusable texts of the open address
// book in table Textbausteine.
#pragma once

#include <memory>

class TKVTextbausteine {};

inline std::unique_ptr<TKVTextbausteine> KVTextbausteine;
