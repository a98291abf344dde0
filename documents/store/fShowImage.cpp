// Image viewer.
#include "documents/store/fShowImage.h"

#include "platform/ui/dialogs/Cursor.h"
#include "platform/ui/dialogs/DialogHost.h"
#include "platform/ui/imaging/ImageView.h"
#include "platform/ui/imaging/TiffPages.h"

#include <QKeyEvent>
#include <QTabBar>
#include <QVBoxLayout>

// Splits an in-memory image into pages. Data that is neither a TIFF nor readable by Qt gives an
// empty vector, which execute takes as nothing to show.
std::vector<QImage> ReadImagePages(const QByteArray& data)
{
    // TIFF data is tested first because QImage::loadFromData yields a single picture and would
    // lose the further pages.
    if (ui::IsTiff(data))
        return ui::ReadTiffPages(data);
    QImage image;
    if (image.loadFromData(data))
        return {image};
    return {};
}

TfrmShowImage::TfrmShowImage(QWidget* owner) : QDialog(owner)
{
    setObjectName("TfrmShowImage");
    ImageEn = new ui::ImageView(this);
    ImageEn->setObjectName("ImageEn");
    tabSeiten = new QTabBar(this);
    tabSeiten->setObjectName("tabSeiten");
    tabSeiten->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabSeiten);
    layout->addWidget(ImageEn, 1);
    resize(800, 900);
    connect(tabSeiten, &QTabBar::currentChanged, this, &TfrmShowImage::ShowPage);
    connect(ImageEn, &ui::ImageView::DoubleClicked, this, &TfrmShowImage::ToggleFullScreen);
}

bool TfrmShowImage::execute(const QString& aTitle, const QByteArray& aData)
{
    setWindowTitle(aTitle);
    FScanMultiImage = ReadImagePages(aData);
    // An earlier picture may still be in the view, so it is cleared before returning without
    // opening the window.
    if (FScanMultiImage.empty()) {
        ImageEn->Clear();
        return false;
    }
    const QSignalBlocker block(tabSeiten);
    while (tabSeiten->count() > 0)
        tabSeiten->removeTab(0);
    if (FScanMultiImage.size() > 1) {
        // Tab i belongs to page i of FScanMultiImage, while its caption counts from 1: three pages
        // give "Seite 1" to "Seite 3".
        for (size_t i = 0; i < FScanMultiImage.size(); ++i)
            tabSeiten->addTab("Seite " + QString::number(i + 1));
        tabSeiten->setCurrentIndex(0);
        tabSeiten->show();
    } else {
        tabSeiten->hide();
    }
    ShowPage(0);
    return ui::ExecDialog(*this) == QDialog::Accepted;
}

void TfrmShowImage::ShowPage(int index)
{
    ui::ShowHourGlass();
    // QTabBar uses index -1 for no current tab. The sign is tested before the cast, which would
    // turn -1 into a huge number.
    if (index >= 0 && static_cast<size_t>(index) < FScanMultiImage.size())
        ImageEn->SetImage(FScanMultiImage[static_cast<size_t>(index)]);
    else
        ImageEn->Clear();
    ImageEn->FitPage();
    ui::ResetCursor();
}

void TfrmShowImage::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    // Escape accepts instead of taking QDialog's default reject, so execute returns true after it.
    case Qt::Key_Escape:
        accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        ToggleFullScreen();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void TfrmShowImage::ToggleFullScreen()
{
    if (isMaximized()) {
        // In Qt, changing a window flag hides the window, so the show call after it is needed in
        // both branches.
        setWindowFlag(Qt::FramelessWindowHint, false);
        showNormal();
    } else {
        setWindowFlag(Qt::FramelessWindowHint, true);
        showMaximized();
    }
}
