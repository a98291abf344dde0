// The template chooser.
#include "documents/letters/window/fWPTextFormularsammlung.h"

#include "documents/letters/editor/KVWPT.h"
#include "documents/letters/window/fWPTextBriefkopf.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/system/ShellOpen.h"
#include "platform/ui/widgets/WidgetLook.h"
#include "platform/ui/widgets/Icons.h"
#include "platform/ui/wp/Formats.h"
#include "platform/ui/wp/editor/RichEdit.h"
#include "program/core/KVProg.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace {

// Lets the user pick a template from a tree and shows it beside the tree. The nodes carry a kind
// number and their real path in two data roles, and the current node drives the rest:
// tvFormuChange sets FileName and the OK button, then Preview loads the file. Directory and
// FileExtension must be set before execute, which returns the choice in FileName and the
// letterhead box in the shared flag Formularkopf. The enabled state of wpt doubles as a lock:
// while FillTree and ExpandFolder rebuild nodes it is off, and tvFormuChange ignores the selection
// changes this causes.
constexpr int kImageRole = Qt::UserRole;
constexpr int kPathRole = Qt::UserRole + 1;
const char* const kLeeresBlatt = "Leeres Blatt";

// A missing node gives -1, which matches no kind. A node without a stored number would read as 0
// and so pass for imgFolder, which is why nodes get theirs through SetImage.
int ImageOf(const QTreeWidgetItem* node)
{
    return node ? node->data(0, kImageRole).toInt() : -1;
}

QIcon NodeIcon(int image)
{
    switch (image) {
    case TfrmWPTextFormularsammlung::imgFolder:
        return ui::ThemeIcon("folder");
    case TfrmWPTextFormularsammlung::imgTemplate:
        return ui::ThemeIcon("x-office-document");
    default:
        return ui::ThemeIcon("document-new");
    }
}

// Sets number and icon together. The number is what the selection and expand handlers test; the
// icon is only for show.
void SetImage(QTreeWidgetItem* node, int image)
{
    node->setData(0, kImageRole, image);
    node->setIcon(0, NodeIcon(image));
}

} // namespace

TfrmWPTextFormularsammlung::TfrmWPTextFormularsammlung(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmWPTextFormularsammlung");
    tvFormu = new QTreeWidget(this);
    tvFormu->setObjectName("tvFormu");
    tvFormu->header()->hide();
    // Top-level folders thus have no expand arrow, and selecting one opens it instead, see the end
    // of tvFormuChange.
    tvFormu->setRootIsDecorated(false);
    tvFormu->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvFormu->setMouseTracking(true);   // hot tracking
    // A node chosen inside a closed folder must not open that folder on its
    // own: opening reads the folder anew and replaces the node.
    tvFormu->setAutoScroll(false);
    tvFormu->setContextMenuPolicy(Qt::CustomContextMenu);
    btLeeresBlatt = new QPushButton("&Leeres Blatt", this);
    btLeeresBlatt->setObjectName("btLeeresBlatt");
    btLeeresBlatt->setAutoDefault(false);
    wpt = new wp::RichEdit(this);
    wpt->setObjectName("wpt");
    wpt->setToolTip("Vorschau");
    wpt->SetReadOnly(true);
    wpt->SetZoomMode(wp::ZoomMode::PageWidth);
    AttachPaintHooks(*wpt);
    cbFormularkopf = new QCheckBox(" Eigenen Briefkopf einfügen", this);
    cbFormularkopf->setObjectName("cbFormularkopf");
    btBriefkopf = new QPushButton("...", this);
    btBriefkopf->setObjectName("btBriefkopf");
    btBriefkopf->setToolTip("Briefkopf bearbeiten");
    btBriefkopf->setAutoDefault(false);
    btBriefkopf->setMaximumWidth(40);
    btOK = new QPushButton("OK", this);
    btOK->setObjectName("btOK");
    btOK->setToolTip("Dokument anlegen");
    // The other buttons give up auto-default, so Enter still means OK when one of them has the
    // focus.
    btOK->setDefault(true);
    btCancel = new QPushButton("Abbrechen", this);
    btCancel->setObjectName("btCancel");
    btCancel->setAutoDefault(false);
    pmTree = new QMenu(this);
    pmTree->setObjectName("pmTree");
    QAction* folder = pmTree->addAction("Vorlagenordner öffnen");
    folder->setObjectName("pmVorlagenordner");

    auto* left = new QVBoxLayout;
    left->addWidget(tvFormu, 1);
    left->addWidget(btLeeresBlatt);
    auto* top = new QHBoxLayout;
    top->addLayout(left, 2);
    top->addWidget(wpt, 3);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(cbFormularkopf);
    bottom->addWidget(btBriefkopf);
    bottom->addStretch(1);
    bottom->addWidget(btOK);
    bottom->addWidget(btCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(bottom);
    resize(820, 560);

    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btLeeresBlatt, &QPushButton::clicked, this, [this] {
        // Bypasses the tree and the OK button, so an empty sheet can be chosen whatever node is
        // current.
        FileName = "Neu";
        accept();
    });
    // clicked is sent for the user's clicks but not for setChecked, so presetting the box in
    // DLGFormularAuswahl starts no preview before the tree is filled.
    connect(cbFormularkopf, &QCheckBox::clicked, this, [this] { Preview(); });
    connect(btBriefkopf, &QPushButton::clicked, this, &TfrmWPTextFormularsammlung::btBriefkopfClick);
    connect(folder, &QAction::triggered, this, &TfrmWPTextFormularsammlung::VorlagenordnerOeffnenClick);
    connect(tvFormu, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmTree->popup(tvFormu->viewport()->mapToGlobal(at)); });
    connect(tvFormu, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* node, QTreeWidgetItem*) { tvFormuChange(node); });
    connect(tvFormu, &QTreeWidget::itemExpanded, this, &TfrmWPTextFormularsammlung::ExpandFolder);
    connect(tvFormu, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) {
        // A double-click on a folder does not close the chooser, because selecting the folder has
        // already disabled OK.
        if (btOK->isEnabled())
            accept();
    });
}

bool TfrmWPTextFormularsammlung::execute()
{
    btOK->setEnabled(false);
    setWindowTitle(" Vorlagensammlung");
    // Must be read before the first node is selected: the selection runs Preview at once, and
    // Preview inserts this text.
    FBriefkopf = ReadStandardkopf();
    FillTree();
    // Selecting the first node starts the chain: a template gets its preview and enables OK, while
    // a folder is opened.
    if (tvFormu->topLevelItemCount() > 0)
        tvFormu->setCurrentItem(tvFormu->topLevelItem(0));
    tvFormu->setFocus();
    const int result = ui::ExecDialog(*this);
    if (result != QDialog::Accepted) {
        // Browsing has already filled FileName, so a cancelled chooser would otherwise still name
        // the last template looked at.
        FileName.clear();
        return false;
    }
    // Taken once more here, because the choice of an empty sheet can end the dialog without a
    // Preview that set the flag.
    Formularkopf = cbFormularkopf->isChecked();
    return true;
}

// Automatic scrolling is off, so the tree is moved to its first node by hand once the window is
// being shown.
void TfrmWPTextFormularsammlung::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (tvFormu->topLevelItemCount() > 0)
        tvFormu->scrollToItem(tvFormu->topLevelItem(0));
}

// A null parent makes a top-level node. The path is stored with the node and is what ExpandFolder
// later reads the folder from.
QTreeWidgetItem* TfrmWPTextFormularsammlung::AddFolder(QTreeWidgetItem* parent, const QString& name,
                                                       const QString& path)
{
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvFormu);
    node->setText(0, name);
    node->setData(0, kPathRole, path);
    SetImage(node, imgFolder);
    // A placeholder child, so the folder can be opened.
    auto* empty = new QTreeWidgetItem(node);
    empty->setText(0, kLeeresBlatt);
    SetImage(empty, imgEmpty);
    return node;
}

QTreeWidgetItem* TfrmWPTextFormularsammlung::AddTemplate(QTreeWidgetItem* parent, const QString& file)
{
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvFormu);
    const QString name = QFileInfo(file).fileName();
    // "Mahnung.2.pmv" is shown as "Mahnung".
    node->setText(0, name.left(name.indexOf('.')));
    // The node keeps its real file: a name with a dot before the extension
    // is shown cut at the first dot but still opens its own file.
    node->setData(0, kPathRole, file);
    SetImage(node, imgTemplate);
    return node;
}

// Reads one level only, templates first and then folders; deeper levels follow in ExpandFolder.
void TfrmWPTextFormularsammlung::FillTree()
{
    // Clearing the tree changes the current node, and with the lock set tvFormuChange does not
    // react to nodes that are going away.
    wpt->setEnabled(false);
    tvFormu->clear();
    const QDir dir(Directory);
    const QStringList pattern{"*." + FileExtension};
    for (const QString& f : dir.entryList(pattern, QDir::Files, QDir::Name | QDir::IgnoreCase))
        AddTemplate(nullptr, dir.filePath(f));
    for (const QString& d : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
        const QString upper = d.toUpper();
        // The two names are skipped in any spelling of upper and lower case, and at this top level
        // only.
        if (upper == "ANPASSEN" || upper == "BILDER")
            continue;
        AddFolder(nullptr, d, dir.filePath(d));
    }
    wpt->setEnabled(true);
}

// Runs whenever a folder opens, so files added since the last opening appear. Inside a folder the
// subfolders come before the templates, the reverse of the top level.
void TfrmWPTextFormularsammlung::ExpandFolder(QTreeWidgetItem* node)
{
    if (ImageOf(node) != imgFolder)
        return;
    tvFormu->setUpdatesEnabled(false);
    const bool wasEnabled = wpt->isEnabled();
    wpt->setEnabled(false);   // deleting children moves the selection
    // Removes the placeholder or the nodes of an earlier opening. Pointers to the former children
    // are invalid from here on.
    qDeleteAll(node->takeChildren());
    const QDir dir(node->data(0, kPathRole).toString());
    for (const QString& d : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase))
        AddFolder(node, d, dir.filePath(d));
    for (const QString& f : dir.entryList({"*." + FileExtension}, QDir::Files, QDir::Name | QDir::IgnoreCase))
        AddTemplate(node, dir.filePath(f));
    // The former state is put back instead of plain true, so a lock set further out stays in
    // force.
    wpt->setEnabled(wasEnabled);
    tvFormu->setUpdatesEnabled(true);
}

// Returns the path saved when the node was made. A placeholder has none and gives an empty string,
// as does a null node.
QString TfrmWPTextFormularsammlung::NodePath(QTreeWidgetItem* node) const
{
    return node ? node->data(0, kPathRole).toString() : QString();
}

// Turns the current node into the dialog's state. A folder disables OK and hides the preview,
// while FileName keeps its last value.
void TfrmWPTextFormularsammlung::tvFormuChange(QTreeWidgetItem* node)
{
    if (!wpt->isEnabled() || !node)
        return;
    if (ImageOf(node) == imgTemplate) {
        btOK->setEnabled(true);
        FileName = NodePath(node);
        Preview();
    } else {
        btOK->setEnabled(false);
        wpt->hide();
    }
    // Compared by the shown text and after the branches above, so this result overrides theirs.
    if (node->text(0) == kLeeresBlatt) {
        btOK->setEnabled(true);
        FileName = "Neu";
    }
    // Opening the folder sends itemExpanded, which makes ExpandFolder fill it.
    if (ImageOf(node) == imgFolder && !node->isExpanded())
        node->setExpanded(true);
}

void TfrmWPTextFormularsammlung::Preview()
{
    // The old page is emptied first, so that no return below leaves the previous template in the
    // view.
    wpt->SetDocument(wp::Document());
    if (FileName.isEmpty() || !QFileInfo(FileName).isFile()) {
        wpt->hide();
        return;
    }
    wp::Document doc;
    try {
        doc = wp::LoadFile(FileName);
    } catch (const wp::FileRefusedError& e) {
        // A file someone left in the shared forms folder that is past the
        // bound for templates: said by name, not merely left unshown.
        wpt->hide();
        ui::ShowPlainMessage(QString::fromUtf8(e.what()), this);
        return;
    } catch (const std::exception&) {
        wpt->hide();
        return;
    }
    // The shared flag follows the box with each template loaded here, so it keeps that state even
    // if the chooser is cancelled afterwards.
    Formularkopf = cbFormularkopf->isChecked();
    // The letterhead goes into the loaded copy, and the template file stays as it is.
    if (cbFormularkopf->isChecked())
        InsertBriefkopf(doc, FBriefkopf);
    wpt->SetDocument(std::move(doc));
    wpt->SetLastFileName(FileName);   // pictures named by the template lie beside it
    wpt->show();
    wpt->setToolTip("Vorschau: " + QFileInfo(FileName).fileName());
}

void TfrmWPTextFormularsammlung::btBriefkopfClick()
{
    DLGBriefkopf(this);
    // Read again whatever the editor answered, so the preview shows what is really stored.
    FBriefkopf = ReadStandardkopf();
    Preview();
}

// Opens the program's template folder, not Directory, and only once CheckPWAdmin has agreed.
void TfrmWPTextFormularsammlung::VorlagenordnerOeffnenClick()
{
    if (!KVProg->CheckPWAdmin())
        return;
    ui::ShellOpen(KVProg->TemplateDir());
}

// The inner block destroys the chooser before the repaint. The letterhead choice comes back
// through the shared flag, and only the file name is returned.
QString DLGFormularAuswahl(QWidget* owner, const QString& folder)
{
    QString chosen;
    {
        TfrmWPTextFormularsammlung chooser(owner);
        chooser.Directory = folder;
        chooser.FileExtension = "pmv";
        chooser.cbFormularkopf->setChecked(Formularkopf);
        if (chooser.execute())
            chosen = chooser.FileName;
    }
    // The caller loads and merges the template next, which takes a moment:
    // the window under the closed chooser is painted first.
    ui::RepaintUnderClosedDialog(owner);
    return chosen;
}
