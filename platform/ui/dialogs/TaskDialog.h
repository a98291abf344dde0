// The task dialog: the one look of every message and question of the program.
// Window caption = program name, a bold main instruction, an HTML content
// text (<b>, <i>, <br>, links), an icon by letter and either the OK button
// or numbered custom buttons shown as command links.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace ui {

class TaskDialog : public QDialog {
    Q_OBJECT
public:
    // Result codes: the OK button ends with ResultOK; custom button i
    // (0-based, in the order added) ends with FirstCustomButton + i.
    static constexpr int ResultOK = 1;
    static constexpr int FirstCustomButton = 100;

    explicit TaskDialog(QWidget* owner = nullptr);

    void SetCaption(const QString& caption) { setWindowTitle(caption); }
    void SetInstruction(const QString& instruction);
    void SetContent(const QString& html);
    // "W" warning, "E" error, "Q" question, anything else information.
    void SetIcon(const QString& letter);
    // Adds a command-link button; the first one added gets FirstCustomButton.
    void AddCustomButton(const QString& caption);
    // The custom button that Enter chooses; none unless set.
    void SetDefaultButton(int resultCode);

    QString Instruction() const;
    QString Content() const;
    QString IconLetter() const { return iconLetter_; }
    QStringList ButtonCaptions() const;

    // Shows the OK button when no custom button was added; positions the
    // dialog over its owner's centre. Called before the dialog is shown.
    void showEvent(QShowEvent* event) override;
    // Esc and the window's close box choose the default button, if any.
    void reject() override;

private:
    void LinkActivated(const QString& link);
    QAbstractButton* ButtonFor(int resultCode) const;

    QLabel* icon_;
    QLabel* instruction_;
    QLabel* content_;
    QVBoxLayout* buttons_;
    QList<QAbstractButton*> custom_;
    QAbstractButton* ok_ = nullptr;
    QString iconLetter_ = "I";
    int defaultResult_ = 0;
};

} // namespace ui
