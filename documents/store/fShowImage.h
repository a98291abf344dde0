// Image viewer of the document collection: one picture or every page of a
// multi-page TIFF, one tab "Seite n" per page, fitted to the window.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QImage>

#include <vector>

class QTabBar;
namespace ui {
class ImageView;
}

class TfrmShowImage : public QDialog {
    Q_OBJECT
public:
    explicit TfrmShowImage(QWidget* owner);

    // Shows the pages of `data`; false without showing when it holds no image.
    bool execute(const QString& aTitle, const QByteArray& aData);

    ui::ImageView* ImageEn;
    QTabBar* tabSeiten;
    std::vector<QImage> FScanMultiImage;

    void ShowPage(int index);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ToggleFullScreen();
};

// Every page of an image held in memory: all pages of a TIFF, else the one
// picture Qt reads.
std::vector<QImage> ReadImagePages(const QByteArray& data);
