// The code dialog of the text modules.
#include "documents/textmodules/fTBNummer.h"

#include "documents/textmodules/KVTextbau.h"
#include "platform/ui/dialogs/DialogHost.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A typed character that stands for "+": "," "-" "." "/" and the codes 9
// to 42 except carriage return (blank, tab, "!" to "*").
bool IsCodeSeparator(QChar c)
{
    // The range stops at "*" (42), so a typed "+" (43) is not matched and reaches the field by the
    // normal route. Digits start at 48 and pass too, as does Backspace (8) just below the range.
    // Carriage return (13) is left out because it confirms the dialog.
    const char16_t u = c.unicode();
    return u == ',' || u == '-' || u == '.' || u == '/' || (u >= 9 && u <= 42 && u != 13);
}

} // namespace

TfrmTBNummer::TfrmTBNummer(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmTBNummer");
    setWindowTitle("Textbaustein einfügen");
    auto* v = new QVBoxLayout(this);
    lbSammlung = new QLabel(this);
    lbSammlung->setObjectName("lbSammlung");
    edNummer = new QLineEdit(this);
    edNummer->setObjectName("edNummer");
    edNummer->setMinimumWidth(260);
    // Key presses go to the line edit, not to the dialog, so the dialog has to filter them there
    // to see them first.
    edNummer->installEventFilter(this);
    lbHinweis = new QLabel("(mehrere Textbausteine durch \"+\"  verbinden)", this);
    lbHinweis->setObjectName("lbHinweis");
    v->addWidget(lbSammlung);
    v->addWidget(edNummer);
    v->addWidget(lbHinweis);
    auto* h = new QHBoxLayout;
    h->addStretch(1);
    btOK = new QPushButton("&OK", this);
    btOK->setObjectName("btOK");
    btOK->setDefault(true);
    btCancel = new QPushButton("Abbrechen", this);
    btCancel->setObjectName("btCancel");
    h->addWidget(btOK);
    h->addWidget(btCancel);
    v->addLayout(h);
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(edNummer, &QLineEdit::textChanged, this, [this] { btOK->setEnabled(!edNummer->text().isEmpty()); });
}

bool TfrmTBNummer::execute()
{
    // clear() emits textChanged only if there was text to remove, so the button is also disabled
    // explicitly for the first call. The collection number is read again on each call because the
    // store's selection may have changed since the last one.
    edNummer->clear();
    btOK->setEnabled(false);
    lbSammlung->setText("Bausteinsammlung Nr. " + QString::number(KVTextbausteine->ASammlungID));
    edNummer->setFocus();
    return ui::ExecDialog(*this) == QDialog::Accepted;
}

bool TfrmTBNummer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edNummer && event->type() == QEvent::KeyPress) {
        auto* e = static_cast<QKeyEvent*>(event);
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            accept();
            return true;
        }
        const QString text = e->text();
        // Keys such as the arrows carry no text and fall through to the line edit.
        if (text.size() == 1 && IsCodeSeparator(text[0])) {
            // insert() works at the cursor and replaces a selection, as typing would. Returning
            // true keeps the original character out of the field: typing "A1,B2" leaves "A1+B2".
            edNummer->insert("+");
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
