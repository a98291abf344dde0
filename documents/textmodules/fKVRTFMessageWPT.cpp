// The formatted help window.
#include "documents/textmodules/fKVRTFMessageWPT.h"

#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/system/Resources.h"
#include "platform/ui/wp/Output.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

// Shows a built-in help document in a read-only word-processor control and can print it.
// ShowRTFMessage is the usual way in: it creates the window, lets Load fill it and then runs it
// modally. The document lives in WPRichText1, where Load puts it, the print button reads it at the
// time of the click, and done empties it on closing.
TfrmKVRTFMessageWPT::TfrmKVRTFMessageWPT(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmKVRTFMessageWPT");
    setWindowTitle(" Hinweis");
    resize(760, 640);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 4);
    WPRichText1 = new wp::RichEdit(this);
    WPRichText1->setObjectName("WPRichText1");
    wp::ViewOptions view = WPRichText1->View();
    view.showInsertPoints = false;
    WPRichText1->SetView(view);
    v->addWidget(WPRichText1, 1);
    auto* h = new QHBoxLayout;
    h->setContentsMargins(6, 0, 6, 0);
    btDrucken = new QPushButton("Hilfethema drucken", this);
    btDrucken->setObjectName("btDrucken");
    btSchliessen = new QPushButton("Schließen", this);
    btSchliessen->setObjectName("btSchliessen");
    h->addWidget(btDrucken);
    h->addStretch(1);
    h->addWidget(btSchliessen);
    v->addLayout(h);
    connect(btSchliessen, &QPushButton::clicked, this, &QDialog::reject);
    connect(btDrucken, &QPushButton::clicked, this, [this] {
        wp::PrintOptions options;
        options.title = windowTitle();
        options.showDialog = true;
        wp::PrintDocuments({&WPRichText1->Doc()}, options, {}, this);
    });
}

TfrmKVRTFMessageWPT::~TfrmKVRTFMessageWPT() = default;

void TfrmKVRTFMessageWPT::Load(const QString& resourceName, const QString& title)
{
    // The program object may not exist, in which case the caption starts with " - ".
    const QString program = KVProg ? KVProg->PName : QString();
    setWindowTitle(program + " - " + (title.isEmpty() ? QString(" Hinweis") : title));
    // Empties the control first, so nothing of an earlier document remains if the window is loaded
    // again.
    WPRichText1->SetDocument({});
    WPRichText1->LoadFromText(ui::LoadResource("DBDATA", resourceName), "WPTOOLS");
    WPRichText1->SetReadOnly(true);
    // Loading must not count as an edit by the user.
    WPRichText1->SetModified(false);
    WPRichText1->Reformat();
    WPRichText1->setFocus();
}

void TfrmKVRTFMessageWPT::done(int r)
{
    // Accepting and rejecting both end in done, so the document is released whichever way the
    // window closes.
    WPRichText1->SetDocument({});
    QDialog::done(r);
}

void ShowRTFMessage(const QString& resourceName, const QString& title)
{
    // Load throws before the window is shown, so a missing document leads straight to the message
    // and no empty window appears.
    try {
        TfrmKVRTFMessageWPT window(nullptr);
        window.Load(resourceName, title);
        ui::ExecDialog(window);
    } catch (const std::exception& e) {
        ShowMessageBox(nullptr, "Hilfe", UserErrorText(e), "E");
    }
}
