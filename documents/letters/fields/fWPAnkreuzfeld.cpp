// The checkbox-field tool window, and closing all field windows.
#include "documents/letters/fields/fWPAnkreuzfeld.h"

#include "documents/forms/FormTools.h"
#include "documents/letters/editor/KVWPT.h"
#include "documents/letters/fields/fWPDatenfeld.h"
#include "documents/letters/fields/fWPFormularfeld.h"
#include "documents/letters/editor/WPTDialogParts.h"
#include "platform/ui/wp/editor/RichEdit.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Inserts checkbox objects into an editor from a small window that stays open beside the text.
// ShowWPAnkreuzfeld creates or reuses the one window in frmWPAnkreuzfeld and binds it to an
// editor, and each click on the insert button then works on that editor. Closing runs through
// done, which empties the global reference before Qt deletes the window. CloseFieldDialogs closes
// this window and its two sister windows.
TfrmWPAnkreuzfeld::TfrmWPAnkreuzfeld(QWidget* owner) : QDialog(owner, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("TfrmWPAnkreuzfeld"));
    setWindowTitle(QStringLiteral(" Ankreuzfeld einfügen"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    auto* grid = new QGridLayout(this);
    grid->setSizeConstraint(QLayout::SetMinimumSize);
    cbSymbol = new QComboBox(this);
    cbSymbol->setObjectName(QStringLiteral("cbSymbol"));
    for (const TAnkreuzSymbol& s : AnkreuzSymbole())
        cbSymbol->addItem(s.caption);
    cbSymbol->setCurrentIndex(1);
    eFeldname = new QLineEdit(this);
    eFeldname->setObjectName(QStringLiteral("eFeldname"));
    grid->addWidget(new QLabel(QStringLiteral("Symbol"), this), 0, 0);
    grid->addWidget(cbSymbol, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Feldname *"), this), 1, 0);
    grid->addWidget(eFeldname, 1, 1);
    auto* info = new QLabel(QString::fromUtf8(
                                "Ankreuzfelder können im Text durch Anklicken mit der Maus umgeschaltet werden.\n\n"
                                "Ein Feldname ist nur erforderlich, falls das Feld für Auswertungen verwendet wird. "
                                "Die Größe des Feldes wird durch die gewählte Schriftgröße festgelegt."),
                            this);
    info->setWordWrap(true);
    info->setMinimumWidth(300);
    grid->addWidget(info, 2, 0, 1, 2);
    const TWPTToolButtons tool = AddToolButtons(this, grid, 3);
    btnEinfuegen = tool.btnEinfuegen;
    btnSchliessen = tool.btnSchliessen;
    connect(btnEinfuegen, &QPushButton::clicked, this, &TfrmWPAnkreuzfeld::btnEinfuegenClick);
}

// The window is deleted on close, possibly only when the event loop runs again. Emptying the
// reference first makes the next ShowWPAnkreuzfeld create a new window instead of reusing this
// one.
void TfrmWPAnkreuzfeld::done(int result)
{
    if (frmWPAnkreuzfeld == this)
        frmWPAnkreuzfeld = nullptr;
    QDialog::done(result);
}

void TfrmWPAnkreuzfeld::btnEinfuegenClick()
{
    // aWPT is a QPointer and becomes null when the editor is destroyed, which can happen while
    // this window is open.
    if (!aWPT || aWPT->Core().ReadOnly())
        return;
    const int index = cbSymbol->currentIndex();
    // The index is -1 when nothing is selected. The check also protects the list access below.
    if (index < 0 || index >= static_cast<int>(AnkreuzSymbole().size()))
        return;
    // The combo box was filled from this list in the same order, so its index selects the matching
    // symbol.
    const TAnkreuzSymbol& symbol = AnkreuzSymbole()[index];
    const QString name = eFeldname->text().trimmed();
    // The check box keeps a separator of its own before the field name.
    QString source = index == 0 ? QStringLiteral("_Check#") : symbol.source;
    // With the field name "ja", the first symbol gives "_Check##ja"; without a name it stays
    // "_Check#".
    if (!name.isEmpty())
        source += QLatin1Char('#') + name;
    // Returns the focus to the text so that typing can go on there, while this window remains
    // open.
    aWPT->setFocus();
    if (aWPT->Core().InsertTextObject(symbol.name, QStringLiteral("false"), source))
        aWPT->SetModified(true);
    aWPT->Reformat();
}

TfrmWPAnkreuzfeld* ShowWPAnkreuzfeld(QWidget* owner, wp::RichEdit* editor)
{
    // The owner counts only when a window is created; an open one keeps its first owner.
    if (!frmWPAnkreuzfeld)
        frmWPAnkreuzfeld = new TfrmWPAnkreuzfeld(owner);
    TfrmWPAnkreuzfeld* f = frmWPAnkreuzfeld;
    // Bound on each call, so an open window switches to the editor it was last called for.
    f->aWPT = editor;
    ShowInFront(f);
    return f;
}

void CloseFieldDialogs()
{
    // The list holds plain pointers copied before the loop, so it is unaffected when done empties
    // the global references during close.
    for (QDialog* d : std::initializer_list<QDialog*>{frmWPDatenfeld, frmWPFormularfeld, frmWPAnkreuzfeld})
        if (d)
            d->close();
}
