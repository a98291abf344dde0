// Main window.
#include "app/fmain.h"

#include "app/KVProg.h"

#include <QCloseEvent>
#include <QLabel>

TfrmMain::TfrmMain(QWidget* owner) : QMainWindow(owner)
{
    setObjectName("frmMain");
    auto* start = new QLabel(this);
    start->setObjectName("tbsStart");
    start->setAlignment(Qt::AlignCenter);
    setCentralWidget(start);
    resize(1000, 700);
    FormCreate();
}

void TfrmMain::FormCreate()
{
    LoadWindowPlacement(this, KVProg->RegKeyUser + "\\Ansicht");
    KVProg->FDataBase.clear();
    setWindowTitle("Adressbuch - [Adressbuch auswählen]");
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    SaveWindowPlacement(this, KVProg->RegKeyUser + "\\Ansicht");
    event->accept();
}
