// Index definitions of a table: the in-memory definition and its 768-byte
// image, the slots (0 primary, 1-30 secondary, 31 full text), the automatic
// primary index on the record ID and the full-text definition "Sys Text",
// and the walk over a definition's key-field list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::size_t QUELDAIndexDefinitionSize = 768;
inline constexpr std::size_t QUELDAIndexSlots = 32;
inline constexpr std::uint8_t QUELDAPrimaryIndexPos = 0;
inline constexpr std::uint8_t QUELDAMaxSecondaryIndexes = 30;
inline constexpr std::uint8_t QUELDAFullTextIndexPos = 31;
inline constexpr std::size_t QUELDAMaxKeyFields = 128;
inline constexpr int QUELDAMaxKeySum = 4106;
inline constexpr const char* QUELDAFullTextIndexName = "Sys Text";
inline constexpr std::uint16_t QUELDAFullTextKeySize = 68;

struct TQUELDAIndexDefinition {
    std::string IndexName;                        // at most 60; empty for the primary
    std::uint16_t KeySize = 0;
    std::uint8_t KeyForeign = 0;
    std::uint8_t KeyForeignRule = 0;
    std::string KeyForeignTable;
    bool KeyDescending = false;
    bool KeyCaseInsensitive = false;
    bool KeyUnique = false;
    std::uint8_t KeyCompressionType = 0;          // 0 none, 1 duplicate, 2 trailing, 3 full
    std::uint8_t KeyFieldCount = 0;
    std::array<std::uint8_t, QUELDAMaxKeyFields> KeyDescendingFields{};
    // Element 0 is the first key field; 65535 "RecordID", 65534 "RecordHash";
    // elements after the last key field are 0.
    std::array<std::uint16_t, QUELDAMaxKeyFields> KeyFields{};
    bool NoKeyStatistics = false;
    bool IndexChanged = false;
    bool RemoveIndex = false;

    bool operator==(const TQUELDAIndexDefinition&) const = default;
};

void PackIndexDefinition(const TQUELDAIndexDefinition& def, std::uint8_t* image);
void UnpackIndexDefinition(const std::uint8_t* image, TQUELDAIndexDefinition& def);

// The automatic primary index: unique, one key field "RecordID", key size 5.
TQUELDAIndexDefinition MakeAutoPrimaryIndex();
// The full-text definition of slot 31 without key fields.
TQUELDAIndexDefinition MakeFullTextIndex();
// A primary index is automatic when its first key field is the record ID.
bool IsAutoPrimaryIndex(const TQUELDAIndexDefinition& def);

namespace kvx {
// The key-field list read from the first entry: a 0 followed by a 0 (or a 0
// in the last position) ends it. Returns the number of entries before the
// end, or -1 when a 0 is followed by another field number (that 0's
// position is then in badPos).
int WalkKeyFields(const TQUELDAIndexDefinition& def, std::size_t* badPos = nullptr);
// Removes entry pos; the following entries move up, the last becomes 0.
void RemoveKeyField(TQUELDAIndexDefinition& def, std::size_t pos);
} // namespace kvx
