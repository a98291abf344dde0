// The layout the program's password prompts share: a bold title, a wrapped
// explanation, a frame with the name of what is being opened above the
// password edit, and "Weiter" (default) beside "Abbrechen".
#pragma once

#include <QString>

class QDialog;
class QLabel;
class QLineEdit;

struct PasswordPromptParts {
    QLabel* Name = nullptr;      // the name of the book or file, inside the frame
    QLineEdit* Password = nullptr;
};

PasswordPromptParts LayOutPasswordPrompt(QDialog* dialog, const QString& title, const QString& info,
                                         const QString& frameCaption, const char* frameName,
                                         const char* nameLabelName);
