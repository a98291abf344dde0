// Task dialog built from plain widgets.
#include "platform/ui/dialogs/TaskDialog.h"

#include "platform/ui/system/ShellOpen.h"
#include "platform/ui/widgets/WidgetLook.h"

#include <QApplication>
#include <QCommandLinkButton>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace ui {

// Builds a message or question from labels and buttons and ends with a code that tells which
// button was chosen. Callers fill in the texts, icon and custom buttons before showing; showEvent
// then decides whether the OK button is needed, fits the size to the wrapped text and centres the
// dialog. The custom button list links codes to widgets: a button's position plus
// FirstCustomButton is its code, and defaultResult_ decides what Escape and the close box do.
TaskDialog::TaskDialog(QWidget* owner) : QDialog(owner)
{
    setObjectName("TaskDialog");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    icon_ = new QLabel(this);
    icon_->setObjectName("imIcon");
    icon_->setAlignment(Qt::AlignTop);

    instruction_ = new QLabel(this);
    instruction_->setObjectName("lbInstruction");
    instruction_->setTextFormat(Qt::PlainText);
    instruction_->setWordWrap(true);
    // Integer arithmetic: a 15 pixel font gives 18, a 16 pixel font 19.
    ui::SetBold(instruction_, QFontInfo(instruction_->font()).pixelSize() * 6 / 5);

    content_ = new QLabel(this);
    content_->setObjectName("lbContent");
    // The content is parsed as HTML, so callers have to escape plain text that may contain < or &.
    content_->setTextFormat(Qt::RichText);
    content_->setWordWrap(true);
    content_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // With external links on, QLabel would open them itself and not emit linkActivated, so
    // LinkActivated would not run.
    content_->setOpenExternalLinks(false);
    connect(content_, &QLabel::linkActivated, this, &TaskDialog::LinkActivated);

    auto* text = new QVBoxLayout;
    text->addWidget(instruction_);
    text->addWidget(content_);
    buttons_ = new QVBoxLayout;
    text->addLayout(buttons_);

    auto* row = new QHBoxLayout;
    row->addWidget(icon_);
    row->addLayout(text, 1);

    auto* okRow = new QHBoxLayout;
    okRow->addStretch(1);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("btOK");
    // Hidden explicitly, which is what showEvent tests with isHidden.
    ok->setVisible(false);
    connect(ok, &QPushButton::clicked, this, [this] { done(ResultOK); });
    okRow->addWidget(ok);
    ok_ = ok;

    auto* all = new QVBoxLayout(this);
    all->addLayout(row);
    all->addLayout(okRow);
    setMinimumWidth(420);
    SetIcon("I");
}

void TaskDialog::SetInstruction(const QString& instruction)
{
    instruction_->setText(instruction);
    instruction_->setVisible(!instruction.isEmpty());
}

void TaskDialog::SetContent(const QString& html)
{
    content_->setText(html);
}

void TaskDialog::SetIcon(const QString& letter)
{
    QStyle::StandardPixmap pixmap = QStyle::SP_MessageBoxInformation;
    if (letter == "W")
        pixmap = QStyle::SP_MessageBoxWarning;
    else if (letter == "E")
        pixmap = QStyle::SP_MessageBoxCritical;
    else if (letter == "Q")
        pixmap = QStyle::SP_MessageBoxQuestion;
    // Case counts: "w" is stored as "I" and shows the information icon.
    iconLetter_ = letter == "W" || letter == "E" || letter == "Q" ? letter : QString("I");
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon_->setPixmap(style()->standardIcon(pixmap, nullptr, this).pixmap(size, size));
}

void TaskDialog::AddCustomButton(const QString& caption)
{
    // Taken before the button is appended, so the first gets 100 and the second 101; the lambda
    // keeps its own copy.
    const int code = FirstCustomButton + int(custom_.size());
    auto* button = new QCommandLinkButton(caption, this);
    button->setObjectName(QString("btCustom%1").arg(code));
    // Otherwise QDialog could make a button the default for Enter without SetDefaultButton having
    // been called.
    button->setAutoDefault(false);
    connect(button, &QCommandLinkButton::clicked, this, [this, code] { done(code); });
    buttons_->addWidget(button);
    custom_ << button;
}

// Call after adding the button: with no button for the code nothing is marked or focused, yet the
// code is still what reject ends with.
void TaskDialog::SetDefaultButton(int resultCode)
{
    defaultResult_ = resultCode;
    for (auto* button : custom_)
        static_cast<QPushButton*>(button)->setDefault(false);
    if (auto* button = ButtonFor(resultCode)) {
        static_cast<QPushButton*>(button)->setDefault(true);
        button->setFocus();
    }
}

QString TaskDialog::Instruction() const
{
    return instruction_->text();
}

QString TaskDialog::Content() const
{
    return content_->text();
}

QStringList TaskDialog::ButtonCaptions() const
{
    QStringList captions;
    for (const auto* button : custom_)
        captions << button->text();
    return captions;
}

void TaskDialog::showEvent(QShowEvent* event)
{
    // True at most on the first show, since the OK button is no longer hidden afterwards. Making
    // it the default result lets Escape close a plain message.
    if (custom_.isEmpty() && ok_->isHidden()) {
        ok_->setVisible(true);
        static_cast<QPushButton*>(ok_)->setDefault(true);
        ok_->setFocus();
        defaultResult_ = ResultOK;
    }
    adjustSize();
    // Wrapped labels need the height for the width they really got: a long
    // path that wraps would otherwise cut off the lines after it.
    if (layout() && layout()->hasHeightForWidth()) {
        const int needed = layout()->totalHeightForWidth(width());
        if (needed > height())
            resize(width(), needed);
    }
    // Centring uses the size, so it comes after both resizing steps.
    CentreOver(this, parentWidget());
    QDialog::showEvent(event);
}

// With custom buttons and no default, Escape and the close box do nothing: the user has to choose
// a button.
void TaskDialog::reject()
{
    if (defaultResult_ != 0)
        done(defaultResult_);
}

void TaskDialog::LinkActivated(const QString& link)
{
    ShellOpen(link);
}

// With two custom buttons, 101 gives index 1 and 102 gives null.
QAbstractButton* TaskDialog::ButtonFor(int resultCode) const
{
    if (resultCode == ResultOK)
        return ok_;
    const int index = resultCode - FirstCustomButton;
    return index >= 0 && index < custom_.size() ? custom_[index] : nullptr;
}

} // namespace ui
