// The form-background dialog (" Formularhintergrund"): the background
// picture HG (a file of the picture folder, position and size) and the page
// frame RM4 of a document.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace wp {
class RichEdit;
}

class TfrmKVWPTWatermark : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVWPTWatermark(QWidget* owner = nullptr);

    // Shows HG and RM4 of the editor's document; on OK writes them (HG
    // removed for "<kein>", RM4 removed when a side is 0 or less). True for OK.
    bool Execute(wp::RichEdit& aWPT, const QString& aImageDir);

    QString FImageDir;

    QComboBox* cbBild;
    QLineEdit* eX;
    QLineEdit* eY;
    QLineEdit* eB;
    QLineEdit* eH;
    QSpinBox* seLinks;
    QSpinBox* seOben;
    QSpinBox* seRechts;
    QSpinBox* seUnten;
    QCheckBox* cbBildschirm;
    QSpinBox* seRahmenbreite;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};
