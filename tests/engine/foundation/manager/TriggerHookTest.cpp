// Trigger and error hooks run inside the engine and restore the session's
// inside-engine flag afterwards, also when they raise.
#include "engine/foundation/manager/Triggers.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

// Passes QUELDACallInsideEngine a flag by reference and a hook that samples the same flag, for all
// four pairs of starting value and outcome, so that a flag already set beforehand is seen to stay
// set.
TEST(TriggerHooks, InsideEngineFlagIsSetForTheCallAndRestored)
{
    struct Case {
        bool insideBefore;
        bool raises;
    };
    for (Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message() << c.insideBefore << c.raises);
        bool inside = c.insideBefore;
        bool seen = false;
        std::function<void()> hook = [&] {
            seen = inside;
            if (c.raises)
                throw std::runtime_error("trigger failed");
        };
        if (c.raises)
            EXPECT_THROW(QUELDACallInsideEngine(inside, hook), std::runtime_error);
        else
            QUELDACallInsideEngine(inside, hook);
        EXPECT_TRUE(seen);
        EXPECT_EQ(c.insideBefore, inside);
    }
    bool inside = false;
    // An empty std::function is skipped; calling it would raise std::bad_function_call.
    QUELDACallInsideEngine(inside, std::function<void()>());
    EXPECT_FALSE(inside);
}
