// Database management form: backup, restore, repair, delete, password and
// folders of the address books.
#include "program/dialogs/fKVDBBackup.h"

#include "engine/components/Database.h"
#include "engine/components/Engine.h"
#include "engine/components/Query.h"
#include "engine/components/Session.h"
#include "platform/rtl/StringList.h"
#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/FileChooser.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/system/FolderFiles.h"
#include "platform/ui/system/ShellOpen.h"
#include "platform/ui/system/Sound.h"
#include "platform/ui/system/SystemError.h"
#include "program/core/EngineMessages.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/core/KVSystem.h"
#include "program/core/KVText.h"
#include "program/core/Progini.h"
#include "program/core/fKVPasswordSet.h"
#include "program/data/Data.h"
#include "program/data/KVQuery.h"
#include "program/dialogs/KVBackupZIP.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <initializer_list>

namespace {

// Runs the tabbed dialog that backs up, restores, repairs, deletes and password-protects address
// books and chooses the data and backup folders. The constructor builds the pages; execute
// prepares them, switches the shared engine off, shows the dialog, switches the engine on again
// and then stores the choices. A book is a folder below KVProg->DataDir(), so the page labels and
// the list of books are derived from that folder. Backup and restore share mCancel, which the
// cancel button sets, and ShowProgress, which locks the buttons while they run.
QPushButton* MakeBackupButton(QWidget* parent, const QString& text, const char* name, const QString& hint = {})
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    if (!hint.isEmpty())
        button->setToolTip(hint);
    return button;
}

QLabel* MakeBackupLabel(QWidget* parent, const QString& text, const char* name)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

QProgressBar* MakeBackupBar(QWidget* parent, const char* name)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(name);
    // The range is a percentage for the file bars and the total bars alike. A bar starts hidden,
    // and ShowProgress shows it only while a backup or restore runs.
    bar->setRange(0, 100);
    bar->setVisible(false);
    return bar;
}

// The data folder and the book's folder below it.
QString BackupBookDir(const QString& book)
{
    // Plain concatenation, so the data folder has to end with a separator already: "/daten/" and
    // "Privat" give "/daten/Privat". An empty book name gives the data folder itself, which a
    // caller that deletes must rule out first.
    return KVProg->DataDir() + book;
}

void BackupOpenFolder(const QString& folder)
{
    ui::ShellOpen(folder);
}

// Removes what the book folder `entry` of the data folder `data` holds
// (open as `book`; `folder` its path for the message), never following a
// link below it, and then its name: the folder, or, where the name is a
// link of the user's own, the link. The folder such a link points to stays,
// emptied: the user made it outside the data folder, where the program
// works in nothing. Returns why something stayed, in German, or nothing.
QString BackupDeleteBookContents(int data, const QByteArray& entry, int book, const QString& folder)
{
    QString stayed;
    int error = 0;
    // The contents go first, because AT_REMOVEDIR works like rmdir and refuses a folder that is
    // not empty. When emptying fails, the block is skipped, and stayed and error keep what the
    // call reported.
    if (ui::RemoveFolderContents(book, &stayed, &error)) {
        struct stat named {}, own {};
        // AT_SYMLINK_NOFOLLOW describes the name itself and not what it points to; without it a
        // linked book would look like a plain folder and the link test below could not match.
        const bool present = ::fstatat(data, entry.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0;
        if (present && S_ISLNK(named.st_mode)) {
            if (::unlinkat(data, entry.constData(), 0) == 0)
                return {};
        } else if (present && ::fstat(book, &own) == 0 && own.st_dev == named.st_dev && own.st_ino == named.st_ino) {
            // Device and inode match the folder that was opened and emptied, so the name still
            // stands for that very folder. Had another folder taken its place, say inode 812
            // instead of 500, the name would be left alone.
            if (::unlinkat(data, entry.constData(), AT_REMOVEDIR) == 0)
                return {};
        } else {
            // The name is gone or now stands for something else. Both cases are reported as
            // ENOENT, so that the shared error handling below has a fitting code.
            errno = ENOENT;
        }
        // The contents are gone and only the name is left, so the message must speak of the folder
        // and not of an item inside it. An empty stayed selects that text.
        stayed.clear();
        // Copied before the message is built, since the calls made there may change errno.
        error = errno;
    }
    // Names are escaped because the text ends up in an HTML message box, where a folder called
    // "A&B" or "<alt>" would be read as markup. The two-argument form of arg() fills both places
    // in one pass, so a "%2" inside the folder name stays as it is.
    QString text = stayed.isEmpty()
                       ? QString::fromUtf8("Der Ordner „%1“ kann nicht gelöscht werden.")
                             .arg(QDir::toNativeSeparators(folder).toHtmlEscaped())
                       : QString::fromUtf8("Im Ordner „%1“ kann „%2“ nicht gelöscht werden.")
                             .arg(QDir::toNativeSeparators(folder).toHtmlEscaped(),
                                  QDir::toNativeSeparators(stayed).toHtmlEscaped());
    const QString cause = ui::SystemErrorCause(error);
    if (!cause.isEmpty())
        text += " " + cause;
    // Both codes mean that the item is in use, so this plain hint is added to whatever general
    // cause was found.
    if (error == EBUSY || error == ETXTBSY)
        text += QString::fromUtf8(" Die Datei wird gerade verwendet.");
    return text;
}

} // namespace

TfrmKVDBBackup::TfrmKVDBBackup(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmKVDBBackup");
    setWindowTitle(" Datensicherung");
    // BuildPages comes first because it creates pgc, which BuildFolderPage and the layout below
    // need. The signals are connected only after all tabs exist, so the first tab becoming current
    // does not reach the page-change handler.
    BuildPages();
    BuildFolderPage();

    btAbbrechen = MakeBackupButton(this, "Abbrechen", "btAbbrechen");
    btAbbrechen->setVisible(false);
    btSchliessen = MakeBackupButton(this, "Schließen", "btSchliessen");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btAbbrechen);
    buttons->addWidget(btSchliessen);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pgc, 1);
    layout->addLayout(buttons);
    resize(560, 400);

    // Cancelling only raises a flag and leaves the dialog open. The progress handler of a backup
    // or restore is given mCancel, which is how the request reaches the running job.
    connect(btAbbrechen, &QPushButton::clicked, this, [this] { mCancel = true; });
    connect(btSchliessen, &QPushButton::clicked, this, &QDialog::accept);
    connect(btSichern, &QPushButton::clicked, this, &TfrmKVDBBackup::btSichernClick);
    connect(btWiederherstellen, &QPushButton::clicked, this, &TfrmKVDBBackup::btWiederherstellenClick);
    connect(btReparieren, &QPushButton::clicked, this, &TfrmKVDBBackup::btReparierenClick);
    connect(btLoeschen, &QPushButton::clicked, this, &TfrmKVDBBackup::btLoeschenClick);
    connect(btKennwortAendern, &QPushButton::clicked, this, &TfrmKVDBBackup::btKennwortAendernClick);
    connect(btKennwortLoeschen, &QPushButton::clicked, this, &TfrmKVDBBackup::btKennwortLoeschenClick);
    connect(btDatenordnerWaehlen, &QPushButton::clicked, this, &TfrmKVDBBackup::btDatenordnerWaehlenClick);
    connect(btDatenordnerALoeschen, &QPushButton::clicked, this, &TfrmKVDBBackup::btDatenordnerALoeschenClick);
    connect(btBackupordnerWaehlen, &QPushButton::clicked, this, &TfrmKVDBBackup::btBackupordnerWaehlenClick);
    connect(btBackupordnerLoeschen, &QPushButton::clicked, this, &TfrmKVDBBackup::btBackupordnerLoeschenClick);
    connect(btDatenordnerOeffnen, &QPushButton::clicked, this, &TfrmKVDBBackup::btDatenordnerOeffnenClick);
    connect(btBackupordnerOeffnen, &QPushButton::clicked, this, &TfrmKVDBBackup::btBackupordnerOeffnenClick);
    connect(btHilfe, &QPushButton::clicked, this, &TfrmKVDBBackup::btHilfeClick);
    // The selection can be empty, for instance after the list was cleared. A null item then tells
    // tvDatenbankenChange that no book is chosen.
    connect(tvDatenbanken, &QTreeWidget::itemSelectionChanged, this, [this] {
        const auto selected = tvDatenbanken->selectedItems();
        tvDatenbankenChange(selected.isEmpty() ? nullptr : selected.front());
    });
    connect(pgc, &QTabWidget::currentChanged, this, [this](int page) {
        // PrepareForm changes the current page before the radio buttons reflect DataDirCode.
        // Without this guard ApplyDataDirChoice would write the old state of the buttons over the
        // stored code.
        if (preparing_)
            return;
        // The choice is applied first because FillRepairList and RefreshView both read the data
        // folder. Turning to the repair page right after picking another folder then lists the
        // books of the new one.
        ApplyDataDirChoice();
        if (page == pageReparieren)
            FillRepairList();
        RefreshView();
    });
    // QLabel has no clicked signal, so these three labels are watched through eventFilter. The
    // hand cursor shows that they react to a click.
    for (QLabel* label : {lbDatenordner, lbSicherungsordner, lbDatenbank}) {
        label->installEventFilter(this);
        label->setCursor(Qt::PointingHandCursor);
    }
}

// The page constants serve as tab indexes in PageVisible, SetPageVisible and setCurrentIndex, so
// the order of the addTab calls here and in BuildFolderPage has to match them. A page inserted in
// the middle would shift the index of every page after it.
void TfrmKVDBBackup::BuildPages()
{
    pgc = new QTabWidget(this);
    pgc->setObjectName("pgc");

    tbsSichern = new QWidget(pgc);
    tbsSichern->setObjectName("tbsSichern");
    lbDatenbank = MakeBackupLabel(tbsSichern, "Datenbank:", "lbDatenbank");
    // Derived from the label's own font and used again for lbKennwortDB, so that the book name
    // looks the same on the save and the password page.
    QFont bold = lbDatenbank->font();
    bold.setBold(true);
    lbDatenbank->setFont(bold);
    lbDatenordner = MakeBackupLabel(tbsSichern, QString(), "lbDatenordner");
    lbDatenordner->setToolTip("Datenordner im Explorer öffnen");
    btSichern = MakeBackupButton(tbsSichern, " Sichern", "btSichern", "Sicherungsdatei anlegen");
    btSichern->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    cbAutoBackup = new QCheckBox("  Beim Programmende Hinweis zur Datensicherung anzeigen", tbsSichern);
    cbAutoBackup->setObjectName("cbAutoBackup");
    lbFortschritt1 = MakeBackupLabel(tbsSichern, "Fortschritt", "lbFortschritt1");
    lbFortschritt1->setVisible(false);
    pbDatei1 = MakeBackupBar(tbsSichern, "pbDatei1");
    pbGesamt1 = MakeBackupBar(tbsSichern, "pbGesamt1");
    auto* save = new QVBoxLayout(tbsSichern);
    save->addWidget(lbDatenbank);
    save->addWidget(lbDatenordner);
    save->addSpacing(12);
    auto* saveButton = new QHBoxLayout;
    saveButton->addWidget(btSichern);
    saveButton->addStretch(1);
    save->addLayout(saveButton);
    save->addSpacing(12);
    save->addWidget(cbAutoBackup);
    save->addStretch(1);
    save->addWidget(lbFortschritt1);
    save->addWidget(pbDatei1);
    save->addWidget(pbGesamt1);
    pgc->addTab(tbsSichern, "Sichern");

    tbsWiederherstellen = new QWidget(pgc);
    tbsWiederherstellen->setObjectName("tbsWiederherstellen");
    auto* restoreText = new QLabel("Eine Datenbank aus einer Sicherungsdatei (*.zip, *.kvz, *.bkp) im aktuellen "
                                   "Datenordner wiederherstellen.",
                                   tbsWiederherstellen);
    restoreText->setWordWrap(true);
    btWiederherstellen = MakeBackupButton(tbsWiederherstellen, " Wiederherstellen", "btWiederherstellen",
                                          "Datenbank aus Sicherungsdatei wiederherstellen");
    btWiederherstellen->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    lbFortschritt2 = MakeBackupLabel(tbsWiederherstellen, "Fortschritt", "lbFortschritt2");
    lbFortschritt2->setVisible(false);
    pbDatei2 = MakeBackupBar(tbsWiederherstellen, "pbDatei2");
    pbGesamt2 = MakeBackupBar(tbsWiederherstellen, "pbGesamt2");
    auto* restore = new QVBoxLayout(tbsWiederherstellen);
    restore->addWidget(restoreText);
    restore->addSpacing(12);
    auto* restoreButton = new QHBoxLayout;
    restoreButton->addWidget(btWiederherstellen);
    restoreButton->addStretch(1);
    restore->addLayout(restoreButton);
    restore->addStretch(1);
    restore->addWidget(lbFortschritt2);
    restore->addWidget(pbDatei2);
    restore->addWidget(pbGesamt2);
    pgc->addTab(tbsWiederherstellen, "Wiederherstellen");

    tbsReparieren = new QWidget(pgc);
    tbsReparieren->setObjectName("tbsReparieren");
    tvDatenbanken = new QTreeWidget(tbsReparieren);
    tvDatenbanken->setObjectName("tvDatenbanken");
    tvDatenbanken->setHeaderHidden(true);
    // The tree serves as a flat list of books; without root decoration no room is kept for expand
    // arrows.
    tvDatenbanken->setRootIsDecorated(false);
    btReparieren = MakeBackupButton(tbsReparieren, " Reparieren", "btReparieren", "Ausgewählte Datenbank reparieren");
    btLoeschen = MakeBackupButton(tbsReparieren, " Löschen", "btLoeschen", "Ausgewählte Datenbank löschen");
    auto* repairButtons = new QVBoxLayout;
    repairButtons->addWidget(btReparieren);
    repairButtons->addWidget(btLoeschen);
    repairButtons->addStretch(1);
    auto* repair = new QHBoxLayout(tbsReparieren);
    repair->addWidget(tvDatenbanken, 1);
    repair->addLayout(repairButtons);
    pgc->addTab(tbsReparieren, "Reparieren");

    tbsKennwort = new QWidget(pgc);
    tbsKennwort->setObjectName("tbsKennwort");
    lbKennwortDB = MakeBackupLabel(tbsKennwort, QString(), "lbKennwortDB");
    lbKennwortDB->setFont(bold);
    auto* passwordText = new QLabel("Mit einem Datenbankkennwort werden die Daten verschlüsselt gespeichert.",
                                    tbsKennwort);
    passwordText->setWordWrap(true);
    btKennwortAendern = MakeBackupButton(tbsKennwort, "Ändern", "btKennwortAendern", "Datenbankkennwort ändern");
    btKennwortLoeschen = MakeBackupButton(tbsKennwort, "Löschen", "btKennwortLoeschen", "Datenbankkennwort löschen");
    auto* passwordButtons = new QHBoxLayout;
    passwordButtons->addWidget(btKennwortAendern);
    passwordButtons->addWidget(btKennwortLoeschen);
    passwordButtons->addStretch(1);
    auto* password = new QVBoxLayout(tbsKennwort);
    password->addWidget(lbKennwortDB);
    password->addWidget(passwordText);
    password->addSpacing(12);
    password->addLayout(passwordButtons);
    password->addStretch(1);
    pgc->addTab(tbsKennwort, "Kennwort");
}

// The four radio buttons share one parent, and Qt makes radio buttons of the same parent exclude
// each other, so no button group is needed. A further radio button placed directly on this page
// would join the same choice.
void TfrmKVDBBackup::BuildFolderPage()
{
    tbsSpeichern = new QWidget(pgc);
    tbsSpeichern->setObjectName("tbsSpeichern");
    auto* heading = new QLabel("Datenordner:", tbsSpeichern);
    rbStandard = new QRadioButton(" <Standardordner>", tbsSpeichern);
    rbStandard->setObjectName("rbStandard");
    rbProgramm = new QRadioButton(" <Programmordner>\\Daten  (bei Installation auf USB-Stick)", tbsSpeichern);
    rbProgramm->setObjectName("rbProgramm");
    rbDokumente = new QRadioButton(" <Eigene Dokumente>", tbsSpeichern);
    rbDokumente->setObjectName("rbDokumente");
    rbAnderer = new QRadioButton(" anderer Ordner:", tbsSpeichern);
    rbAnderer->setObjectName("rbAnderer");
    edDatenordnerA = new QLineEdit(tbsSpeichern);
    edDatenordnerA->setObjectName("edDatenordnerA");
    // Read-only because ShowFolder puts a shortened path here. The real folder is kept in KVProg
    // and is set through the buttons beside the field.
    edDatenordnerA->setReadOnly(true);
    btDatenordnerWaehlen = MakeBackupButton(tbsSpeichern, "...", "btDatenordnerWaehlen", "Datenordner auswählen");
    btDatenordnerALoeschen = MakeBackupButton(tbsSpeichern, "X", "btDatenordnerALoeschen",
                                              "Einstellung \"anderer Ordner\" löschen");
    lbSicherungsordner = MakeBackupLabel(tbsSpeichern, "Sicherungsordner", "lbSicherungsordner");
    edBackupordner = new QLineEdit(tbsSpeichern);
    edBackupordner->setObjectName("edBackupordner");
    edBackupordner->setReadOnly(true);
    btBackupordnerWaehlen = MakeBackupButton(tbsSpeichern, "...", "btBackupordnerWaehlen", "Sicherungsordner auswählen");
    btBackupordnerLoeschen = MakeBackupButton(tbsSpeichern, "X", "btBackupordnerLoeschen",
                                              "Einstellung \"Sicherungsordner\" löschen");
    btDatenordnerOeffnen = MakeBackupButton(tbsSpeichern, "Datenordner öffnen", "btDatenordnerOeffnen");
    btBackupordnerOeffnen = MakeBackupButton(tbsSpeichern, "Sicherungsordner öffnen", "btBackupordnerOeffnen");
    btHilfe = MakeBackupButton(tbsSpeichern, "Hilfe", "btHilfe");
    for (QPushButton* small : {btDatenordnerWaehlen, btDatenordnerALoeschen, btBackupordnerWaehlen,
                               btBackupordnerLoeschen})
        small->setFixedWidth(32);

    auto* grid = new QGridLayout(tbsSpeichern);
    grid->addWidget(heading, 0, 0, 1, 4);
    grid->addWidget(rbStandard, 1, 0, 1, 4);
    grid->addWidget(rbProgramm, 2, 0, 1, 4);
    grid->addWidget(rbDokumente, 3, 0, 1, 4);
    grid->addWidget(rbAnderer, 4, 0, 1, 4);
    grid->addWidget(edDatenordnerA, 5, 0, 1, 2);
    grid->addWidget(btDatenordnerWaehlen, 5, 2);
    grid->addWidget(btDatenordnerALoeschen, 5, 3);
    grid->addWidget(lbSicherungsordner, 6, 0, 1, 4);
    grid->addWidget(edBackupordner, 7, 0, 1, 2);
    grid->addWidget(btBackupordnerWaehlen, 7, 2);
    grid->addWidget(btBackupordnerLoeschen, 7, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btDatenordnerOeffnen);
    buttons->addWidget(btBackupordnerOeffnen);
    buttons->addStretch(1);
    buttons->addWidget(btHilfe);
    grid->addLayout(buttons, 8, 0, 1, 4);
    // Row 9 is empty and takes up the spare height. In the same way column 1 takes the spare
    // width, so the path fields grow with the dialog while the small buttons in columns 2 and 3
    // keep their 32 pixels.
    grid->setRowStretch(9, 1);
    grid->setColumnStretch(1, 1);
    pgc->addTab(tbsSpeichern, "Speichern");
}

bool TfrmKVDBBackup::PageVisible(int page) const
{
    return pgc->isTabVisible(page);
}

void TfrmKVDBBackup::SetPageVisible(int page, bool visible)
{
    pgc->setTabVisible(page, visible);
}

// Turns a mouse release on one of the three watched labels into a call of its handler. Returning
// true ends the event there; everything else has to go on to QDialog, or its normal handling would
// be lost.
bool TfrmKVDBBackup::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == lbDatenordner) {
            lbDatenordnerClick();
            return true;
        }
        if (watched == lbSicherungsordner) {
            lbSicherungsordnerClick();
            return true;
        }
        if (watched == lbDatenbank) {
            lbDatenbankClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Brings the pages into line with the current settings before the dialog is shown. The order
// matters: visibility is first set from the book name and the read-only state, and RefreshView
// afterwards only takes pages away whose folder does not exist.
void TfrmKVDBBackup::PrepareForm()
{
    preparing_ = true;
    mCancel = false;
    KVProg->CheckDataDir(false);

    const bool named = !FDataBaseName.isEmpty();
    // Read-only mode takes away the restore and password pages, both of which change stored data.
    // In either mode the save page needs a named book.
    if (KVProg->ReadOnly) {
        SetPageVisible(pageSichern, named);
        SetPageVisible(pageKennwort, false);
        SetPageVisible(pageWiederherstellen, false);
        btLoeschen->setEnabled(false);
    } else {
        SetPageVisible(pageSichern, named);
        SetPageVisible(pageKennwort, named);
        SetPageVisible(pageWiederherstellen, true);
    }
    pgc->setCurrentIndex(named ? pageSichern : pageWiederherstellen);

    const QString code = KVProg->DataDirCode;
    // An empty code and "S" both mean the standard folder. ApplyDataDirChoice stores the empty
    // form, so an "S" read here turns into an empty code once the choice is applied.
    rbStandard->setChecked(code.isEmpty() || code == "S");
    rbProgramm->setChecked(code == "P");
    rbDokumente->setChecked(code == "E");
    rbAnderer->setChecked(code == "A");

    const bool portable = KVProg->PPortableVersion;
    if (portable) {
        setWindowTitle(" " + KVProg->PName + "  (P) - Datensicherung");
        // Overrides the button set from the stored code, and the exclusive group clears the other
        // one. ApplyDataDirChoice therefore arrives at "P" even if "A" was stored; the other three
        // choices are disabled below.
        rbProgramm->setChecked(true);
    } else {
        setWindowTitle(" " + KVProg->PName + " - Datensicherung");
        rbStandard->setText(" <Standardordner>   (empfohlen)");
    }
    for (QWidget* w : std::initializer_list<QWidget*>{rbStandard, rbDokumente, rbAnderer, btDatenordnerWaehlen,
                                                      edDatenordnerA, btBackupordnerWaehlen, edBackupordner})
        w->setEnabled(!portable);

    FillRepairList();
    RefreshView();
    // A path of fewer than two characters, such as an empty one or "/", does not count as a
    // documents folder. The test has to follow the loop above, which would otherwise enable the
    // button again.
    if (GetMyDocumentsDir().size() < 2)
        rbDokumente->setEnabled(false);
    cbAutoBackup->setChecked(KVProg->AutoBackup);
    // Released last, so that none of the page changes made above is taken for one by the user.
    preparing_ = false;
}

bool TfrmKVDBBackup::execute()
{
    PrepareForm();
    // Switches the shared engine and session on or off and does nothing without dmData. The
    // session depends on the engine: the engine starts before it and stops after it.
    auto setEngine = [](bool active) {
        if (!dmData)
            return;
        try {
            if (active) {
                dmData->Engine()->SetActive(true);
                dmData->Session()->SetActive(true);
            } else {
                dmData->Session()->SetActive(false);
                dmData->Engine()->SetActive(false);
            }
        } catch (const std::exception&) {
            // The next opening of a book connects afresh.
        }
    };
    // The program's own session is off when the dialog opens, so it does not hold a book while
    // files are saved, replaced or deleted. SetBookPassword, which needs the session, activates it
    // itself.
    setEngine(false);
    const int result = ui::ExecDialog(*this);
    // Runs whatever the dialog's result, since the rest of the program needs the engine after a
    // cancelled dialog as well.
    setEngine(true);
    if (result != QDialog::Accepted)
        return false;
    // Covers a radio button chosen without a page change after it; with one, the page-change
    // handler has already applied the choice. The reminder setting, in contrast, is stored only
    // here.
    ApplyDataDirChoice();
    KVProg->AutoBackup = cbAutoBackup->isChecked();
    return true;
}

// Shortens the path in the middle, so that its start and its last folder stay readable, and puts
// the full path into the tooltip. The width follows the dialog down to a floor: 560 pixels give
// 440, while 180 give 80 and not 60. The field's text must not be read back as a path.
void TfrmKVDBBackup::ShowFolder(QLineEdit* edit, const QString& folder)
{
    const int width = std::max(80, this->width() - 120);
    edit->setText(edit->fontMetrics().elidedText(folder, Qt::ElideMiddle, width));
    edit->setToolTip(folder);
}

void TfrmKVDBBackup::RefreshView()
{
    ShowFolder(edDatenordnerA, KVProg->FDataDirA);
    ShowFolder(edBackupordner, KVProg->FBackupDir);
    // Without a book name this is the data folder itself, which passes the folder test below. That
    // does no harm to the page state, because PrepareForm has already hidden the save and password
    // pages in that case.
    const QString bookDir = BackupBookDir(FDataBaseName);
    lbDatenbank->setText("Datenbank:  " + QFileInfo(FDataBaseName).fileName());
    lbDatenordner->setText(bookDir);
    lbKennwortDB->setText(QFileInfo(bookDir).fileName());
    // Pages are only hidden here; showing them again is up to PrepareForm. Without a data folder
    // all four book pages go, and the folder page remains for choosing another one.
    if (!QFileInfo(KVProg->DataDir()).isDir()) {
        for (int page : {pageSichern, pageWiederherstellen, pageReparieren, pageKennwort})
            SetPageVisible(page, false);
    } else if (!QFileInfo(bookDir).isDir()) {
        SetPageVisible(pageSichern, false);
        SetPageVisible(pageKennwort, false);
    }
}

// Turns the checked radio button into DataDirCode and applies it. No button may be checked when
// the stored code is none of the known ones; the method then returns and leaves that code as it
// is.
void TfrmKVDBBackup::ApplyDataDirChoice()
{
    if (rbAnderer->isChecked())
        KVProg->DataDirCode = "A";
    else if (rbProgramm->isChecked())
        KVProg->DataDirCode = "P";
    else if (rbDokumente->isChecked())
        KVProg->DataDirCode = "E";
    else if (rbStandard->isChecked())
        KVProg->DataDirCode.clear();
    else
        return;
    ApplyDataDirCode();
}

void TfrmKVDBBackup::FillRepairList()
{
    tvDatenbanken->clear();
    QStringList names;
    for (const QString& name : QDir(KVProg->DataDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                                                                  QDir::Name)) {
        // Each folder counts as a book unless its name is set aside here. The three words are
        // compared as whole names without regard to case: "Backup" and "pdf" are left out,
        // "_Backup" falls to the underscore rule, and "Backup2" is listed.
        if (name.startsWith('.') || name.startsWith('_') || name.compare("BACKUP", Qt::CaseInsensitive) == 0 ||
            name.compare("PDF", Qt::CaseInsensitive) == 0 || name.compare("FORMULARE", Qt::CaseInsensitive) == 0)
            continue;
        names << name;
    }
    const QIcon folder = style()->standardIcon(QStyle::SP_DirIcon);
    for (const QString& name : names)
        (new QTreeWidgetItem(tvDatenbanken, QStringList{name}))->setIcon(0, folder);
    // The rebuilt list has no selection, so the remembered name has to go with it. Otherwise
    // repair or delete could act on a book that is no longer listed.
    btReparieren->setEnabled(false);
    btLoeschen->setEnabled(false);
    RepairDataBaseName.clear();
}

// Sets the book that the repair and delete buttons work on, which is independent of FDataBaseName,
// the book of the save and password pages. Read-only mode blocks deleting and leaves repairing
// available.
void TfrmKVDBBackup::tvDatenbankenChange(QTreeWidgetItem* item)
{
    RepairDataBaseName = item ? item->text(0) : QString();
    btReparieren->setEnabled(!RepairDataBaseName.isEmpty());
    btLoeschen->setEnabled(!RepairDataBaseName.isEmpty() && !KVProg->ReadOnly);
}

// Calls come in pairs: running is true at the start and false on every way out, exceptions
// included. A missing second call would leave the close button locked, the cancel button visible
// and the hourglass in place.
void TfrmKVDBBackup::ShowProgress(bool saving, bool running)
{
    QWidget* const save[] = {lbFortschritt1, pbDatei1, pbGesamt1};
    QWidget* const restore[] = {lbFortschritt2, pbDatei2, pbGesamt2};
    for (QWidget* w : saving ? save : restore)
        w->setVisible(running);
    // All four bars go back to zero, not just those of the page in use, because the progress
    // handlers are given the bars of both pages.
    for (QProgressBar* bar : {pbDatei1, pbGesamt1, pbDatei2, pbGesamt2})
        bar->setValue(0);
    btAbbrechen->setVisible(running);
    (saving ? btSichern : btWiederherstellen)->setEnabled(!running);
    btSchliessen->setEnabled(!running);
    if (running)
        ui::ShowHourGlass();
    else
        ui::ResetCursor();
}

void TfrmKVDBBackup::btSichernClick()
{
    QString backupDir = KVProg->FBackupDir;
    // A configured backup folder counts only while it exists. If it lies on a drive that is not
    // plugged in, "Backup/" in the data folder serves for this run, and the setting itself stays
    // unchanged.
    if (backupDir.isEmpty() || !QFileInfo(backupDir).isDir()) {
        // "Backup" beside the books is the user's alone, as the offer at
        // closing makes it: mode 0700, another user's link or folder refused.
        backupDir = KVProg->DataDir() + "Backup/";
        QString refusal, opened;
        // A problem comes back as text in refusal, and the backup then ends before the user is
        // asked for a file name.
        OpenBackupFolderBesideBooks(KVProg->DataDir(), "Backup", backupDir, &refusal, &opened);
        if (!refusal.isEmpty()) {
            ui::ShowPlainMessage("Datensicherung kann nicht angelegt werden\n\n" + refusal, this);
            return;
        }
    } else {
        ForceFolder(backupDir);
    }
    // Both members keep their values from an earlier run. An old cancel request would count
    // against this backup, and an old file count could hide an empty archive from the test below.
    mCancel = false;
    iZipFileCount = 0;
    ui::FileChooserOptions options;
    options.title = "Sicherungsdatei speichern unter";
    options.folder = backupDir;
    options.fileName = BackupZipFileName(FDataBaseName);
    options.filter = "KVX Sicherungsdatei|*.zip";
    options.defaultSuffix = "zip";
    FBackupFile = ui::ChooseSaveFile(this, options);
    if (FBackupFile.isEmpty())
        return;

    // The archive goes to a temporary file beside the chosen one and
    // replaces it only when it is complete and tested.
    ShowProgress(true, true);
    // Starts as Cancelled, so that success needs an explicit Written from the call.
    ui::ZipWriteResult result = ui::ZipWriteResult::Cancelled;
    try {
        // The wait info is raised from inside this call, by the callback for the test phase. The
        // exception path and the normal path therefore both have to hide it.
        result = WriteBookBackupZip(
            KVProg->DataDir(), FDataBaseName, FBackupFile, KVProg->PBackupCode, true, true,
            BackupProgressHandler({pbDatei1, pbDatei2}, {pbGesamt1, pbGesamt2}, mCancel),
            [] { KVProg->ShowWaitInfo("Sicherungsdatei wird geprüft"); }, iZipFileCount);
    } catch (const std::exception& e) {
        KVProg->HideWaitInfo();
        ShowProgress(true, false);
        ui::ShowPlainMessage(UserErrorText(e), this);
        return;
    }
    KVProg->HideWaitInfo();
    ShowProgress(true, false);
    // A failed test gets a message of its own. The remaining results other than Written share the
    // message about an aborted backup below.
    if (result == ui::ZipWriteResult::TestFailed) {
        QMessageBox box(QMessageBox::Critical, KVProg->PName, "Die Sicherungsdatei enthält fehlerhafte Dateien",
                        QMessageBox::Ok, this);
        box.setObjectName("MessageDlg");
        ui::ExecDialog(box);
        return;
    }
    // Written alone is not enough: with a count of 0 the archive holds no files and is reported as
    // aborted too. The data folder is then opened because the message suggests copying the files
    // by hand.
    if (result != ui::ZipWriteResult::Written || iZipFileCount == 0) {
        ShowMessageBox(this, "Datensicherung abgebrochen",
                       "Die Datensicherung wurde abgebrochen. Es wurde keine vollständige Sicherungsdatei "
                       "erstellt.<br><br>Bitte wiederholen Sie den Vorgang oder öffnen Sie den Datenordner im "
                       "Windows-Explorer und sichern Sie die Dateien von Hand",
                       "I");
        BackupOpenFolder(KVProg->DataDir());
        return;
    }
    const QFileInfo file(FBackupFile);
    ShowMessageBox(this, "Datensicherung durchgeführt",
                   "Eine Sicherungsdatei mit dem Namen<br><br><b>" + file.fileName() + "</b><br><br>" +
                       "wurde in folgendem Ordner gespeichert:<br><br><b>" + PathWithBackslash(file.absolutePath()) +
                       "</b><br><br>" + "(Die Sicherungsdatei enthält " + QString::number(iZipFileCount) +
                       " Einzeldateien)",
                   "I");
}

void TfrmKVDBBackup::btWiederherstellenClick()
{
    // A restore can replace an existing book, so the administrator check comes before the file
    // chooser and everything after it.
    if (!KVProg->CheckPWAdmin())
        return;
    mCancel = false;
    const QString dataDir = KVProg->DataDir();
    QString start = KVProg->FBackupDir;
    // The chooser starts in the configured folder if it exists, otherwise in "Backup/" in the data
    // folder, and failing that in "_Backup/".
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = QFileInfo(dataDir + "Backup").isDir() ? dataDir + "Backup/" : dataDir + "_Backup/";
    ui::FileChooserOptions options;
    options.title = "KVX Sicherungsdatei auswählen";
    options.folder = start;
    options.filter = "KVX Sicherungsdatei|*.kvz;*.zip;*.bkp|KVX Sicherungsdatei|*.zip|KVX Sicherungsdatei|*.kvz|"
                     "KVX Sicherungsdatei|*.bkp";
    const QString file = ui::ChooseOpenFile(this, options);
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return;
    // The suffix is compared in capitals, so "Buch.bkp" and "BUCH.BKP" both go to DataBaseRestore.
    // That call takes over the whole job: the archive checks, the question and the progress
    // display below apply only to the other formats.
    if (QFileInfo(file).suffix().toUpper() == "BKP") {
        if (dmData)
            dmData->DataBaseRestore(file);
        return;
    }

    ui::ZipReader archive(file);
    // The archive has to pass several tests before anything is unpacked: the reader must not
    // refuse it, it must yield a book name, the user must agree, and its comment must match.
    if (!archive.Refusal().isEmpty()) {
        ui::ShowPlainMessage(archive.Refusal(), this);
        return;
    }
    const QString book = BackupZipBookName(archive);
    if (book.isEmpty()) {
        ui::ShowPlainMessage("Die ausgewählte Sicherungsdatei enthält keine verwendbaren Daten.", this);
        return;
    }
    const QString text =
        "Die ausgewählte Sicherungsdatei \"" + QFileInfo(file).fileName() +
        "\" enthält die Datenbank mit dem Namen:<BR><BR><B>" + book + "</B><BR><BR>" +
        "Möchten Sie diese Datenbank im aktuellen Datenordner wiederherstellen?<BR><BR>" + "<B>" + dataDir +
        "</B><BR><BR>" + "Die Datenbank wird aus der Sicherungsdatei ausgelesen und in den Datenordner kopiert.<BR><BR>" +
        "Falls im Datenordner bereits eine Datenbank mit dem gleichen Namen vorhanden ist, wird diese gelöscht und "
        "durch die Version aus der Sicherungsdatei ersetzt.";
    // The result 1 stands for the first button. Any other value is taken as a no, and nothing in
    // the data folder has been touched up to here.
    if (AskTwoButtons(this, "Datenbank aus Sicherungsdatei wiederherstellen?", text, "Datenbank wiederherstellen",
                      "Abbrechen") != 1)
        return;
    // The comment must equal PBackupCode, the value btSichernClick hands to WriteBookBackupZip. An
    // archive with a different comment is turned away here even if it contains a usable book name.
    if (archive.Comment() != KVProg->PBackupCode) {
        ShowMessageBox(this, "Wiederherstellen nicht möglich",
                       "Die ausgewählte Sicherungsdatei enthält keine gültigen Daten, oder wurde mit einer anderen "
                       "Programmversion erstellt.",
                       "I");
        return;
    }

    // Every entry is unpacked beside its name first; the book's files are
    // replaced only when all of them are complete. A book folder the user
    // placed elsewhere and linked into the data folder is restored there.
    ShowProgress(false, true);
    // Starts at a value that counts as failure, since a negative number is read below as an
    // aborted restore.
    int moved = -1;
    try {
        moved = archive.ExtractStaged(dataDir,
                                      BackupProgressHandler({pbDatei1, pbDatei2}, {pbGesamt1, pbGesamt2}, mCancel),
                                      ui::ZipTopFolderLinks::FollowOwn);
    } catch (const std::exception& e) {
        ShowProgress(false, false);
        ui::ShowPlainMessage(UserErrorText(e), this);
        // Read again after a failure too, so that the list shows the folders that are there now.
        FillRepairList();
        return;
    }
    ShowProgress(false, false);
    if (moved < 0 || mCancel)
        ShowMessageBox(this, "Wiederherstellung abgebrochen",
                       "Die Datensicherung wurde nicht vollständig wiederhergstellt und kann nicht verwendet werden.",
                       "I");
    else
        ShowMessageBox(this, "Wiederherstellung ausgeführt",
                       "Dateien wurden aus der ausgewählten Sicherungsdatei eingelesen und die betreffende Datenbank "
                       "im aktuellen Datenordner wiederhergestellt.<br><br>Über <i>Datei>Adressbuch auswählen</i> "
                       "können Sie jetzt das Adressbuch auswählen und öffnen.<br><br>Datenordner:<br><br>" +
                           dataDir,
                       "I");
    // The restored book may be new to the data folder, so the list for repair and delete has to be
    // read again.
    FillRepairList();
}

// Drops the tables of a book through the database engine before its files are removed. Failures
// are shown to the user but not returned, so btLoeschenClick goes on to the files whatever
// happened here.
void TfrmKVDBBackup::DropBookTables(const QString& folder)
{
    // A session under its own name keeps this work apart from the program's session. Being
    // declared first it is destroyed last, after the query and the database that use it.
    TQUELDASession session;
    session.SetSessionName("SESSION_DELETE");
    session.KeepConnections = false;
    TQUELDADatabase database;
    TQUELDAQuery query;
    try {
        session.SetActive(true);
        if (session.Active()) {
            const QString password = KVProg->Password;
            // Encrypted tables can be opened only with a password the session knows, so several
            // candidates are registered. With the current password "abc" they include "abc" and
            // "abc_z" besides the default one.
            for (const QString& p : {KVProg->DefaultPW, password, password + "_z", GetToken(password, QChar('_'), 1)})
                session.AddPassword(p.toStdString());
        }
        database.SetSessionName("SESSION_DELETE");
        database.SetDatabaseName("DB_DELETE");
        database.SetDirectory(folder.toStdString());
        query.SetSessionName("SESSION_DELETE");
        query.SetDatabaseName("DB_DELETE");
        database.Open();
        rtl::TStringList tables;
        session.GetTableNames("DB_DELETE", tables);
        for (const std::string& t : tables.Lines()) {
            const QString name = QString::fromStdString(t);
            // The catch sits inside the loop: a table that cannot be dropped is named to the user,
            // and the remaining ones still get their turn.
            try {
                KVQueryRun(query, "DROP TABLE IF EXISTS " + name + ";");
            } catch (const std::exception&) {
                ui::ShowPlainMessage("Tablle " + name + " konnte nicht gelöscht werden.", this);
            }
        }
    } catch (const std::exception& e) {
        ui::ShowPlainMessage(UserErrorText(e), this);
    }
    try {
        // Reached whether or not the work above failed. The order runs from the dependent object
        // to its base: query, database, session. Errors are swallowed, as the caller removes the
        // files in any case.
        query.Close();
        database.Close();
        database.SetDirectory(std::string());
        session.SetActive(false);
        if (dmData)
            dmData->Engine()->SetActive(false);
    } catch (const std::exception&) {
    }
    ui::Beep();
}

void TfrmKVDBBackup::btLoeschenClick()
{
    if (!KVProg->CheckPWAdmin())
        return;
    // Copied so that the question, the deletion and the final message all speak of the same book,
    // whatever happens to the selection; FillRepairList clears the member.
    const QString name = RepairDataBaseName;
    if (AskTwoButtons(this, "Datenbank löschen",
                      "<b>Datenbank: " + name + "</b><br><br>" + "Die Datenbank wird komplett gelöscht.<br><br>" +
                          "Dieser Vorgang kann nicht rückgängig gemacht werden." +
                          "<BR><BR>Einige Dateien werden erst nach einem Neustart des Programms gelöscht.",
                      "Datenbank löschen", "Abbrechen") != 1)
        return;
    // Both are cleared whichever book is deleted, so neither can go on naming the one about to
    // disappear.
    KVProg->FAFileName.clear();
    KVProg->FDataBase.clear();
    const QString folder = BackupBookDir(name);
    // The book folder is opened once: as it is, or, where it is a link of
    // the user's own (a book placed elsewhere), the folder it points to. A
    // link someone else put there is never followed.
    const ui::FolderHandle dataFolder = ui::OpenFolder(KVProg->DataDir());
    const QByteArray entry = QFile::encodeName(name);
    // Starts as Failed because the call that sets it is skipped when the data folder cannot be
    // opened or the name is unfit. That path then ends in the message that the folder cannot be
    // opened.
    ui::SubFolderState state = ui::SubFolderState::Failed;
    // The name must be a single entry of the data folder. An empty one would mean the data folder
    // itself, and one with a slash, such as "../x", could lead out of it.
    const ui::FolderHandle book = dataFolder.IsOpen() && !name.isEmpty() && !name.contains('/')
                                      ? ui::OpenOwnLinkedFolder(dataFolder.Descriptor(), entry, &state)
                                      : ui::FolderHandle();
    QString reason;
    // The tables are dropped while their files still exist, and the files go afterwards. The
    // second step works through the descriptors opened above and stays with that folder even if
    // the path comes to lead elsewhere.
    if (state == ui::SubFolderState::Opened) {
        DropBookTables(folder);
        reason = BackupDeleteBookContents(dataFolder.Descriptor(), entry, book.Descriptor(), folder);
    } else if (state == ui::SubFolderState::Link) {
        reason = QString::fromUtf8("Der Ordner „%1“ ist eine Verknüpfung, die nicht von Ihnen angelegt wurde. Damit "
                                   "nichts außerhalb des Datenordners gelöscht wird, bleibt sie unberührt.")
                     .arg(QDir::toNativeSeparators(folder).toHtmlEscaped());
    } else {
        reason = QString::fromUtf8("Der Ordner „%1“ kann nicht geöffnet werden.")
                     .arg(QDir::toNativeSeparators(folder).toHtmlEscaped());
        const QString cause = ui::SystemErrorCause(errno);
        if (!cause.isEmpty())
            reason += " " + cause;
    }
    // An empty reason is the sign of success, since BackupDeleteBookContents returns text only
    // when something stayed. Every other branch above fills it.
    if (reason.isEmpty())
        ui::Beep();
    else
        ShowMessageBox(this, "Datenbank konnte nicht gelöscht werden",
                       "Die Datenbank <b>" + name.toHtmlEscaped() + "</b> konnte nicht vollständig gelöscht werden." +
                           "<br><br>" + reason,
                       "W", "signal");
    FillRepairList();
}

void TfrmKVDBBackup::btReparierenClick()
{
    const QString name = RepairDataBaseName;
    if (AskTwoButtons(this, "Datenbank reparieren",
                      "<b>Datenbank: " + name + "</b><br><br>" +
                          "Die Reparaturfunktion kann Fehler in den Datenbankdateien reparieren oder nach "
                          "Programmupdates erforderliche Änderungen vornehmen.<br><br>" +
                          "Sie können diese Reparaturfunktion jederzeit ausführen und beliebig oft wiederholen.<br><br>" +
                          "Beim Einsatz in Netzwerken sollten vorher alle Verbindungen von anderen Rechnern beendet "
                          "werden.<br><br>" +
                          "Bei großen Datenbanken kann der Vorgang einige Minuten dauern.",
                      "Reparaturfunktion starten", "Abbrechen") != 1)
        return;
    // The close button is locked as well, so that it cannot end the dialog between two steps. All
    // three buttons are set again after the loop.
    for (QPushButton* b : {btReparieren, btLoeschen, btSchliessen})
        b->setEnabled(false);
    const QString folder = BackupBookDir(name);
    const struct {
        const char* wait;
        bool optimize;
    } steps[] = {{"Datenbankreparatur: Schritt 1 von 3", false},
                 {"Datenbankreparatur: Schritt 2 von 3", false},
                 {"Datenbankreparatur: Schritt 3 von 3", true}};
    // What did not work is told at once and again at the end: a repair
    // that did not do its work never says that it did.
    QStringList failures;
    // The first two steps both call DBRepair and the third calls DBOptimize. An exception ends
    // only its own step: if the first one throws, the other two still run, and its text in
    // failures keeps the success message from appearing.
    for (const auto& step : steps) {
        KVProg->ShowWaitInfo(step.wait);
        try {
            if (!dmData)
                continue;
            if (step.optimize)
                dmData->DBOptimize(folder);
            else
                dmData->DBRepair(folder, &failures);
        } catch (const std::exception& e) {
            // Shown before the next step runs.
            const QString text = UserErrorText(e);
            ui::ShowPlainMessage(text, this);
            failures << text;
        }
    }
    KVProg->HideWaitInfo();
    // Applies the same conditions as tvDatenbankenChange instead of simply enabling the buttons,
    // so that an empty selection and read-only mode still count.
    btReparieren->setEnabled(!RepairDataBaseName.isEmpty());
    btLoeschen->setEnabled(!RepairDataBaseName.isEmpty() && !KVProg->ReadOnly);
    btSchliessen->setEnabled(true);
    if (!failures.isEmpty()) {
        ShowRepairFailures(nullptr, name, failures);
        return;
    }
    ShowMessageBox(nullptr, "Datenbankreparatur ausgeführt",
                   "<b>Datenbank: " + name + "</b><br><br>" +
                       "Soweit möglich, wurde die Datenbank repariert und neu geordnet.<br><br>" +
                       "Beenden Sie jetzt das Programm und starten Sie es anschließend neu.",
                   "I", "signal");
}

// Sets a new password for the book's tables; an empty string removes the old one. The result is
// true only when the database is connected afterwards. Callers change KVProg->Password only then,
// because it must go on matching the password the tables really have.
bool TfrmKVDBBackup::SetBookPassword(const QString& password)
{
    if (!dmData)
        return false;
    try {
        // The book is closed before its password changes, and the session, switched off by
        // execute, is started again. The default and the current password are registered before
        // DBSetPassword, since tables encrypted with them must be opened to be changed.
        dmData->DBClose();
        dmData->Session()->SetActive(true);
        dmData->Session()->AddPassword(KVProg->DefaultPW.toStdString());
        dmData->Session()->AddPassword(KVProg->Password.toStdString());
        dmData->DBSetPassword(password);
        return dmData->DataBase()->Connected();
    } catch (const std::exception& e) {
        // DBSetPassword named the tables that kept the old password.
        ui::ShowPlainMessage(UserErrorText(e), this);
        return false;
    }
}

void TfrmKVDBBackup::btKennwortAendernClick()
{
    if (!KVProg->CheckPWAdmin() || FDataBaseName.isEmpty())
        return;
    TfrmKVPasswordSet dialog(this);
    // A plain cancel ends quietly, while typed input that was dropped gets a message. Its text
    // depends on whether the two entries differed and whether a password is in force: with
    // different entries and no password the user reads that they did not match and that the data
    // are still stored unencrypted.
    if (!dialog.execute("Passwort ändern")) {
        // Enter cancels this dialog: a new password typed and dropped so
        // must not leave the user believing the book protected.
        if (dialog.PasswordDropped())
            ShowMessageBox(this, "Kennwort nicht geändert",
                           "<b>Datenbank: " + FDataBaseName.toHtmlEscaped() + "</b><br><br>" +
                               "Das Kennwort wurde nicht geändert. " +
                               (dialog.PasswordsDiffered()
                                    ? QString("Die beiden Eingaben stimmten nicht überein. ")
                                    : QString()) +
                               (KVProg->Password.isEmpty()
                                    ? QString("Das Adressbuch ist weiterhin nicht durch ein Kennwort geschützt, "
                                              "die Daten werden unverschlüsselt gespeichert.")
                                    : QString("Es gilt weiterhin das bisherige Kennwort.")) +
                               "<br><br>Ein neues Kennwort wird nur mit „OK“ übernommen, die Eingabetaste bricht "
                               "ab.",
                           "W");
        return;
    }
    if (SetBookPassword(dialog.FPassword))
        KVProg->Password = dialog.FPassword;
}

void TfrmKVDBBackup::btKennwortLoeschenClick()
{
    if (!KVProg->CheckPWAdmin() || FDataBaseName.isEmpty())
        return;
    if (AskTwoButtons(this, "Datenbankkennwort löschen",
                      "<b>Datenbank: " + FDataBaseName + "</b><br><br>" +
                          "Das zum Schutz der Daten vergebene Datenbankkennwort wird entfernt.<br><br>" +
                          "Anschließend werden die Daten wieder unverschlüsselt gespeichert und sind für jeden lesbar.",
                      "Kennwort löschen", "Abbrechen") != 1)
        return;
    // Removal is a change to the empty password and follows the same rule: the remembered password
    // is cleared only after the tables were changed.
    if (SetBookPassword(QString()))
        KVProg->Password.clear();
}

// Saving comes first, so that loading reads back the values just set. In the opposite order the
// stored configuration would be read over them.
void TfrmKVDBBackup::SaveAndReloadConfig()
{
    SaveProgConfig();
    LoadProgConfig();
}

void TfrmKVDBBackup::btDatenordnerWaehlenClick()
{
    const QString folder = ui::ChooseFolder(this, "Datenordner auswählen", KVProg->FDataDirA);
    if (folder.isEmpty())
        return;
    // No signal of the radio buttons is connected, so checking one does not change DataDirCode.
    // The code is set beside it to keep both in step; otherwise the next page change would apply a
    // different choice.
    rbAnderer->setChecked(true);
    KVProg->DataDirCode = "A";
    // Passed through PathWithBackslash because book names and "Backup/" are later appended to the
    // data folder without a separator.
    KVProg->FDataDirA = PathWithBackslash(folder);
    // The save and password pages belong to the folder before.
    SetPageVisible(pageSichern, false);
    SetPageVisible(pageKennwort, false);
    // Code and folder are set before this call, and the list and the view are rebuilt after it
    // because both read the data folder. Saving comes last, when everything has its new value.
    ApplyDataDirCode();
    FillRepairList();
    RefreshView();
    SaveAndReloadConfig();
}

void TfrmKVDBBackup::btDatenordnerALoeschenClick()
{
    edDatenordnerA->clear();
    rbStandard->setChecked(true);
    // Code and path are cleared together, so that no "A" is left pointing to an empty folder. The
    // empty code stands for the standard folder, which matches the button checked above.
    KVProg->DataDirCode.clear();
    KVProg->FDataDirA.clear();
    RefreshView();
    SaveAndReloadConfig();
}

void TfrmKVDBBackup::btBackupordnerWaehlenClick()
{
    const QString folder = ui::ChooseFolder(this, "Sicherungsordner auswählen", KVProg->FBackupDir);
    if (folder.isEmpty())
        return;
    // A cancelled chooser never gets here, so this call does not clear the setting by accident.
    // Clearing is left to btBackupordnerLoeschenClick, which passes an empty string on purpose.
    KVProg->SetBackupDir(PathWithBackslash(folder));
    RefreshView();
}

void TfrmKVDBBackup::btBackupordnerLoeschenClick()
{
    edBackupordner->clear();
    // With the setting empty, saving and opening the backup folder both fall back to "Backup/" in
    // the data folder.
    KVProg->SetBackupDir(QString());
    RefreshView();
}

void TfrmKVDBBackup::btDatenordnerOeffnenClick()
{
    if (!KVProg->CheckPWAdmin())
        return;
    // A radio button may have been changed without leaving this page. Applying the choice first
    // makes the folder that opens agree with the button that is checked.
    ApplyDataDirChoice();
    BackupOpenFolder(KVProg->DataDir());
}

// Does not apply the radio buttons, unlike btDatenordnerOeffnenClick: this label sits on the save
// page, and the change to that page has already done so.
void TfrmKVDBBackup::lbDatenordnerClick()
{
    if (!KVProg->CheckPWAdmin())
        return;
    BackupOpenFolder(KVProg->DataDir());
}

void TfrmKVDBBackup::btBackupordnerOeffnenClick()
{
    if (!KVProg->CheckPWAdmin())
        return;
    const QString folder = KVProg->FBackupDir;
    // A configured folder that does not exist is passed over in favour of "Backup/", the same
    // fallback that btSichernClick uses.
    BackupOpenFolder(!folder.isEmpty() && QFileInfo(folder).isDir() ? folder : KVProg->DataDir() + "Backup/");
}

void TfrmKVDBBackup::btHilfeClick()
{
    // The folders are put together when the button is clicked, so the text shows the real paths
    // for this user and installation. The documents entry, for example, is the documents folder
    // followed by the program name.
    const QString text =
        "Hier können Sie festlegen in welchem Ordner die Datenbankdateien gespeichert werden.<BR><BR><B>Standardordner "
        "(empfohlen)</B><BR>" +
        PathWithBackslash(KVProg->DefaultDataDir()) + "<BR><BR>" + "<B>Progammordner (bei USB-Stick-Version)</B><BR>" +
        PathWithBackslash(KVProg->ProgDir()) + "Daten\\<BR><BR>" + " (nicht bei Festplatteninstallation verwenden)<BR><BR>" +
        "<B>Eigene Dokumente</B><BR>" + PathWithBackslash(GetMyDocumentsDir()) + KVProg->PName + "/" + "<BR><BR>" +
        "<B>anderer Ordner</B><BR>" + "ein beliebiger anderer Ordner<BR><BR>" +
        "Normalerweise sollten Sie den vom Programm vorgegebenen persönlichen Standardordner verwenden.<BR><BR>" +
        "<B>Wichtig</B><BR>" +
        "Alle Benutzer benötigen Zugriffsrechte für den ausgwählten Ordner, um Daten speichern zu können." +
        " Wenn Sie unter Windows mit eingschränkten Benutzerrechten arbeiten, sollten Sie den Standardordner verwenden" +
        " oder vom Administrator entsprechende Berechtigungen einrichten lassen.";
    ShowMessageBox(this, "Datenordner auswählen", text, "I");
}

void TfrmKVDBBackup::lbSicherungsordnerClick()
{
    ui::ShowPlainMessage(dmData ? QString::fromStdString(dmData->Session()->PrivateDir()) : QString(), this);
}

void TfrmKVDBBackup::lbDatenbankClick()
{
    // Shows the full path of the book, since the label itself carries only the last part: for
    // "/daten/Privat" it reads "Privat".
    ui::ShowPlainMessage(BackupBookDir(FDataBaseName), this);
}
