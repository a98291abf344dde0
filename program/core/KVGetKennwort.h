// Password prompt: a title, an explanation and a masked edit; used for the
// program and the administrator password.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

class TfrmKVGetKennwort : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVGetKennwort(QWidget* owner = nullptr);
    // Shows the prompt modally; the typed text when closed with OK, else
    // empty. An empty `text` keeps the standard explanation.
    QString execute(const QString& title, const QString& text);

private:
    QLabel* lbTitel;
    QLabel* lbText;
    QLineEdit* ePW;
};
