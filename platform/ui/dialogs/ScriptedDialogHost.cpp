// Scripted dialog host for tests: queued answers instead of a user.
#include "platform/ui/dialogs/ScriptedDialogHost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>

#include <stdexcept>

namespace ui {

// Stands in for the user in tests. The constructor puts this object in place as dialog host and
// keeps the previous one, which the destructor puts back. Expect fills a queue; each Exec compares
// the dialog's objectName with the front entry, shows the dialog without a modal loop and lets the
// queued answer operate it. Hosts that nest must be destroyed in reverse order of creation.
ScriptedDialogHost::ScriptedDialogHost(FailureHandler onFailure)
    : onFailure_(std::move(onFailure))
{
    previous_ = InstallDialogHost(this);
}

ScriptedDialogHost::~ScriptedDialogHost()
{
    InstallDialogHost(previous_);
    for (const auto& e : expected_)
        onFailure_("expected dialog " + e.dialogName.toStdString() + " was never shown");
}

void ScriptedDialogHost::Expect(const QString& dialogName, Answer answer)
{
    expected_.push_back({dialogName, std::move(answer)});
}

int ScriptedDialogHost::Exec(QDialog& dialog)
{
    shown_ << dialog.objectName();
    // A mismatch leaves the queue as it is: with A and B expected, a dialog C is reported and
    // rejected, and A is still next.
    if (expected_.empty() || expected_.front().dialogName != dialog.objectName()) {
        onFailure_("unexpected dialog " + dialog.objectName().toStdString() + ": " +
                   dialog.windowTitle().toStdString());
        return QDialog::Rejected;
    }
    // Taken off the queue before it runs, so a dialog opened from within the answer is matched
    // against the next entry.
    Answer answer = std::move(expected_.front().answer);
    expected_.pop_front();

    bool finished = false;
    int code = QDialog::Rejected;
    auto connection = QObject::connect(&dialog, &QDialog::finished, [&](int result) {
        finished = true;
        code = result;
    });
    dialog.setModal(true);
    dialog.show();
    const int wanted = answer(dialog);
    // An answer that has not closed the dialog, such as Accept, gets it closed here; done emits
    // finished, which sets code.
    if (!finished && dialog.isVisible())
        dialog.done(wanted);
    // The lambda refers to locals of this call, so it must not outlive them.
    QObject::disconnect(connection);
    dialog.hide();
    return finished ? code : wanted;
}

ScriptedDialogHost::Answer ScriptedDialogHost::Accept()
{
    return [](QDialog&) { return int(QDialog::Accepted); };
}

ScriptedDialogHost::Answer ScriptedDialogHost::Reject()
{
    return [](QDialog&) { return int(QDialog::Rejected); };
}

ScriptedDialogHost::Answer ScriptedDialogHost::ClickButton(const QString& buttonName)
{
    return [buttonName](QDialog& dialog) {
        auto* button = dialog.findChild<QAbstractButton*>(buttonName);
        if (!button)
            throw std::logic_error("dialog " + dialog.objectName().toStdString() +
                                   " has no button " + buttonName.toStdString());
        button->click();
        // If the click did not end a fresh dialog, the result is still 0 (Rejected), and Exec
        // closes it with that.
        return dialog.result();
    };
}

ScriptedDialogHost::Answer ScriptedDialogHost::PressKey(int key)
{
    return [key](QDialog& dialog) {
        // A dialog without a focus widget receives the key itself. The events carry no text, so
        // they suit keys like Return or Escape, not typing.
        QWidget* target = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
        return dialog.result();
    };
}

ScriptedDialogHost::Answer ScriptedDialogHost::Inspect(std::function<void(QDialog&)> inspect,
                                                       Answer answer)
{
    return [inspect = std::move(inspect), answer = std::move(answer)](QDialog& dialog) {
        inspect(dialog);
        return answer(dialog);
    };
}

} // namespace ui
