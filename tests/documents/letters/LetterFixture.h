// Fixture of the letter tests: the program singleton, the address, address
// book and letter objects of one run, and the program's clock fixed on
// Friday, 15 March 2024 (second school half-year).
#pragma once

#include "documents/letters/merge/KVBrief.h"
#include "platform/rtl/Clock.h"
#include "program/data/KVAdressbuch.h"
#include "tests/app/ProgramFixture.h"

namespace kvx::test {

class LetterTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        rtl::SetClock(rtl::EncodeDate(2024, 3, 15) + rtl::EncodeTime(9, 41, 0, 0));
        KVAdressbuch = std::make_unique<TKVAdressbuch>();
        KVAdresse = std::make_unique<TKVAdresse>();
        KVBrief = std::make_unique<TKVBrief>();
    }
    void TearDown() override
    {
        KVBrief.reset();
        KVAdresse.reset();
        KVAdressbuch.reset();
        rtl::ResetClock();
        ProgramTest::TearDown();
    }
};

} // namespace kvx::test
