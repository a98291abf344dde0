// Prompt "Dateikennwort": the password of an encrypted exchange file.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

class TfrmKVPasswordGetSQLite : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVPasswordGetSQLite(QWidget* owner = nullptr);
    // The typed password on "Weiter", "***Cancel***" when cancelled.
    QString execute(const QString& programName, const QString& fileName);

    QString FFileName;
    QString FProgramName;

    QLabel* lbFileName;
    QLineEdit* edPassword;
};
