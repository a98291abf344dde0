// The program's messages and questions: every window reports to the user
// through these routines, so all messages look alike (the task dialog with
// the program's name as caption and a short HTML text) and all of them first
// hide the wait window and reset the cursor. UI thread only; each returns
// when the user has answered.
#pragma once

#include <QString>

class QWidget;

// Shows a message. `icon`: "W" warning, "E" error, anything else
// information. `sound`: a WAVE resource, or empty for the default beep.
// "<AB>" shows as "[AB]" and the engine's name as "DB".
void ShowMessageBox(QWidget* owner, const QString& title, const QString& text,
                    const QString& icon, const QString& sound = QString());

// Asks with two command-link buttons; the second is the default (Enter,
// and Esc) unless `defaultButton` names the first (1). Returns 1 for the
// first button and 2 for the second.
int AskTwoButtons(QWidget* owner, const QString& title, const QString& text,
                  const QString& first, const QString& second, const QString& sound = QString(),
                  int defaultButton = 2);

// Asks with one button per caption of `captions` (separated by "|") and
// returns the 1-based number of the chosen button.
int AskChoice(QWidget* owner, const QString& title, const QString& text,
              const QString& captions, const QString& sound = QString());

// Shows one of the standard hints 100, 111, 112, 120, 201 and 510 as a
// warning; any other number shows nothing. Hint 120 of a network book
// (`networkBook`) names the server's rights as the cause, not the data
// folder.
void ShowNumberedHint(int number, bool networkBook = false);

inline QString IfThenText(bool flag, const QString& first, const QString& second)
{
    return flag ? first : second;
}
