// Start-up and shut-down of the program: the unit initialisations in their
// order, the main block (restart notice, title, splash, data module, main
// window, message loop) and the unit finalisations in reverse order.
#pragma once

// Runs the unit initialisations, each unit after the units it uses.
void InitializeUnits();
// Runs the unit finalisations in reverse order.
void FinalizeUnits();

// The main block; returns the message loop's exit code. Needs a
// QApplication and the initialised units. `runLoop` false returns right
// after the main window exists (for tests). From the main window's making
// until ReleaseMainBlock, SIGTERM (the end of the user's session) closes
// the program as the main window's close box does.
int RunMainBlock(bool runLoop = true);
// Frees the main window and the data module that the main block created.
void ReleaseMainBlock();

// The whole program: application object, initialisations, main block,
// finalisations.
int RunProgram(int argc, char** argv);
