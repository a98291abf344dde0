// Word-processor layer: the spell-check and spell set-up dialogs.
#include "platform/ui/wp/editor/SpellDialogs.h"

#include "platform/ui/dialogs/DialogHost.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace wp {

// Builds two modal-style Qt dialogs and reads the user's choices back from their widgets. The
// spell-check dialog takes one word with its suggestions and ends with a result code that names
// the pressed button; Replacement() then gives the text to put in. The set-up dialog turns a
// SpellOptions into checkboxes and back, and ShowSpellSetup() wraps it, handing over and storing
// the options only after OK. Child widgets are parented to their dialog, which deletes them.
SpellCheckDialog::SpellCheckDialog(const QString& word, const QStringList& suggestions,
                                   QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("SpellCheckDialog"));
    setWindowTitle(QStringLiteral("Rechtschreibprüfung"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Nicht im Wörterbuch:"), this), 0, 0);
    edWord_ = new QLineEdit(word, this);
    edWord_->setObjectName(QStringLiteral("edWord"));
    grid->addWidget(edWord_, 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("Vorschläge:"), this), 2, 0);
    lbSuggestions_ = new QListWidget(this);
    lbSuggestions_->setObjectName(QStringLiteral("lbSuggestions"));
    lbSuggestions_->addItems(suggestions);
    // Preselects the first suggestion, so Replacement() returns it unless the selection changes.
    if (!suggestions.isEmpty())
        lbSuggestions_->setCurrentRow(0);
    // Spans rows 3 to 8, so the buttons in column 1, rows 1 to 6, stand beside both the word field
    // and the list.
    grid->addWidget(lbSuggestions_, 3, 0, 6, 1);
    const struct {
        const char* name;
        const char* caption;
        // Passed to done() as the dialog's result; btClose shares Rejected with the Escape key.
        int code;
    } buttons[] = {
        {"btReplace", "&Ersetzen", Replace},          {"btReplaceAll", "Alle e&rsetzen", ReplaceAll},
        {"btIgnore", "&Ignorieren", Ignore},          {"btIgnoreAll", "Alle i&gnorieren", IgnoreAll},
        {"btAdd", "&Hinzufügen", Add},                {"btClose", "&Schließen", QDialog::Rejected},
    };
    int row = 1;
    for (const auto& b : buttons) {
        auto* bt = new QPushButton(QString::fromUtf8(b.caption), this);
        bt->setObjectName(QString::fromLatin1(b.name));
        // The lambda needs its own copy: `b` refers to an array that is gone once the constructor
        // returns.
        const int code = b.code;
        connect(bt, &QPushButton::clicked, this, [this, code] { done(code); });
        grid->addWidget(bt, row++, 1);
    }
}

// A selected suggestion wins over the edit field, whose text counts only when no current item is
// selected, as with an empty list.
QString SpellCheckDialog::Replacement() const
{
    if (lbSuggestions_->currentItem() && lbSuggestions_->currentItem()->isSelected())
        return lbSuggestions_->currentItem()->text();
    return edWord_->text();
}

SpellSetupDialog::SpellSetupDialog(const SpellOptions& options, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SpellSetupDialog"));
    setWindowTitle(QStringLiteral("Rechtschreibprüfung Einstellungen"));
    auto* box = new QVBoxLayout(this);
    // Adds each checkbox to the layout at once, so the order of the calls is the order on screen.
    auto make = [&](const char* name, const char* caption, bool on) {
        auto* cb = new QCheckBox(QString::fromUtf8(caption), this);
        cb->setObjectName(QString::fromLatin1(name));
        cb->setChecked(on);
        box->addWidget(cb);
        return cb;
    };
    cbTyping_ = make("cbCheckWhileTyping", "Rechtschreibung während der Eingabe prüfen",
                     options.checkWhileTyping);
    cbDigits_ = make("cbIgnoreDigits", "Wörter mit Zahlen ignorieren", options.ignoreWithDigits);
    cbUpper_ = make("cbIgnoreUpper", "Wörter in GROSSBUCHSTABEN ignorieren", options.ignoreAllUpper);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("btOK"));
    auto* cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel->setObjectName(QStringLiteral("btCancel"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    box->addWidget(ok);
    box->addWidget(cancel);
}

SpellOptions SpellSetupDialog::Options() const
{
    // Starts from a default SpellOptions: a further field not read from a widget here would fall
    // back to its default on OK.
    SpellOptions o;
    o.checkWhileTyping = cbTyping_->isChecked();
    o.ignoreWithDigits = cbDigits_->isChecked();
    o.ignoreAllUpper = cbUpper_->isChecked();
    return o;
}

// Returns true only after OK; otherwise `options` and the settings stay untouched. With null
// `settings` the new options reach the caller but are not saved.
bool ShowSpellSetup(SpellOptions& options, QSettings* settings, QWidget* parent)
{
    SpellSetupDialog dlg(options, parent);
    if (ui::ExecDialog(dlg) != QDialog::Accepted)
        return false;
    options = dlg.Options();
    if (settings)
        SaveSpellOptions(*settings, options);
    return true;
}

} // namespace wp
