// Import dialog of the text modules.
#include "documents/textmodules/fDLGTBImport.h"

#include "documents/textmodules/KVTextbau.h"
#include "documents/textmodules/TBListe.h"
#include "platform/ui/dialogs/DialogHost.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Asks into which collection and area a module file is to be read and whether the own modules are
// deleted first; it neither reads the file nor deletes anything. TBDialogHeader, shared with the
// export dialog, creates the two labels as children of the given dialog and returns them through
// its reference parameters, leaving it to the caller to place them in a layout. The import
// constructor builds and connects the controls, and execute resets them from the store before each
// run. The answers stay in the public controls, where the caller reads them after a true result.
void TBDialogHeader(QDialog* dialog, const QString& heading, const QString& info, QLabel*& lbHeading,
                    QLabel*& lbInfo)
{
    dialog->setWindowTitle(" Textbausteinsammlung");
    lbHeading = new QLabel(heading, dialog);
    lbHeading->setObjectName("lbHeading");
    QFont bold = lbHeading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    lbHeading->setFont(bold);
    lbInfo = new QLabel(info, dialog);
    lbInfo->setObjectName("lbInfo");
    lbInfo->setWordWrap(true);
}

TfrmDLGTBImport::TfrmDLGTBImport(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmDLGTBImport");
    TBDialogHeader(this, "Textbausteine importieren",
                   "Alle in der ausgewählten Datei enthaltenen Bausteine werden eingelesen und in die eigene "
                   "Bausteinsammlung übernommen. Vorhandene Bausteine mit gleichen Kürzeln werden aktualisiert und "
                   "durch die Version aus der Datei ersetzt.",
                   lbHeading, lbInfo);
    // Empty until execute writes the file name into it.
    lbDatei = new QLabel(this);
    lbDatei->setObjectName("lbDatei");

    auto* group = new QGroupBox(" Einfügen in: ", this);
    group->setObjectName("gbEinfuegen");
    eBausteinsammlungID = new QLineEdit(group);
    eBausteinsammlungID->setObjectName("eBausteinsammlungID");
    eBausteinsammlungID->setMaximumWidth(80);
    lbFachbereich = new QLabel(group);
    lbFachbereich->setObjectName("lbFachbereich");
    cbFachbereich = new QComboBox(group);
    cbFachbereich->setObjectName("cbFachbereich");
    cbFachbereich->setEditable(true);
    cbFachbereich->setInsertPolicy(QComboBox::NoInsert);
    cbFachbereich->setMinimumWidth(260);
    // Has to follow setEditable(true), since a combo box that is not editable has no line edit to
    // pass on.
    TBLimitAreaEdit(cbFachbereich->lineEdit());
    cbFachbereich->setToolTip("Die Bausteine werden genau dem angegebenen Fachbereich zugeordnet, unabhängig von den "
                              "Angaben in der Datei");
    auto* form = new QFormLayout(group);
    form->addRow("Bausteinsammlung Nr.", eBausteinsammlungID);
    form->addRow(lbFachbereich, cbFachbereich);

    cbDeleteEigeneBausteine = new QCheckBox(" Alle eigenen Bausteine vorher löschen", this);
    cbDeleteEigeneBausteine->setObjectName("cbDeleteEigeneBausteine");
    btnOK = new QPushButton("Weiter", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton("Abbrechen", this);
    btnCancel->setObjectName("btnCancel");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbHeading);
    layout->addWidget(lbInfo);
    layout->addWidget(lbDatei);
    layout->addWidget(group);
    layout->addWidget(cbDeleteEigeneBausteine);
    layout->addStretch(1);
    layout->addLayout(buttons);
    resize(480, 330);

    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TfrmDLGTBImport::execute(const QString& AFile)
{
    lbDatei->setText("aus Datei: " + QFileInfo(AFile).fileName());
    const std::int32_t current = KVTextbausteine->ASammlungID;
    // Numbers below 2 are shown as 1: a current collection of 0 gives "1", while 4 gives "4".
    eBausteinsammlungID->setText(current < 2 ? QString("1") : QString::number(current));
    // For this file type the number starts out empty, so this must come after the line that fills
    // it. The upper-case comparison accepts the suffix in any spelling, such as ".KvTbs".
    if (QFileInfo(AFile).suffix().toUpper() == "KVTBS")
        eBausteinsammlungID->clear();
    lbFachbereich->setText(KVTextbausteine->Gruppenbezeichnung);
    cbFachbereich->clear();
    // Index 0 stands for keeping the areas from the file. Nothing here translates it, so the
    // caller has to tell this text apart from a real area name.
    cbFachbereich->addItem("<Angaben aus Datei übernehmen>");
    cbFachbereich->addItems(KVTextbausteine->Bereiche);
    cbFachbereich->setCurrentIndex(0);
    // Cleared on every run so that a deletion chosen for one file does not carry over to the next.
    cbDeleteEigeneBausteine->setChecked(false);
    return ui::ExecDialog(*this) == QDialog::Accepted;
}
