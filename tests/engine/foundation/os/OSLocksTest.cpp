// Byte-range locks of engine files: a lock refuses every overlapping lock,
// whether it is asked through the same handle, another handle of this process
// or another process; locks never wait, reach offsets near 2^63 and end with
// their handle. A cover holds a range for other openings as one lock while
// the handle's own locks inside it stay in its list.

#include "tests/support/ChildProcess.h"

#include "engine/foundation/os/OS.h"
#include "engine/foundation/os/OSLocks.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include "tests/support/SystemLocks.h"

#include <atomic>
#include <string>
#include <functional>
#include <thread>
#include <vector>

namespace {

using kvx::test::ChildProcess;
using kvx::test::OthersMayLock;
using kvx::test::SystemLocksOn;
using kvx::test::TempDir;

// Every case gets a new file from the fixture, takes locks through handles of it and then checks
// who is refused. The asker is the same handle, a second handle, a ChildProcess, or OthersMayLock,
// which answers with one digit per range, 1 where the range is free and 0 where it is held. The
// cases on covers and on bytes unlocked together run as sequences: each step relies on the locks
// that the steps before it left, so their order matters.
constexpr std::int64_t Top = INT64_MAX; // 2^63 - 1

// The range runs from offset to offset + length - 1. Against held bytes 100..109, {109, 1} meets
// the last held byte and is refused, while {90, 10} ends at 99 and {110, 1} starts just behind, so
// both are granted.
struct Candidate {
    std::int64_t offset, length;
    bool granted;
};

// Around a held lock of bytes 100..109.
const std::vector<Candidate> kAroundHeld = {
    {100, 10, false}, {109, 1, false},  {110, 1, true},  {90, 10, true},
    {90, 11, false},  {95, 100, false}, {102, 3, false}, {0, 100, true},
};

// Someone must hold 100..109 before the call, through h itself or through another opening. Each
// granted range is given back at once, so that a candidate meets only that held lock: left in
// place, the grant of {90, 10} would make {0, 100} fail on bytes 90..99.
void ExpectCandidates(kvx::OSFileHandle h, const std::vector<Candidate>& candidates, const char* owner)
{
    for (const Candidate& c : candidates) {
        const bool granted = OSLockFile(h, c.offset, c.length);
        EXPECT_EQ(granted, c.granted) << owner << ": " << c.offset << " length " << c.length;
        if (granted) {
            EXPECT_TRUE(OSUnlockFile(h, c.offset, c.length));
        }
    }
}

// dir is declared before name because name is built from it. TearDown closes the handles before
// the members, and so the folder, are destroyed.
class OSLocks : public ::testing::Test {
protected:
    // The handle is noted for TearDown, so a case must not close it itself.
    kvx::OSFileHandle Open(bool readOnly = false)
    {
        const kvx::OSFileHandle h = OSOpenFile(name, readOnly, false, false, false);
        EXPECT_GE(h, 1);
        handles.push_back(h);
        return h;
    }
    // The text is nine bytes long, so a range such as 100..109 lies beyond the end of the file:
    // locks need no data under them.
    void SetUp() override { kvx::test::writeFile(name, "lock file"); }
    void TearDown() override
    {
        for (kvx::OSFileHandle h : handles)
            OSCloseFile(h);
    }

    TempDir dir;
    std::string name = dir.file("quelda.lck");
    std::vector<kvx::OSFileHandle> handles;
};

TEST_F(OSLocks, OverlapsAreRefusedThroughTheSameHandle)
{
    const kvx::OSFileHandle h = Open();
    // The table also asks for exactly 100..109 again: the holder gets no second grant of its own
    // range.
    ASSERT_TRUE(OSLockFile(h, 100, 10));
    ExpectCandidates(h, kAroundHeld, "same handle");
}

TEST_F(OSLocks, OverlapsAreRefusedBetweenHandlesOfOneProcess)
{
    const kvx::OSFileHandle holder = Open();
    ASSERT_TRUE(OSLockFile(holder, 100, 10));
    ExpectCandidates(Open(), kAroundHeld, "writable handle");
    ExpectCandidates(Open(true), kAroundHeld, "read-only handle");
}

TEST_F(OSLocks, ReadOnlyHandlesExcludeEachOther)
{
    const kvx::OSFileHandle holder = Open(true);
    // A lock through a read-only handle is as exclusive as one through a writable handle; it is
    // not a shared lock that two readers could hold together.
    ASSERT_TRUE(OSLockFile(holder, 100, 10));
    ExpectCandidates(Open(true), kAroundHeld, "read-only handle");
    ExpectCandidates(Open(), kAroundHeld, "writable handle");
}

TEST_F(OSLocks, OverlapsAreRefusedBetweenProcesses)
{
    for (bool childReadOnly : {false, true}) {
        SCOPED_TRACE(childReadOnly ? "child holds through a read-only handle" : "child holds through a writable handle");
        kvx::OSFileHandle childHandle = -1;
        // The child leaves its handle open, so the lock lasts until the process ends. Waiting for
        // its 'y' ensures that the range is held before this process asks for it.
        ChildProcess child([&] {
            childHandle = OSOpenFile(name, childReadOnly, false, false, false);
            return childHandle >= 1 && OSLockFile(childHandle, 100, 10) ? 'y' : 'n';
        });
        ASSERT_EQ(child.Report(), 'y');
        ExpectCandidates(Open(), kAroundHeld, "other process");
        ExpectCandidates(Open(true), kAroundHeld, "other process, read-only");
        ASSERT_TRUE(child.Finish());
        // The child's locks ended with it.
        const kvx::OSFileHandle h = Open();
        EXPECT_TRUE(OSLockFile(h, 100, 10));
        // The range must be free again for the second round, in which the next child locks the
        // same bytes.
        EXPECT_TRUE(OSUnlockFile(h, 100, 10));
    }
}

// A waiter asks whether the lock it meets is one of this process (whose
// release it is woken by) or another's (which it must try again to see).
TEST_F(OSLocks, ALockOfThisProcessIsToldAsHeldHereAnotherProcesssIsNot)
{
    const kvx::OSFileHandle h = Open();
    ASSERT_TRUE(OSLockFile(h, 100, 10));
    // The expectation is the table turned round: a range that would be refused overlaps 100..109
    // and is held here, one that would be granted is not.
    for (const Candidate& c : kAroundHeld)
        EXPECT_EQ(OSLockedHere(h, c.offset, c.length), !c.granted) << c.offset << " length " << c.length;
    ChildProcess child([&] {
        const kvx::OSFileHandle other = OSOpenFile(name, false, false, false, false);
        return other >= 1 && OSLockFile(other, 200, 10) ? 'y' : 'n';
    });
    ASSERT_EQ(child.Report(), 'y');
    // The two answers together tell the cases apart: the lock is refused, yet no lock of this
    // process is the reason.
    EXPECT_FALSE(OSLockFile(h, 200, 10)) << "held by the other process";
    EXPECT_FALSE(OSLockedHere(h, 200, 10));
    ASSERT_TRUE(child.Finish());
    ASSERT_TRUE(OSUnlockFile(h, 100, 10));
    EXPECT_FALSE(OSLockedHere(h, 100, 10)) << "given back";
}

TEST_F(OSLocks, LocksReachTheTopOfTheAddressSpace)
{
    const kvx::OSFileHandle h = Open();
    const kvx::OSFileHandle other = Open();
    struct Case { std::int64_t offset, length; bool lockable; };
    // The highest lockable byte is Top - 1, so offset + length may reach Top but not pass it. {Top
    // - 10, 11} fails because its last byte is Top itself, and the end of {Top - 1, 3} would not
    // even fit into 64 bits. Empty ranges and negative offsets are refused too.
    const std::vector<Case> cases = {
        {Top - 1, 1, true},                         // highest record byte
        {Top - 65535, 65535, true},                 // the lock file's own region
        {Top - 65535 - 4096, 4096, true},           // database transaction region
        {Top - 1000000000, 1000000000, true},       // a whole table's record bytes
        {Top, 1, false},                            // reserved for share modes
        {Top - 10, 11, false},
        {kvx::ExclusiveShareByte, 1, false},        // reserved for share modes
        {0, 0, false},
        {-1, 2, false},
        {Top - 1, 3, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OSLockFile(h, c.offset, c.length), c.lockable) << c.offset << " length " << c.length;
        if (c.lockable) {
            // Probing the last byte through another handle shows that the lock covers its full
            // length and was not cut short near the top.
            EXPECT_FALSE(OSLockFile(other, c.offset + c.length - 1, 1)) << c.offset;
            EXPECT_TRUE(OSUnlockFile(h, c.offset, c.length));
        }
    }
}

TEST_F(OSLocks, UnlockReleasesExactlyTheNamedRange)
{
    const kvx::OSFileHandle h = Open();
    const kvx::OSFileHandle other = Open();
    ASSERT_TRUE(OSLockFile(h, 100, 10));
    ASSERT_TRUE(OSLockFile(h, 110, 10)); // the system merges it with its neighbour
    struct Attempt { kvx::OSFileHandle handle; std::int64_t offset, length; bool released; };
    // An unlock must name offset and length just as they were locked. A part, a tail, the span of
    // both neighbours and another handle's request all fail and must change nothing, or the fifth
    // attempt could not succeed. The sixth repeats the fifth and finds nothing left.
    for (const Attempt& a : std::vector<Attempt>{{h, 100, 5, false}, {h, 101, 9, false}, {h, 100, 20, false},
                                                 {other, 100, 10, false}, {h, 100, 10, true},
                                                 {h, 100, 10, false}})
        EXPECT_EQ(OSUnlockFile(a.handle, a.offset, a.length), a.released)
            << a.offset << " length " << a.length;
    // 100..109 is free now, its neighbour still held.
    EXPECT_TRUE(OSLockFile(other, 100, 10));
    // Both ends of 110..119 are tried, the first byte through the other handle and the last
    // through the holder.
    EXPECT_FALSE(OSLockFile(other, 110, 1));
    EXPECT_FALSE(OSLockFile(h, 119, 1));
}

TEST_F(OSLocks, ClosingAHandleReleasesItsLocks)
{
    // Opened without the fixture's Open because this case closes the handle itself, and TearDown
    // would close it a second time.
    const kvx::OSFileHandle h = OSOpenFile(name, false, false, false, false);
    const kvx::OSFileHandle other = Open();
    ASSERT_TRUE(OSLockFile(h, 5, 1));
    EXPECT_FALSE(OSLockFile(other, 5, 1));
    ASSERT_TRUE(OSCloseFile(h));
    EXPECT_TRUE(OSLockFile(other, 5, 1));
}

TEST_F(OSLocks, RacingThreadsNeverShareALock)
{
    const kvx::OSFileHandle h = Open();
    std::atomic<int> holders{0}, overlaps{0}, grants{0};
    std::vector<std::thread> threads;
    // The 2000 rounds count attempts, not grants, since a refused thread yields and moves on.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (!OSLockFile(h, 42, 1)) {
                    YieldThread();
                    continue;
                }
                // fetch_add returns the count before the addition, so anything but 0 means that
                // another thread is inside the lock at this moment.
                if (holders.fetch_add(1) != 0)
                    ++overlaps;
                ++grants;
                // The count must drop before the unlock. The other way round, the next thread
                // could get the lock, still find 1 and report an overlap that never happened.
                holders.fetch_sub(1);
                OSUnlockFile(h, 42, 1);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(overlaps.load(), 0);
    // Without a grant the overlap count would be 0 for no reason.
    EXPECT_GT(grants.load(), 0);
}

TEST_F(OSLocks, ACoverHoldsItsRangeForOthersWhileTheHandlesLocksInsideStayInItsList)
{
    const kvx::OSFileHandle h = Open();
    ASSERT_TRUE(OSLockFile(h, 100, 1)); // held before the cover
    // Counted while byte 100 is locked and no cover exists yet; the cover and the hundred locks
    // below must leave this number as it is.
    const int before = SystemLocksOn(name);
    ASSERT_TRUE(OSCoverLocks(h, 0, 1000));
    EXPECT_FALSE(OSCoverLocks(h, 2000, 10)) << "one cover per handle";
    // The bytes lie five apart, so the system could not merge them into one lock if each were
    // taken there.
    for (std::int64_t byte = 200; byte < 700; byte += 5)
        ASSERT_TRUE(OSLockFile(h, byte, 1)) << byte;
    EXPECT_EQ(SystemLocksOn(name), before) << "the locks under the cover take no lock of the system each";
    // The handle's own ranges still refuse each other; another handle is
    // another opening.
    EXPECT_FALSE(OSLockFile(h, 100, 1));
    EXPECT_FALSE(OSLockFile(h, 195, 10));
    // Byte 999 is the last of the cover and was never locked singly, yet another handle is
    // refused.
    EXPECT_FALSE(OSLockFile(Open(), 999, 1));
    EXPECT_TRUE(OSUnlockFile(h, 200, 1));
    // The unlock took 200 out of the handle's list although the cover still keeps the byte from
    // others.
    EXPECT_FALSE(OSUnlockFile(h, 200, 1));
    EXPECT_EQ(OthersMayLock(name, {{0, 1}, {100, 1}, {200, 1}, {201, 1}, {999, 1}, {1000, 1}}), "000001")
        << "the whole range is held, also a byte unlocked under the cover";

    ASSERT_TRUE(OSUncoverLocks(h));
    EXPECT_FALSE(OSUncoverLocks(h));
    // What is still listed stays held; everything else of the range is free.
    EXPECT_EQ(OthersMayLock(name, {{100, 1}, {205, 1}, {695, 1}, {0, 100}, {101, 99}, {200, 5}, {696, 304}}),
              "0001111");
    // Starts at 205 because 200 has already been given back.
    for (std::int64_t byte = 205; byte < 700; byte += 5)
        ASSERT_TRUE(OSUnlockFile(h, byte, 1)) << byte;
    EXPECT_TRUE(OSUnlockFile(h, 100, 1));
    EXPECT_EQ(OthersMayLock(name, {{0, 1000}}), "1");
}

TEST_F(OSLocks, BytesUnlockedTogetherGoAndEveryOtherRangeOfTheHandleStaysHeld)
{
    const kvx::OSFileHandle h = Open();
    for (const std::int64_t byte : {10, 12, 13, 14, 20, 30})
        ASSERT_TRUE(OSLockFile(h, byte, 1)) << byte;
    // With 12, 13 and 14 this makes a gapless run 12..17 out of four locks, so unlocking 12 and 14
    // has to cut holes into it and leave 13 and 15..17.
    ASSERT_TRUE(OSLockFile(h, 15, 3));
    // 99 was never locked: refused, and the others go all the same.
    const std::vector<std::int64_t> bytes = {30, 14, 99, 10, 12};
    std::vector<std::int64_t> refused;
    // The result is false because of 99, but refused stays empty: the return value alone reports a
    // byte that was not locked.
    EXPECT_FALSE(OSUnlockFileBytes(h, bytes, refused));
    EXPECT_EQ(refused, std::vector<std::int64_t>{}) << "a byte never held is not held now";
    EXPECT_EQ(OthersMayLock(name, {{10, 1}, {11, 1}, {12, 1}, {14, 1}, {30, 1}, {13, 1}, {15, 3}, {20, 1}}),
              "11111000")
        << "the listed bytes between stay held";
    EXPECT_FALSE(OSUnlockFile(h, 12, 1)) << "gone from the handle's list";
    // Locked again so that the next call names only held bytes and returns true.
    EXPECT_TRUE(OSLockFile(h, 12, 1));
    const std::vector<std::int64_t> rest = {12, 13, 20};
    EXPECT_TRUE(OSUnlockFileBytes(h, rest, refused));
    EXPECT_TRUE(OSUnlockFile(h, 15, 3));
    EXPECT_EQ(OthersMayLock(name, {{0, 100}}), "1");
}

TEST_F(OSLocks, BytesUnlockedTogetherUnderACoverStayHeldUntilItGoes)
{
    const kvx::OSFileHandle h = Open();
    // Lies outside the cover 0..999 and between 1500 and 1502, so it must survive when both
    // neighbours go.
    ASSERT_TRUE(OSLockFile(h, 1501, 1));
    ASSERT_TRUE(OSCoverLocks(h, 0, 1000));
    for (const std::int64_t byte : {100, 200, 1500, 1502})
        ASSERT_TRUE(OSLockFile(h, byte, 1)) << byte;
    const std::vector<std::int64_t> bytes = {1502, 100, 1500};
    std::vector<std::int64_t> refused;
    EXPECT_TRUE(OSUnlockFileBytes(h, bytes, refused));
    // 1500 and 1502 are outside the cover and free at once. 100 has left the list but is still
    // held by the cover, 200 and 1501 were not named.
    EXPECT_EQ(OthersMayLock(name, {{100, 1}, {200, 1}, {1500, 1}, {1501, 1}, {1502, 1}}), "00101");
    ASSERT_TRUE(OSUncoverLocks(h));
    // Only 200 remains of the covered range; 100 became free with the cover.
    EXPECT_EQ(OthersMayLock(name, {{100, 1}, {200, 1}, {0, 200}, {201, 799}}), "1011");
}

TEST_F(OSLocks, ACoverIsRefusedWhereAnotherOpeningHoldsAByteAndThenHoldsNothing)
{
    const kvx::OSFileHandle h = Open();
    {
        ChildProcess holder([&] {
            const kvx::OSFileHandle other = OSOpenFile(name, false, false, false, false);
            return other >= 1 && OSLockFile(other, 500, 1) ? 'y' : 'n';
        });
        ASSERT_EQ(holder.Report(), 'y');
        EXPECT_FALSE(OSCoverLocks(h, 0, 1000));
        // Also shows that the handle stays usable after the refusal.
        EXPECT_TRUE(OSLockFile(h, 400, 1)) << "no cover: an ordinary lock";
        ASSERT_TRUE(holder.Finish());
    }
    // The child is gone, so a 0 can come only from this process. Just byte 400 shows one: the
    // failed cover left nothing behind on either side of the byte it met.
    EXPECT_EQ(OthersMayLock(name, {{0, 400}, {400, 1}, {401, 599}}), "101");
    EXPECT_TRUE(OSUnlockFile(h, 400, 1));
    EXPECT_FALSE(OSCoverLocks(Open(true), 0, 1000)) << "a read-only handle keeps no cover";
}

} // namespace
