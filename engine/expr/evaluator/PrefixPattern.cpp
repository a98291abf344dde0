// The test that tells whether a filter comparison or LIKE pattern is a
// partial-match (prefix) pattern that an index range can serve.
#include "engine/expr/evaluator/Operators.h"

#include <cstring>

bool IsPrefixPattern(const char* text, char wildcard, char escape)
{
    const std::size_t length = std::strlen(text);
    if (length == 0) return false;
    if (text[0] == wildcard && wildcard != escape) {
        for (std::size_t i = 0; i < length; ++i)
            if (text[i] != wildcard) return false;
        return true;
    }
    const char* first = std::strchr(text, wildcard);
    if (!first || wildcard == '\0') return false;
    std::size_t at = static_cast<std::size_t>(first - text);
    // A trailing wildcard counts unless it is escaped.
    if (at == length - 1) return at == 0 || text[at - 1] != escape;
    for (;;) {
        const bool doubled = text[at + 1] == wildcard;
        const bool escaped = at >= 2 && text[at - 1] == escape;
        if (!doubled && !escaped) return false; // an inner wildcard
        const char* next = std::strchr(text + at + 1, wildcard);
        if (!next) return false;
        at = static_cast<std::size_t>(next - text);
        if (at == length - 1) return at >= 2 && text[at - 1] != escape;
    }
}
