// The module editor TfrmTBEditEx ("Textbaustein bearbeiten"): creates,
// copies and changes the store's working module. The code takes letters,
// digits, "_" and the accented letters only; "Speichern" needs code and
// text. A new module whose code the collection already holds (in any
// letter case) replaces the stored one only after the user agrees. The text
// size is remembered for the program run. UI thread only.
#pragma once

#include <QDialog>

#include <cstdint>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

class TfrmTBEditEx : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTBEditEx(QWidget* owner = nullptr);

    // Edits the working module for key `aTBID` (negative: new; -99: a copy,
    // the code cleared); `aOnlyTextChange` locks the code and hides area and
    // rating. True when it saved.
    bool Execute(std::int32_t aTBID, bool aOnlyTextChange);

    // Whether a typed character may stand in a code.
    static bool CodeCharAllowed(QChar c);
    // The remembered text size (10 until a size from 11 to 29 was used).
    static int RememberedFontSize();
    static void SetRememberedFontSize(int size);

    QLineEdit* eSammlung;
    QLineEdit* eCode;
    QLabel* lbBereich;
    QComboBox* cbBereich;
    QLabel* lbWertung;
    QComboBox* cbWertung;
    QPlainTextEdit* mText;
    QSpinBox* seFontSize;
    QToolButton* btVariablen;
    QMenu* pmVariablen;
    QPushButton* btNeu;
    QPushButton* btSpeichern;
    QPushButton* btAbbrechen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateButtons();
    void SpeichernClick();
    // False when the new module's code is taken and the user keeps it.
    bool ReplaceExistingAllowed(const QString& code, std::int32_t sammlung);
    void SetTextSize(int size);

    std::int32_t key_ = -1;
};
