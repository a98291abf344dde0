// Setting a node's value size without ever leaving it without a value
// buffer: the DataSize property frees the buffer for a size of 0, which the
// typing and unpacking code must not do to a node that is still evaluated.
#pragma once

#include "engine/expr/tokens/ExprToken.h"

namespace kvx {

// DataSize := size; the buffer grows by the node's rule but is never freed.
inline void SetValueSize(TQUELDAExprToken& node, std::int32_t size)
{
    if (size > 0) {
        node.SetDataSize(size);
    } else {
        node.FDataSize = size;
        if (node.FValueBufferSize == 0) node.SetValueBufferSize(1);
    }
}

// The size of two texts joined: a + b - 1, kept within 1 .. 2^31 - 1.
inline std::int32_t JoinedTextSize(std::int32_t a, std::int32_t b)
{
    const std::int64_t size = static_cast<std::int64_t>(a) + b - 1;
    return static_cast<std::int32_t>(size < 1 ? 1 : (size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
}

} // namespace kvx
