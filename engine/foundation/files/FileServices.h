// What the engine files need of the engine manager: the file registries and
// the compression service. The manager owns one; engine files refer to it.
#pragma once

#include "engine/foundation/crypto/Compression.h"
#include "engine/foundation/files/FileRegistry.h"

struct TQUELDAFileServices {
    TQUELDAFileRegistry Files;
    TQUELDACompressionHooks Compression;
};
