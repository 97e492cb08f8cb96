#include "modPageControls.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "IUiServices.h"
#include "VelError.h"
#include "modNumericText.h"

namespace modPageControls {

int TwipsX(const QWidget *widget, int twips)
{
    // An inch has 1440 twips: 120 twips at 96 DPI are 8 pixels.
    return qRound(twips * widget->logicalDpiX() / 1440.0);
}

int TwipsY(const QWidget *widget, int twips)
{
    return qRound(twips * widget->logicalDpiY() / 1440.0);
}

QLabel *CaptionFor(QWidget *control, const QString &caption, QWidget *parent)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(QStringLiteral("lblCaption_") + control->objectName());
    label->setTextFormat(Qt::PlainText);
    // Screen readers name the control by its buddy; a caption with "&" gets its mnemonic.
    label->setBuddy(control);
    return label;
}

QWidget *HeadedFrame(QGroupBox *frame, QCheckBox *heading, QWidget *parent)
{
    auto *holder = new QWidget(parent);
    holder->setObjectName(frame->objectName() + QStringLiteral("_holder"));
    auto *layout = new QVBoxLayout(holder);
    // The check box stands where the style puts a frame's caption.
    layout->setContentsMargins(0, heading->sizeHint().height() - 2, 0, 0);
    frame->setParent(holder);
    layout->addWidget(frame);
    // The heading is the frame's sibling and not its child, so disabling the frame leaves the
    // check box usable. It also stays out of the layout: its size is taken once here, so its
    // caption and font have to be set before.
    heading->setParent(holder);
    heading->move(0, 0);
    heading->resize(heading->sizeHint());
    heading->raise();
    return holder;
}

QLineEdit *TextBox(const QString &name, QWidget *parent)
{
    auto *box = new QLineEdit(parent);
    box->setObjectName(name);
    return box;
}

QCheckBox *CheckBox(const QString &name, const QString &caption, QWidget *parent)
{
    auto *box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    return box;
}

QComboBox *DropDownList(const QString &name, QWidget *parent)
{
    auto *list = new QComboBox(parent);
    list->setObjectName(name);
    list->setEditable(false);
    return list;
}

void SetBoxEnabled(QLineEdit *box, bool enabled)
{
    box->setEnabled(enabled);
    QPalette palette = box->palette();
    const QColor colour =
        QApplication::palette(box).color(enabled ? QPalette::Base : QPalette::Button);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, colour);
    box->setPalette(palette);
}

void NormalizeLocaleBox(QLineEdit *box)
{
    const QString normalized = modNumericText::NormalizedLocaleText(box->text());
    // Only a real change replaces the text, so the cursor stays where the user left it.
    if (normalized != box->text())
        box->setText(normalized);
}

void RunGuarded(const std::function<void()> &handler)
{
    // Qt does not support exceptions that pass through its event loop, so they have to end here.
    try {
        handler();
    } catch (...) {
        UiServices().MsgBox(CurrentErrorDescription(), MsgButtons::OK, MsgIcon::Exclamation);
    }
}

} // namespace modPageControls
