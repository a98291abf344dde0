// Resource lookup without regard to case; sounds from WAVE resources.
#include "platform/ui/system/Resources.h"
#include "platform/ui/system/Sound.h"

#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

// Looks up resources by type and name, reads one whole and plays one as sound. A name that is not
// there gives an empty result from FindResource, an exception from LoadResource and false from
// PlayWaveResource.
TEST(ResourcesTest, TypeAndNameMatchWithoutCase)
{
    // The ending in "sql_create.SQL" does no harm, but the shortened "SQL_Creat" finds nothing.
    struct Case { const char* type; const char* name; bool found; } cases[] = {
        {"DBDATA", "SQL_Create", true}, {"dbdata", "sql_create.SQL", true},
        {"DBData", "SQL_CREATE", true}, {"DBDATA", "SQL_Creat", false},
        {"WAVE", "signal", true},        {"WAVE", "SQL_Create", false},
        {"FR3", "SQL_Create", false},    {"", "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!ui::FindResource(c.type, c.name).isEmpty(), c.found) << c.type << "/" << c.name;
    EXPECT_EQ(ui::LoadResource("dbdata", "sql_create"), "CREATE TABLE T (A INTEGER)\n");
    EXPECT_THROW(ui::LoadResource("DBDATA", "fehlt"), rtl::Exception);
}

TEST(ResourcesTest, MissingSoundPlaysNothing)
{
    EXPECT_TRUE(ui::PlayWaveResource("SIGNAL", false));
    EXPECT_FALSE(ui::PlayWaveResource("fehlt", false));
}
