// The formatted help window TfrmKVRTFMessageWPT: shows a built-in document
// (a "DBDATA" resource in the word processor's native format) read-only in
// a word-processor control, with a print button. UI thread only.
#pragma once

#include <QDialog>

class QPushButton;

namespace wp {
class RichEdit;
}

class TfrmKVRTFMessageWPT : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVRTFMessageWPT(QWidget* owner = nullptr);
    ~TfrmKVRTFMessageWPT() override;

    // Loads the resource `resourceName` and sets the caption to the program
    // name, " - " and `title` (when given). Throws when the resource is
    // missing or damaged.
    void Load(const QString& resourceName, const QString& title);

    wp::RichEdit* WPRichText1;
    QPushButton* btDrucken;
    QPushButton* btSchliessen;

protected:
    void done(int r) override;
};

// Shows the help document `resourceName` modally with the application as
// owner; a missing or damaged document is reported as a message.
void ShowRTFMessage(const QString& resourceName, const QString& title);
