// What the engine files need of the engine manager: the file registries and
// the compression service. The manager owns one; engine files refer to it.
#pragma once

#include "engine/foundation/QUELDACompression.h"
#include "engine/foundation/QUELDAFileRegistry.h"

struct TQUELDAFileServices {
    TQUELDAFileRegistry Files;
    TQUELDACompressionHooks Compression;
};
