// "Softwareupdates": the installed version and the online check for a newer
// one. The program installs nothing itself (the system's package manager
// does); the check reads the update information on the update server and
// opens the download page of a newer version.
#pragma once

#include <QDialog>
#include <QMap>

class QLabel;
class QPushButton;

// Replaces the first "{APP}", "{APPDIR}" and "{PARENTAPPDIR}" (in that
// order, any case) by the program folder or its parent, each without a
// trailing "/" unless it is the root.
QString ConvertUpdatePath(const QString& path, const QString& programFolder);

// True when `offered` ("2.1.10") is a later version than `installed`
// ("2.1.9"); the parts compare as numbers.
bool IsNewerVersion(const QString& offered, const QString& installed);

// The update information: "key = value" lines, keys lower-cased; blank
// lines and lines starting with "#" or ";" are skipped.
QMap<QString, QString> ParseUpdateInfo(const QByteArray& text);

class TfrmUpdates : public QDialog {
    Q_OBJECT
public:
    explicit TfrmUpdates(QWidget* owner = nullptr);

    // Always true: the form closes with " Schließen".
    bool execute();
    // Offers the backup, checks the update server and reports.
    void btUpdateClick();

    QLabel* lbVersion;
    QLabel* lbInfo;
    QPushButton* btUpdate;
    QPushButton* btClose;
};
