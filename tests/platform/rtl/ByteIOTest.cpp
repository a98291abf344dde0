/*
 * Checks that numbers are stored lowest byte first at any offset, aligned or not, and that access
 * past the end of the buffer throws. Stored bytes are checked singly before being read back, so a
 * byte order wrong in both directions would still show.
 */
#include "platform/rtl/ByteIO.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteIO, WritesAndReadsLittleEndianAtExactOffsets)
{
    unsigned char buf[16] = {};
    rtl::PutLE<std::uint16_t>(buf, sizeof buf, 1, 0x1234);
    rtl::PutLE<std::int32_t>(buf, sizeof buf, 3, -2);
    rtl::PutLE<double>(buf, sizeof buf, 8, 1.0);
    EXPECT_EQ(buf[1], 0x34);
    EXPECT_EQ(buf[2], 0x12);
    EXPECT_EQ(buf[3], 0xFE);
    EXPECT_EQ(buf[6], 0xFF);
    EXPECT_EQ(buf[15], 0x3F);
    EXPECT_EQ(buf[14], 0xF0);
    EXPECT_EQ(rtl::GetLE<std::uint16_t>(buf, sizeof buf, 1), 0x1234);
    EXPECT_EQ(rtl::GetLE<std::int32_t>(buf, sizeof buf, 3), -2);
    EXPECT_EQ(rtl::GetLE<double>(buf, sizeof buf, 8), 1.0);
}

TEST(ByteIO, RefusesAccessOutsideTheBuffer)
{
    unsigned char buf[4] = {};
    EXPECT_THROW(rtl::GetLE<std::uint32_t>(buf, sizeof buf, 1), rtl::EOutOfBounds);
    EXPECT_THROW(rtl::PutLE<std::uint16_t>(buf, sizeof buf, 3, 1), rtl::EOutOfBounds);
    // In a bounds check that added offset and size, this sum would wrap round to 0 and seem to
    // fit.
    EXPECT_THROW(rtl::GetLE<std::uint8_t>(buf, sizeof buf, SIZE_MAX), rtl::EOutOfBounds);
    rtl::ByteReader r(buf, sizeof buf);
    r.Read<std::uint16_t>();
    EXPECT_THROW(r.Read<std::uint32_t>(), rtl::EOutOfBounds);
    // The refused read does not move the reader: of four bytes, two were read and two remain.
    EXPECT_EQ(r.Remaining(), 2u);
}

} // namespace
