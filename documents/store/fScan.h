// Scanner settings window: the scanner, image type, resolution, threshold
// or brightness and contrast, and the two scan commands (a new page list,
// or one more page). Acquired pages go into the scan window's page list.
#pragma once

#include "platform/ui/imaging/Scanner.h"

#include <QDialog>

class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class TfrmDokumentScan;

class TfrmScan : public QDialog {
    Q_OBJECT
public:
    TfrmScan(TfrmDokumentScan* scanWindow, const QStringList& sources);

    // True when closed with "Fertig".
    bool execute();

    QComboBox* cbScanner;
    QComboBox* cbBildtyp;
    QComboBox* cbAufloesung;
    QGroupBox* gbSchwelle;
    QSlider* tbSchwellenwert;
    QLabel* lbSchwellenwert;
    QGroupBox* gbHelligkeit;
    QSlider* tbHelligkeit;
    QLabel* lbHelligkeit;
    QSlider* tbKontrast;
    QLabel* lbKontrast;
    QPushButton* btScan;
    QPushButton* btScanAdd;
    QPushButton* btFertig;
    QProgressBar* pbScan;

    // Acquires one page into the scan window: a new list (append false) or
    // one more page.
    void ScanPage(bool append);

private:
    void ScannerChanged();
    void ImageTypeChanged();
    void ApplyValue(QSlider* slider, QLabel* label, const ui::ScanValue& v);
    void SetBusy(bool busy);
    int Resolution() const;

    TfrmDokumentScan* scanWindow_;
    ui::Scanner scanner_;
};
