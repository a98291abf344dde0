// The seal of the engine's small note files in a database folder (the safe
// swap's plan, the rename and delete notes of whole tables): a note counts
// only when it starts with its kind's magic and ends with the CRC-32 of all
// before it, so that a torn, voided or foreign file is never taken for one.
#pragma once

#include "platform/rtl/ByteIO.h"

#include <cstdint>
#include <cstring>
#include <vector>
#include <zlib.h>

inline std::uint32_t QUELDANoteCrc(const std::uint8_t* Bytes, std::size_t Count)
{
    const auto crc = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
    return static_cast<std::uint32_t>(::crc32(crc, Bytes, static_cast<uInt>(Count)));
}

// Appends the CRC-32 of the image (little-endian).
inline void QUELDASealNote(std::vector<std::uint8_t>& Image)
{
    const std::uint32_t crc = QUELDANoteCrc(Image.data(), Image.size());
    for (int i = 0; i < 4; ++i)
        Image.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
}

// True when the image holds at least MinSize bytes, starts with the magic
// and ends with the seal of what lies before it.
template <std::size_t MagicSize>
bool QUELDANoteSealed(const std::vector<std::uint8_t>& Image, const char (&Magic)[MagicSize], std::size_t MinSize)
{
    return Image.size() >= MinSize && Image.size() >= MagicSize + 4 &&
           std::memcmp(Image.data(), Magic, MagicSize) == 0 &&
           QUELDANoteCrc(Image.data(), Image.size() - 4) ==
               rtl::GetLE<std::uint32_t>(Image.data(), Image.size(), Image.size() - 4);
}
