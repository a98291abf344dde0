// Engine operating-system wrappers: numeric and memory helpers.

#include "engine/foundation/os/OSNumbers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// Resizes zero-filled heap buffers, does overflow-aware integer arithmetic, handles bits of a
// 32-bit word and counts equal or zero bytes in keys. The functions don't call one another; each
// works only on its arguments.
void ResizeBuffer(std::int32_t NewSize, void*& Buffer, std::int32_t& Size, bool ShrinkToo)
{
    if (NewSize <= 0) {
        std::free(Buffer);
        Buffer = nullptr;
        Size = 0;
        return;
    }
    if (Buffer == nullptr || Size <= 0) {
        void* fresh = std::calloc(static_cast<std::size_t>(NewSize), 1);
        if (fresh == nullptr)
            throw std::bad_alloc();
        // A non-null Buffer with Size <= 0 gets here too; it is freed only after calloc succeeded,
        // so a throw leaves it intact.
        std::free(Buffer);
        Buffer = fresh;
        Size = NewSize;
        return;
    }
    if (NewSize == Size || (NewSize < Size && !ShrinkToo))
        return;
    void* moved = std::realloc(Buffer, static_cast<std::size_t>(NewSize));
    if (moved == nullptr)
        throw std::bad_alloc();
    // realloc leaves the added bytes indeterminate: growing from 8 to 12 clears bytes 8 to 11.
    if (NewSize > Size)
        std::memset(static_cast<char*>(moved) + Size, 0, static_cast<std::size_t>(NewSize - Size));
    Buffer = moved;
    Size = NewSize;
}

std::int64_t RoundUpToMultiple(std::int64_t N, std::int64_t Step)
{
    const std::int64_t rest = N % Step;
    if (rest == 0)
        return N;
    // The remainder takes N's sign. With Step 4, 10 gives 10 - 2 + 4 = 12, and -10 gives -10 + 2 =
    // -8.
    return N > 0 ? N - rest + Step : N - rest;
}

std::int32_t IncWrap(std::int32_t N) { return N == INT32_MAX ? 1 : N + 1; }

std::int32_t NegateBlobHandle(std::int32_t N)
{
    // Unsigned subtraction wraps, so INT32_MIN yields itself instead of overflowing.
    return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(N));
}

bool IsBitSet(std::uint32_t Set32, int Bit)
{
    // The range is tested first because shifting by 32 or more is undefined.
    return Bit >= 0 && Bit < 32 && (Set32 & (std::uint32_t{1} << Bit)) != 0;
}

void SetBitState(std::uint32_t& Set32, int Bit, bool State)
{
    if (Bit < 0 || Bit >= 32)
        return;
    if (State)
        Set32 |= std::uint32_t{1} << Bit;
    else
        Set32 &= ~(std::uint32_t{1} << Bit);
}

namespace {
constexpr int MaxKeyCount = 254; // the counts fit in one byte of an index page
}

int CommonPrefixLength(const void* Key1, const void* Key2, int Count)
{
    const auto* a = static_cast<const unsigned char*>(Key1);
    const auto* b = static_cast<const unsigned char*>(Key2);
    const int limit = Count < MaxKeyCount ? Count : MaxKeyCount;
    int n = 0;
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

int TrailingZeroCount(const void* LastByte, int Count)
{
    const auto* p = static_cast<const unsigned char*>(LastByte);
    const int limit = Count < MaxKeyCount ? Count : MaxKeyCount;
    int n = 0;
    // Testing n first keeps the read inside Count bytes; 05 00 00 with Count 3 gives 2.
    while (n < limit && *(p - n) == 0)
        ++n;
    return n;
}

void ZeroFill(void* Buffer, std::uint8_t Count) { std::memset(Buffer, 0, Count); }
