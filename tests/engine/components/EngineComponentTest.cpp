// The engine instance and component: settings and their rules, activation,
// the session list and the value conversions.
#include "engine/components/Engine.h"
#include "engine/components/Session.h"
#include "engine/foundation/manager/EngineManager.h"
#include "engine/foundation/session/Session.h"
#include "tests/engine/components/ComponentsFixture.h"

#include <gtest/gtest.h>

namespace kvx::test {
namespace {

// Checks the engine's settings, activation, text conversions and session list on the one engine of
// the process. As that engine outlives each test, what a test finds depends on what ran before:
// the tests bring the engine into the state they need and put back settings or handlers they
// changed. Settings go through the component and are read back there, some also in the engine
// manager beneath it.
TEST(EngineComponent, BufferSettingsAreClampedAndExtensionsGetTheirDot)
{
    EnsureEngineComponents();
    TQUELDAEngine& engine = *GetDefaultEngine();
    // An earlier test may have left the engine active, and an active engine refuses changes to
    // settings.
    engine.SetActive(false);
    engine.SetInt(TEngineIntSetting::MaxTableBlobBufferCount, 10);
    EXPECT_EQ(engine.Settings().MaxTableBlobBufferCount, 32);
    // The corrected value, not the given 10, is what reaches the engine manager.
    EXPECT_EQ(GetEngineManager().Settings().MaxBlobBufferCount, 32);
    engine.SetInt(TEngineIntSetting::MaxTableIndexBufferSize, 4096);
    EXPECT_EQ(engine.Settings().MaxTableIndexBufferSize, 32768);
    // Neither of the next two values raises an error: 150 reads back as 1, and a lock count of 0
    // as 100.
    engine.SetInt(TEngineIntSetting::TableFilterIndexThreshhold, 150);
    EXPECT_EQ(engine.Settings().TableFilterIndexThreshhold, 1);
    engine.SetInt(TEngineIntSetting::TableMaxReadLockCount, 0);
    EXPECT_EQ(engine.Settings().TableMaxReadLockCount, 100);
    engine.SetString(TEngineStringSetting::TableDataTempExtension, "tmd");
    EXPECT_EQ(engine.Settings().TableDataTempExtension, ".tmd");
    // The dot is added only where it is missing, so this does not become "..tmd".
    engine.SetString(TEngineStringSetting::TableDataTempExtension, ".tmd");
    EXPECT_EQ(GetEngineManager().Settings().DataTempExtension, ".tmd");
    engine.Instance().RestoreDefaults();
}

TEST(EngineComponent, SettingsOfAnActiveEngineAreRefusedButTheCurrentValueIsNot)
{
    EnsureEngineComponents();
    TQUELDAEngine& engine = *GetDefaultEngine();
    int startups = 0;
    engine.Events().OnStartup = [&](TQUELDAEngineInstance*) { ++startups; };
    engine.SetActive(true);
    // Activating an active engine does nothing, which the single startup below shows.
    engine.SetActive(true);
    EXPECT_EQ(startups, 1);
    EXPECT_EQ(RaisedMessage([&] { engine.SetLockFileName("other.lck"); }),
              "Cannot perform this operation when the engine is active");
    EXPECT_EQ(RaisedMessage([&] { engine.SetLockFileName("quelda.lck"); }), "");
    // Both false and true are accepted here, so this setting may really change while the engine
    // runs, unlike the lock file name, which passes only when it stays the same.
    EXPECT_EQ(RaisedMessage([&] { engine.SetFilterRecordCounts(false); }), "");
    engine.SetFilterRecordCounts(true);
    engine.SetActive(false);
    engine.Events().OnStartup = nullptr;
    EXPECT_FALSE(engine.Active());
}

TEST(EngineComponent, TimeTextsKeepMillisecondsAndUseTheTwelveHourClock)
{
    struct Row {
        int h, m, s, ms;
        bool military;
        const char* text;
    };
    // Seconds and milliseconds appear only when they are not zero, and hour 0 reads as 12 AM: 0:15
    // gives "12:15 AM", 12:30 gives "12:30 PM".
    const Row rows[] = {
        {10, 0, 0, 500, false, "10:00:00.500 AM"}, {12, 30, 0, 0, false, "12:30 PM"},
        {0, 15, 0, 0, false, "12:15 AM"},         {13, 5, 7, 250, true, "13:05:07.250"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TQUELDAEngine::TimeToAnsiStr(rtl::EncodeTime(r.h, r.m, r.s, r.ms), r.military), r.text);
    EXPECT_EQ(TQUELDAEngine::QuotedSQLStr("O'Neil"), "'O''Neil'");
    EXPECT_EQ(RaisedMessage([] { TQUELDAEngine::AnsiStrToTime("1230"); }), "'1230' is not a valid time");
}

TEST(EngineComponent, SessionListFindsByNameAndHandsOutTheLowestFreeNumber)
{
    EnsureEngineComponents();
    TQUELDAEngineInstance& engine = *GetEngineInstance();
    // Names are found without regard to case, and an empty name stands for the default session.
    EXPECT_EQ(engine.FindSession("default"), GetDefaultSession());
    EXPECT_EQ(engine.FindSession(""), GetDefaultSession());
    EXPECT_EQ(GetDefaultSession()->SessionName(), "Default");
    EXPECT_EQ(RaisedMessage([&] { engine.GetSessionByName("nosuch"); }), "Session name 'nosuch' is not valid");
    const int a = engine.AllocateSessionNumber();
    const int b = engine.AllocateSessionNumber();
    const int c = engine.AllocateSessionNumber();
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
    // With b free between a and c, the next number handed out is b again and not c + 1.
    engine.ReleaseSessionNumber(b);
    EXPECT_EQ(engine.AllocateSessionNumber(), b);
}

TEST(EngineComponent, DeactivationClosesSessionsAndTheEngineCountsItsSessionObjects)
{
    TempDir dir;
    ComponentSession s(dir, "Deaktiviert");
    s.session->SetActive(true);
    EXPECT_TRUE(GetDefaultSession()->Active());
    // The engine's own session carries the component's name with a suffix, so the two names are
    // not equal.
    EXPECT_EQ(s.session->HandleIfActive()->Name(), "Deaktiviert_-1");
    // The two are the default session and the test's own; deactivating the engine closes both.
    EXPECT_EQ(GetEngineManager().SessionCount(), 2);
    GetDefaultEngine()->SetActive(false);
    EXPECT_FALSE(s.session->Active());
    EXPECT_FALSE(GetDefaultSession()->Active());
    EXPECT_EQ(GetEngineManager().SessionCount(), 0);
}

} // namespace
} // namespace kvx::test
