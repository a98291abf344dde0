// The windows that one part of the program opens in another part above it.
// The part that owns a window fills its entry in (the data sheet and the word
// processor at unit start-up, the main window when it is created); the
// caller leaves an empty entry alone. Tests put their own here. UI thread
// only.
#pragma once

#include <QString>

#include <functional>

class QWidget;

// The data sheet of the address with `aid` (-1: none) and `owner`; true
// when it wrote to the database. Installed by the data sheet's unit; tests
// put their own here.
inline std::function<bool(QWidget* owner, int aid)> DatenblattExecute;

// The word processor on a text of the address `aPID` (`aDID` -1: a new text
// from a template `aFileName`, or the template choice when it is empty),
// `aOnlySinglePID` keeping it to that address. The data sheet's letter
// entries open it here; installed by the word processor's unit, tests put
// their own here. Unset: the letter entries do nothing.
inline std::function<void(QWidget* owner, int aPID, int aDID, bool aOnlySinglePID, const QString& aFileName)>
    DatenblattShowWPDBText;

// The main window's search for a window it owns: given the owner of the
// window, the search to run (with the window that asks for it) when that
// owner is the main window, else an empty function. Installed by the main
// window when it is created.
inline std::function<std::function<void(QWidget* searchOwner)>(QWidget* owner)> MainWindowSearchFor;

// The main window's view of the address list shown again (its rows, their
// count, the current row) after a window it owns changed the list's rows
// while it stays open: given the owner of the window, that refresh when the
// owner is the main window, else an empty function. Installed by the main
// window when it is created.
inline std::function<std::function<void()>(QWidget* owner)> MainWindowListChangedFor;
