// File password prompt.
#include "app/program/fKVPasswordGetSQLite.h"

#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/widgets/WidgetLook.h"

#include <QApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Asks for the password of a single file and returns the typed text or a cancel marker. The
// constructor builds the fixed widgets, while execute() receives the program and file name from
// its caller and needs no global program object.
TfrmKVPasswordGetSQLite::TfrmKVPasswordGetSQLite(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmKVPasswordGetSQLite");
    // Holds until execute() replaces it with the program name.
    setWindowTitle("Bitte Kennwort eingeben");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* title = new QLabel("Dateikennwort", this);
    title->setObjectName("lbTitel");
    ui::SetBold(title);
    auto* info = new QLabel("Bitte geben Sie zum Öffnen der Datei das \"Dateikennwort\" ein, das beim "
                            "Speichern der Datei vergeben wurde.",
                            this);
    info->setObjectName("lbInfo");
    info->setWordWrap(true);
    auto* frame = new QGroupBox(" Datei öffnen ", this);
    frame->setObjectName("gbDatei");
    lbFileName = new QLabel(frame);
    lbFileName->setObjectName("lbFileName");
    edPassword = new QLineEdit(frame);
    edPassword->setObjectName("edPassword");
    edPassword->setEchoMode(QLineEdit::Password);
    auto* inner = new QVBoxLayout(frame);
    inner->addWidget(lbFileName);
    inner->addWidget(edPassword);

    auto* next = new QPushButton("Weiter", this);
    next->setObjectName("btWeiter");
    next->setDefault(true);
    connect(next, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = new QPushButton("Abbrechen", this);
    cancel->setObjectName("btAbbrechen");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Created without a parent; addLayout() below passes it to the dialog's layout, which owns it
    // from then on.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(next);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(info);
    layout->addWidget(frame);
    layout->addLayout(buttons);
    setMinimumWidth(380);
}

// A cancel returns the text "***Cancel***", so the caller can tell it from "Weiter" with an empty
// field, which returns an empty string.
QString TfrmKVPasswordGetSQLite::execute(const QString& programName, const QString& fileName)
{
    FProgramName = programName;
    FFileName = fileName;
    setWindowTitle(programName);
    // Shows just the last part of the path, "Daten/Buch.db" as "Buch.db"; FFileName keeps the
    // whole path.
    lbFileName->setText(QFileInfo(fileName).fileName());
    edPassword->setFocus();
    // Has to come before ExecDialog(), which returns only with the user's answer.
    ui::CentreOver(this, QApplication::activeWindow());
    return ui::ExecDialog(*this) == QDialog::Accepted ? edPassword->text() : QString("***Cancel***");
}
