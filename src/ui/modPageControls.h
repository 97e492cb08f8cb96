#pragma once

#include <functional>

#include <QString>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace modPageControls {

// The pieces the window and its tab pages are built from, and the rules they share.

// Twips in pixels at the widget's logical DPI (15 twips a pixel at 96 DPI).
int TwipsX(const QWidget *widget, int twips);
int TwipsY(const QWidget *widget, int twips);

// A caption label in front of a control, with the control as its buddy.
QLabel *CaptionFor(QWidget *control, const QString &caption, QWidget *parent);
// A frame without caption whose check box sits on its top edge as its heading; returns the
// widget holding both, for the page's layout.
QWidget *HeadedFrame(QGroupBox *frame, QCheckBox *heading, QWidget *parent);
QLineEdit *TextBox(const QString &name, QWidget *parent);
QCheckBox *CheckBox(const QString &name, const QString &caption, QWidget *parent);
QComboBox *DropDownList(const QString &name, QWidget *parent);

// Window background when enabled, button face when not, as every enable rule pairs them.
void SetBoxEnabled(QLineEdit *box, bool enabled);
// The locale box normalisation, as when the focus leaves the box.
void NormalizeLocaleBox(QLineEdit *box);

// Runs an event handler; an error it raises is shown (OK, exclamation) instead of leaving it.
void RunGuarded(const std::function<void()> &handler);

} // namespace modPageControls
