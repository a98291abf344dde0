// "Bilder veröffentlichen": the FTP access data and the upload of every file
// below a picture folder into a new folder on the server.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

class TfrmKVFTPOptions : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVFTPOptions(QWidget* owner = nullptr);

    // Shows the form for the local picture folder `aUploadDir`; true when it
    // was closed with " Schließen" (the access data are then copied back
    // into KVFtp).
    bool execute(const QString& aUploadDir);

    // Sends every file below the picture folder (sub-folders included) into
    // the new folder on the server and reports the outcome.
    void btUploadClick();

    QLineEdit* edHost;
    QLineEdit* edVerzeichnis;
    QLineEdit* edBenutzer;
    QLineEdit* edKennwort;
    QCheckBox* cbPassiv;
    QLineEdit* edBilderordner;
    QPushButton* btUpload;
    QPushButton* btClose;

private:
    // Copies the edits into KVFtp, the server folder normalised.
    void StoreAccessData();

    QString uploadDir_;
};
