// A dialog host for tests: it answers the prompts that a test has queued, in
// order, and reports every prompt it did not expect (and every expected one
// that never came) to the test's failure handler.
#pragma once

#include "platform/ui/dialogs/DialogHost.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <string>

namespace ui {

class ScriptedDialogHost final : public DialogHost {
public:
    // Drives the shown dialog through its widgets and returns the result code
    // the dialog should end with; ScriptedDialogHost::Finished() returns the
    // code the dialog actually ended with.
    using Answer = std::function<int(QDialog&)>;
    using FailureHandler = std::function<void(const std::string&)>;

    // Installs itself as the current host until destroyed.
    explicit ScriptedDialogHost(FailureHandler onFailure);
    ~ScriptedDialogHost() override;
    ScriptedDialogHost(const ScriptedDialogHost&) = delete;
    ScriptedDialogHost& operator=(const ScriptedDialogHost&) = delete;

    // Queues one expected prompt: a dialog whose objectName is `dialogName`.
    void Expect(const QString& dialogName, Answer answer);

    int Exec(QDialog& dialog) override;

    // Number of expected prompts not shown yet.
    std::size_t Pending() const { return expected_.size(); }
    // Dialogs shown so far (their objectNames), expected or not.
    const QStringList& Shown() const { return shown_; }

    // Ready-made answers.
    static Answer Accept();                     // closes with QDialog::Accepted
    static Answer Reject();                     // closes with QDialog::Rejected
    static Answer ClickButton(const QString& buttonName);
    static Answer PressKey(int key);            // to the focus widget of the dialog
    // Runs `inspect` on the dialog first, then `answer`.
    static Answer Inspect(std::function<void(QDialog&)> inspect, Answer answer);

private:
    struct Expected {
        QString dialogName;
        Answer answer;
    };
    FailureHandler onFailure_;
    std::deque<Expected> expected_;
    QStringList shown_;
    DialogHost* previous_ = nullptr;
};

} // namespace ui
