// The one door through which every message, question and modal dialog of the
// program is shown. The desktop host runs the dialog modally; tests install a
// scripted host that answers the prompts they expect (ScriptedDialogHost.h).
#pragma once

class QDialog;

class QString;
class QWidget;

namespace ui {

class DialogHost {
public:
    virtual ~DialogHost() = default;
    // Shows `dialog` modally and returns its result code (QDialog::result(),
    // or the code passed to done()). UI thread only.
    virtual int Exec(QDialog& dialog) = 0;
};

// The host every dialog goes through; the desktop host unless one is installed.
DialogHost& CurrentDialogHost();

// Installs `host` (not owned) as the current host; nullptr restores the
// desktop host. Returns the host that was current before.
DialogHost* InstallDialogHost(DialogHost* host);

// CurrentDialogHost().Exec(dialog), the dialog first made wide enough for the
// window manager to show its whole title (a message box titled "KVX
// Adressbuch" with a short text is otherwise narrower than its title).
// While it waits for the user the cursor over it is the arrow, also when a
// long step's hour-glass showed before; that comes back afterwards.
int ExecDialog(QDialog& dialog);

// Asks one line of text through the current host (the dialog is named
// "InputQuery" and starts with `value`); false when cancelled, else `value`
// holds the text.
bool InputQuery(QWidget* owner, const QString& title, const QString& prompt, QString& value);

} // namespace ui
