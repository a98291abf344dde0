// Fixture of the program tests: the default engine and session, a fresh
// program singleton for each test and
// a scripted dialog host that fails the test on any prompt it was not told
// to expect.
#pragma once

#include "program/core/KVProg.h"
#include "engine/components/Engine.h"
#include "platform/ui/system/Application.h"
#include "platform/ui/dialogs/ScriptedDialogHost.h"

#include <QDialog>
#include <gtest/gtest.h>

namespace kvx::test {

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::ApplicationResetTerminate();
        InitializeEngineComponents();
        InitializeKVProg();
    }
    void TearDown() override
    {
        FinalizeKVProg();
        FinalizeEngineComponents();
    }

    // The shown dialog as its class, for the inspecting answers.
    template <class T>
    static T& As(QDialog& dialog)
    {
        return dynamic_cast<T&>(dialog);
    }

    ui::ScriptedDialogHost host{[](const std::string& m) { ADD_FAILURE() << m; }};
};

} // namespace kvx::test
