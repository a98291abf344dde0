// The program-info dialog: title, version (marked " (P)" in the portable
// variant), the maker with a link to its web site, and the legal-rights line.
#pragma once

#include <QDialog>

class QLabel;

class TfrmKVPInfoFRM : public QDialog {
    Q_OBJECT
public:
    explicit TfrmKVPInfoFRM(QWidget* owner = nullptr);
    // Fills the labels from TKVProg (`title` or else PName) and shows the
    // dialog modally.
    void Execute(const QString& title);

    static constexpr const char* MakerWebAddress = "https://www.vantu-software.de";

    // The width the dialog needs so that the title bar shows its whole
    // caption, the program's name included.
    int CaptionWidth() const;

private:
    void lbInternetClick();

    QLabel* ProgramIcon;
    QLabel* lbtitle;
    QLabel* lbVersion;
    QLabel* lbInternet;
    QLabel* lbCopyright;
};
