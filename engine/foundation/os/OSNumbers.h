// Engine operating-system wrappers: the tiny numeric and memory helpers that
// every engine layer shares (counters, rounding, bit sets, the byte counts of
// index-key compression, minimum and maximum). All are free of shared state.
#pragma once

#include "platform/rtl/Currency.h"

#include <cstdint>

// When Obj is not null: sets it to null first, then deletes the object.
template <typename T>
void FreeAndNilObject(T*& Obj)
{
    T* object = Obj;
    Obj = nullptr;
    delete object;
}

// Resizes a buffer of the malloc family (release it with std::free or with a
// NewSize of 0). NewSize > Size: grows it, the new bytes zero-filled; NewSize
// < Size: shrinks it only when ShrinkToo; Size becomes NewSize whenever the
// buffer changed. NewSize <= 0: frees the buffer, Buffer := null, Size := 0.
// Throws std::bad_alloc when memory runs out (buffer and size unchanged).
void ResizeBuffer(std::int32_t NewSize, void*& Buffer, std::int32_t& Size, bool ShrinkToo);

// N when N is a multiple of Step, else the next multiple above. REQUIRES: Step > 0.
std::int64_t RoundUpToMultiple(std::int64_t N, std::int64_t Step);
// N + 1, except that 2,147,483,647 is followed by 1: a positive update or
// change counter never becomes 0 or negative.
std::int32_t IncWrap(std::int32_t N);
std::int32_t NegateBlobHandle(std::int32_t N);

// Bits 0 to 31 of a 32-bit set; other bit numbers are never set.
bool IsBitSet(std::uint32_t Set32, int Bit);
void SetBitState(std::uint32_t& Set32, int Bit, bool State);

// Equal leading bytes of two keys: at most Count and at most 254.
int CommonPrefixLength(const void* Key1, const void* Key2, int Count);
// Zero bytes counted backwards from LastByte: at most Count and at most 254.
int TrailingZeroCount(const void* LastByte, int Count);
void ZeroFill(void* Buffer, std::uint8_t Count);

// Minimum and maximum of two values.
inline std::int32_t MaxInt32(std::int32_t a, std::int32_t b) { return a > b ? a : b; }
inline std::int32_t MinInt32(std::int32_t a, std::int32_t b) { return a < b ? a : b; }
inline std::int64_t MaxInt64(std::int64_t a, std::int64_t b) { return a > b ? a : b; }
inline std::int64_t MinInt64(std::int64_t a, std::int64_t b) { return a < b ? a : b; }
inline std::uint16_t MaxWord(std::uint16_t a, std::uint16_t b) { return a > b ? a : b; }
inline std::uint16_t MinWord(std::uint16_t a, std::uint16_t b) { return a < b ? a : b; }
inline std::int16_t MaxSmallInt(std::int16_t a, std::int16_t b) { return a > b ? a : b; }
inline std::int16_t MinSmallInt(std::int16_t a, std::int16_t b) { return a < b ? a : b; }
inline std::uint8_t MaxByte(std::uint8_t a, std::uint8_t b) { return a > b ? a : b; }
inline std::uint8_t MinByte(std::uint8_t a, std::uint8_t b) { return a < b ? a : b; }
inline rtl::Currency MaxCurrency(rtl::Currency a, rtl::Currency b) { return a > b ? a : b; }
inline rtl::Currency MinCurrency(rtl::Currency a, rtl::Currency b) { return a < b ? a : b; }
inline double MaxFloat(double a, double b) { return a > b ? a : b; }
inline double MinFloat(double a, double b) { return a < b ? a : b; }
