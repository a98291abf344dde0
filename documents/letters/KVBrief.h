// Letter record TKVBrief: the letter being written, a merge source.
#pragma once

#include <memory>

class TKVBrief {};

inline std::unique_ptr<TKVBrief> KVBrief;
