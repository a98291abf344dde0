// Document store TKVDokumente: documents of the open address book in table
// Dokumente.
#pragma once

#include <memory>

class TKVDokumente {};

inline std::unique_ptr<TKVDokumente> KVDokumente;
