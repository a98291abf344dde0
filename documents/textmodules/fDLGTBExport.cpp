// Export dialog of the text modules.
#include "documents/textmodules/fDLGTBExport.h"

#include "documents/textmodules/KVTextbau.h"
#include "documents/textmodules/fDLGTBImport.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/FileChooser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Collects which text modules to export and where to write them, without writing anything itself.
// The constructor builds the controls once; execute refills the lists from the global store, runs
// the dialog modally and copies the choices into the public result fields. In between, btSaveClick
// opens the file chooser and accepts the dialog when a file was picked, so a true result from
// execute implies a target in ExportFile. This static folder is shared by all instances and
// carries the last chosen directory into the next save dialog.
QString TfrmDLGTBExport::NextFolder;

TfrmDLGTBExport::TfrmDLGTBExport(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmDLGTBExport");
    // Creates both header labels and assigns them to the members by reference, so it has to run
    // before the layout below uses them.
    TBDialogHeader(this, "Textbausteine exportieren",
                   "Die ausgewählten Bausteine werden in eine eigene Datei geschrieben. Die Programme von Vantu "
                   "Software lesen solche Dateien über ihre Importfunktion ein. So lassen sich Bausteinsammlungen "
                   "zwischen Benutzern austauschen, indem die Datei weitergegeben wird.",
                   lbHeading, lbInfo);

    auto* group = new QGroupBox(" Bausteine auswählen ", this);
    group->setObjectName("gbAuswahl");
    cbSammlung = new QComboBox(group);
    cbSammlung->setObjectName("cbSammlung");
    // Stays without text here; execute fills it with the area designation held by the store.
    lbFachbereich = new QLabel(group);
    lbFachbereich->setObjectName("lbFachbereich");
    cbFachbereich = new QComboBox(group);
    cbFachbereich->setObjectName("cbFachbereich");
    cbFachbereich->setEditable(true);
    // An area may be typed freely, but typed text does not become a list entry.
    cbFachbereich->setInsertPolicy(QComboBox::NoInsert);
    cbFachbereich->setMinimumWidth(240);
    cbWertung = new QComboBox(group);
    cbWertung->setObjectName("cbWertung");
    // This entry takes index 0, so the index of every following entry equals its rating: "4" sits
    // at index 4. execute relies on this when it reads the index as the rating.
    cbWertung->addItem("<alle>");
    for (int i = 1; i <= 9; ++i)
        cbWertung->addItem(QString::number(i));
    cbNurMarkierte = new QCheckBox("  Nur markierte Bausteine (gelber Stern)", group);
    cbNurMarkierte->setObjectName("cbNurMarkierte");
    imgStern = new QLabel(QString(QChar(0x2605)), group);
    imgStern->setObjectName("imgStern");
    imgStern->setStyleSheet("color: #e6b800; font-size: 16pt;");
    imgStern->setVisible(false);
    auto* mark = new QHBoxLayout;
    mark->addWidget(cbNurMarkierte);
    mark->addWidget(imgStern);
    mark->addStretch(1);
    auto* form = new QFormLayout(group);
    form->addRow("Bausteinsammlung", cbSammlung);
    form->addRow(lbFachbereich, cbFachbereich);
    form->addRow("Wertung", cbWertung);
    form->addRow(mark);

    btSave = new QPushButton(" Speichern", this);
    btSave->setObjectName("btSave");
    btSave->setDefault(true);
    btnCancel = new QPushButton("Abbrechen", this);
    btnCancel->setObjectName("btnCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btSave);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbHeading);
    layout->addWidget(lbInfo);
    layout->addWidget(group);
    layout->addStretch(1);
    layout->addLayout(buttons);
    resize(480, 360);

    connect(cbNurMarkierte, &QCheckBox::toggled, imgStern, &QWidget::setVisible);
    // Not wired straight to accept, because the dialog must stay open when the file chooser is
    // cancelled.
    connect(btSave, &QPushButton::clicked, this, &TfrmDLGTBExport::btSaveClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString TfrmDLGTBExport::ProposedFileName(std::int32_t sammlung)
{
    // Collection 3 gives "KVX_Textbausteine-3.kvtbs"; 0 or a negative number gives the name
    // without a number.
    return sammlung <= 0 ? QString("KVX_Textbausteine.kvtbs")
                         : "KVX_Textbausteine-" + QString::number(sammlung) + ".kvtbs";
}

std::int32_t TfrmDLGTBExport::ChosenSammlung() const
{
    // toInt yields 0 for text that is not a number, which is how the "<alle>" entry turns into 0.
    return cbSammlung->currentText().toInt();   // 0 for "<alle>"
}

bool TfrmDLGTBExport::execute(const QString& AFachbereich)
{
    const TKVTextbausteine& store = *KVTextbausteine;
    // A copy, so that adding "1" below does not change the store's own list.
    QStringList sammlungen = store.Sammlungen;
    // Collection 1 can be chosen even when the store does not list it.
    if (!sammlungen.contains("1"))
        sammlungen.prepend("1");
    cbSammlung->clear();
    cbSammlung->addItem("<alle>");
    cbSammlung->addItems(sammlungen);
    const int current = cbSammlung->findText(QString::number(store.ASammlungID));
    // findText gives -1 for an unknown collection, which falls back to "<alle>" at index 0. With
    // "1" and "3" in the list, a current collection of 3 selects index 2.
    cbSammlung->setCurrentIndex(current > 0 ? current : 0);
    lbFachbereich->setText(store.Gruppenbezeichnung);
    cbFachbereich->clear();
    cbFachbereich->addItem("<alle>");
    cbFachbereich->addItems(store.Bereiche);
    const int area = AFachbereich.isEmpty() ? -1 : cbFachbereich->findText(AFachbereich);
    // An empty or unknown area selects "<alle>"; an unknown name is not put into the edit field.
    cbFachbereich->setCurrentIndex(area > 0 ? area : 0);
    cbWertung->setCurrentIndex(0);
    cbFachbereich->setFocus();
    // After a cancel the result fields are not a valid selection: btSaveClick may already have set
    // SammlungID, and the others keep their earlier values. Callers must read them after true
    // only.
    if (ui::ExecDialog(*this) != QDialog::Accepted)
        return false;
    SammlungID = ChosenSammlung();
    // The text may have been typed, so it need not match an area of the store.
    Fachbereich = cbFachbereich->currentText().trimmed();
    Wertungsstufe = cbWertung->currentIndex();
    NurMarkierte = cbNurMarkierte->isChecked();
    return true;
}

void TfrmDLGTBExport::btSaveClick()
{
    // Read before the chooser opens because the proposed file name depends on it.
    SammlungID = ChosenSammlung();
    ui::FileChooserOptions options;
    options.title = "Textbausteindatei speichern unter...";
    options.fileName = ProposedFileName(SammlungID);
    options.folder = NextFolder;
    options.defaultSuffix = "tbs";
    options.filter = "KVX Textbausteindatei|*.kvtbs|Textbausteindatei|*.tbs|Exceldatei|*.xls|CSV-Datei|*.csv|"
                     "DBF-Datei|*.dbf|SQLite-Datei|*.db";
    options.overwritePrompt = true;
    const QString file = ui::ChooseSaveFile(this, options);
    // An empty name means no file was chosen; returning without accept leaves the dialog open with
    // its settings.
    if (file.isEmpty())
        return;
    ExportFile = file;
    NextFolder = QFileInfo(file).absolutePath();
    // Ends the modal run in execute, which then reads the remaining choices from the controls.
    accept();
}
