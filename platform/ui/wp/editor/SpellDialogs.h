// Word-processor layer: the spell-check dialog (the word, suggestions,
// replace, replace all, ignore, ignore all, add) and the checker's set-up
// dialog. Both are run through the dialog host; widgets carry object names.
#pragma once

#include "platform/ui/wp/editor/Spelling.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QListWidget;

namespace wp {

class SpellCheckDialog : public QDialog {
    Q_OBJECT
public:
    // Result codes besides Rejected (closing ends the check).
    enum Action { Replace = 10, ReplaceAll, Ignore, IgnoreAll, Add };
    SpellCheckDialog(const QString& word, const QStringList& suggestions, QWidget* parent = nullptr);
    // The replacement: the edited word or the chosen suggestion.
    QString Replacement() const;

private:
    QLineEdit* edWord_;
    QListWidget* lbSuggestions_;
};

class SpellSetupDialog : public QDialog {
    Q_OBJECT
public:
    explicit SpellSetupDialog(const SpellOptions& options, QWidget* parent = nullptr);
    SpellOptions Options() const;

private:
    QCheckBox* cbTyping_;
    QCheckBox* cbDigits_;
    QCheckBox* cbUpper_;
};

// Runs the set-up dialog; on OK the options are taken and saved.
bool ShowSpellSetup(SpellOptions& options, QSettings* settings, QWidget* parent = nullptr);

} // namespace wp
