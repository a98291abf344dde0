// The update form.
#include "program/dialogs/fUpdates.h"

#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/dialogs/PlainMessage.h"
#include "platform/ui/net/Transfer.h"
#include "program/core/KVMessages.h"
#include "program/core/KVProg.h"
#include "program/data/Data.h"
#include "program/dialogs/kvWeb.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringConverter>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Asks the update server for a newer version and, if there is one, opens its download page;
// nothing is installed from here. btUpdateClick leads through the steps: offer a backup, fetch the
// info file, read it with ParseUpdateInfo, compare with IsNewerVersion, open the page and report
// the download. ConvertUpdatePath stands apart from this path and replaces folder placeholders in
// a file path.
const QString UpdateInfoFile = "updates/ZIDI_update.inf";
const QString PostUpdateAction = "download_update.php";

QString FolderWithoutDelimiter(QString folder)
{
    // The size check keeps the root folder "/" from becoming empty.
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    return folder;
}

} // namespace

// Replaces the first occurrence of each placeholder, in upper or lower case. With the program in
// "/opt/kvx/", "{APP}/x.dat" becomes "/opt/kvx/x.dat" and "{PARENTAPPDIR}/x.dat" becomes
// "/opt/x.dat". The closing brace keeps "{APP}" from matching inside "{APPDIR}".
QString ConvertUpdatePath(const QString& path, const QString& programFolder)
{
    const QString app = FolderWithoutDelimiter(QDir::cleanPath(programFolder));
    QString parent = QFileInfo(app).path();
    parent = FolderWithoutDelimiter(parent);
    QString result = path;
    const std::pair<QString, QString> prefixes[] = {
        {"{APP}", app}, {"{APPDIR}", app}, {"{PARENTAPPDIR}", parent}};
    for (const auto& [prefix, folder] : prefixes) {
        const int at = result.indexOf(prefix, 0, Qt::CaseInsensitive);
        if (at >= 0)
            result.replace(at, prefix.size(), folder);
    }
    // "/opt/kvx" + "/x": one delimiter where the folder was the root.
    return result.replace("//", "/");
}

// Compares part by part as numbers, not as text: "2.10" is newer than "2.9", because 10 > 9.
// Missing parts count as 0, so "3.1" and "3.1.0" are equal and give false; a part that is no
// number counts as 0 too.
bool IsNewerVersion(const QString& offered, const QString& installed)
{
    const QStringList a = offered.trimmed().split('.');
    const QStringList b = installed.trimmed().split('.');
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const int x = i < a.size() ? a[i].toInt() : 0;
        const int y = i < b.size() ? b[i].toInt() : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

// Reads "key = value" lines into a map with lower-case keys; a key that occurs twice keeps its
// last value.
QMap<QString, QString> ParseUpdateInfo(const QByteArray& text)
{
    QMap<QString, QString> values;
    for (const QByteArray& raw : text.split('\n')) {
        // Trimming also removes the carriage return that Windows line ends leave after the split.
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        // Only the first "=" separates, so "Download = x?a=1" gives the key "download" and the
        // value "x?a=1". Lines without "=" or without a key are skipped.
        const int equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        values.insert(line.left(equals).trimmed().toLower(), line.mid(equals + 1).trimmed());
    }
    return values;
}

TfrmUpdates::TfrmUpdates(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmUpdates");
    setWindowTitle("Softwareupdates");
    lbVersion = new QLabel(this);
    lbVersion->setObjectName("lbVersion");
    lbInfo = new QLabel(
        "Programmupdates sind kostenlos. Sie werden über die Paketverwaltung des Systems "
        "installiert, wofür Administratorrechte nötig sind.\n\n"
        "Alternativ können Sie die neue Version von unserer Internetseite herunterladen "
        "und z.B. von einem USB-Stick installieren.",
        this);
    lbInfo->setObjectName("lbInfo");
    lbInfo->setWordWrap(true);
    btUpdate = new QPushButton("Programmupdates herunterladen", this);
    btUpdate->setObjectName("btUpdate");
    btUpdate->setToolTip("Automatisches Online-Update starten");
    btUpdate->setAutoDefault(false);
    btClose = new QPushButton(" Schließen", this);
    btClose->setObjectName("btClose");
    btClose->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btUpdate);
    buttons->addStretch(1);
    buttons->addWidget(btClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbVersion);
    layout->addSpacing(6);
    layout->addWidget(lbInfo, 1);
    layout->addLayout(buttons);
    setMinimumWidth(440);
    connect(btUpdate, &QPushButton::clicked, this, &TfrmUpdates::btUpdateClick);
    connect(btClose, &QPushButton::clicked, this, &QDialog::accept);
}

// Returns true however the form was closed.
bool TfrmUpdates::execute()
{
    setWindowTitle(KVProg->PName);
    lbVersion->setText("Installierte Version:    " + KVProg->PVersion);
    ui::ExecDialog(*this);
    return true;
}

void TfrmUpdates::btUpdateClick()
{
    // Stays disabled through the requests and messages. No branch below returns early, so the last
    // line always enables it again.
    btUpdate->setEnabled(false);
    // The question appears only for session type "L" with an open database; otherwise the check
    // starts directly.
    if (dmData && dmData->GetSessionTyp() == "L" && KVProg->DBOpen &&
        AskTwoButtons(this, "Datensicherung anlegen",
                      "Vor dem Start des Programmupdates wird eine automatische Datensicherung angelegt.",
                      "Datensicherung anlegen", "Ohne Sicherung weiter") == 1)
        dmData->DataBaseBackup();

    const QString server = KVUpdateServer();
    ui::HttpResponse info;
    ui::ShowHourGlass();
    // The address is joined without a delimiter, so the server text has to end in one.
    info = ui::HttpGet(server + UpdateInfoFile);
    ui::ResetCursor();
    if (!info.ok) {
        ui::ShowPlainMessage("Konnte den Updateserver nicht erreichen", this);
    } else {
        const QMap<QString, QString> values = ParseUpdateInfo(info.body);
        // A file without a "version" line yields an empty text, which counts as 0 and so does not
        // pass for newer than a real version number.
        if (!IsNewerVersion(values.value("version"), KVProg->PVersion)) {
            ui::ShowPlainMessage("Keine neue Version verfügbar.", this);
        } else {
            ui::ShowPlainMessage("Neue Version gefunden", this);
            const QUrl page(values.value("download"));
            // The address comes from the fetched file, so only web addresses are passed on; with
            // another scheme no page is opened.
            const QString scheme = page.scheme().toLower();
            if (page.isValid() && (scheme == "http" || scheme == "https"))
                KVProg->StartURL(page.toString());
            // The maker counts the downloads: program title and version, as
            // 8-bit text.
            QStringEncoder latin1(QStringConverter::Latin1);
            const QByteArray form = latin1("PG=" + KVProg->PName + "&PV=" + KVProg->PVersion);
            // The answer is not looked at, so a failed count goes unnoticed by the user.
            ui::HttpPost(server + PostUpdateAction, form);
        }
    }
    btUpdate->setEnabled(true);
}
