/*
 * Implements message boxes, the busy pointer and file dialogs with Qt widgets. MsgBox translates
 * its button, icon and default choices through the static helpers and maps the clicked button back
 * to a MsgResult. GetFileName splits a "description|pattern" filter into two lists with matching
 * indexes, one for the dialog's filters and one for the suffix of saved names. The pointer state
 * in m_pointer pairs each override cursor set with one restored.
 */
#include "clsQtUiServices.h"

#include <QApplication>
#include <QFileDialog>
#include <QRegularExpression>

namespace {

// The order matters: DefaultButton picks by position in this list, so Second in YesNoCancel means
// No. A value outside the enum falls back to a single OK.
QList<QMessageBox::StandardButton> buttonsInOrder(MsgButtons buttons)
{
    switch (buttons) {
    case MsgButtons::OK:
        return {QMessageBox::Ok};
    case MsgButtons::OKCancel:
        return {QMessageBox::Ok, QMessageBox::Cancel};
    case MsgButtons::YesNo:
        return {QMessageBox::Yes, QMessageBox::No};
    case MsgButtons::YesNoCancel:
        return {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
    }
    return {QMessageBox::Ok};
}

// Windows patterns are separated by ";", Qt's by spaces.
QString qtPatterns(const QString &pattern)
{
    QStringList patterns;
    // Splitting at spaces as well accepts lists such as "*.xml; *.txt". "*.*" becomes "*", because
    // as a plain wildcard it would miss names without a dot.
    for (const QString &part :
         pattern.split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts))
        patterns << (part == u"*.*" ? QStringLiteral("*") : part);
    if (patterns.isEmpty())
        patterns << QStringLiteral("*");
    return patterns.join(QLatin1Char(' '));
}

// The description without a trailing "(pattern)" that only repeats the pattern.
QString bareDescription(const QString &description, const QString &pattern)
{
    const QString desc = description.trimmed();
    const QString shown = QLatin1Char('(') + pattern.trimmed() + QLatin1Char(')');
    // "PMX Files (*.xml)" with the pattern "*.xml" gives "PMX Files"; NameFilters then appends the
    // pattern itself, which would otherwise appear twice.
    if (!pattern.trimmed().isEmpty() && desc.endsWith(shown, Qt::CaseInsensitive))
        return desc.chopped(shown.size()).trimmed();
    return desc;
}

} // namespace

clsQtUiServices::~clsQtUiServices()
{
    // Takes back a busy cursor still set by this object; when the pointer is already Default the
    // call does nothing.
    SetPointer(MousePointer::Default);
}

QMessageBox::StandardButtons clsQtUiServices::StandardButtons(MsgButtons buttons)
{
    QMessageBox::StandardButtons set;
    for (QMessageBox::StandardButton button : buttonsInOrder(buttons))
        set |= button;
    return set;
}

QMessageBox::Icon clsQtUiServices::QtIcon(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::None:
        return QMessageBox::NoIcon;
    case MsgIcon::Exclamation:
        return QMessageBox::Warning;
    case MsgIcon::Question:
        return QMessageBox::Question;
    case MsgIcon::Information:
        return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton clsQtUiServices::DefaultButton(MsgButtons buttons, MsgDefault which)
{
    const QList<QMessageBox::StandardButton> order = buttonsInOrder(buttons);
    const qsizetype index = which == MsgDefault::First ? 0 : which == MsgDefault::Second ? 1 : 2;
    // A position the set lacks falls back to the first button: the third of YesNo has index 2 in a
    // list of two, which gives Yes.
    return index < order.size() ? order.at(index) : order.first();
}

// Chooses the button that stands for closing the box without an answer: Cancel if present, else
// No, else OK.
QMessageBox::StandardButton clsQtUiServices::EscapeButton(MsgButtons buttons)
{
    const QList<QMessageBox::StandardButton> order = buttonsInOrder(buttons);
    if (order.contains(QMessageBox::Cancel))
        return QMessageBox::Cancel;
    if (order.contains(QMessageBox::No))
        return QMessageBox::No;
    return QMessageBox::Ok;
}

MsgResult clsQtUiServices::ResultOf(QMessageBox::StandardButton button)
{
    switch (button) {
    case QMessageBox::Ok:
        return MsgResult::OK;
    case QMessageBox::Yes:
        return MsgResult::Yes;
    case QMessageBox::No:
        return MsgResult::No;
    default:
        return MsgResult::Cancel;
    }
}

// Takes the second half of each pair, so "PMX Files (*.xml)|*.xml|All Files (*.*)|*.*" gives
// "*.xml" and "*.*". A last description without a pattern adds an empty string, which keeps the
// indexes equal to those of NameFilters.
QStringList clsQtUiServices::FilterPatterns(const QString &filter)
{
    QStringList patterns;
    if (filter.trimmed().isEmpty())
        return patterns;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i < parts.size(); i += 2)
        patterns << (i + 1 < parts.size() ? parts.at(i + 1) : QString());
    return patterns;
}

QString clsQtUiServices::DefaultSuffix(const QString &pattern)
{
    // Only a pattern of one extension ("*.xml") names one; "*.*" and lists name none.
    static const QRegularExpression oneExtension(QStringLiteral("^\\*\\.([A-Za-z0-9_]+)$"));
    const QRegularExpressionMatch match = oneExtension.match(pattern.trimmed());
    return match.hasMatch() ? match.captured(1) : QString();
}

QStringList clsQtUiServices::NameFilters(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    if (filter.trimmed().isEmpty())
        return filters;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        const QString pattern = i + 1 < parts.size() ? parts.at(i + 1) : QString();
        QString description = bareDescription(parts.at(i), pattern);
        const QString patterns = qtPatterns(pattern);
        // The two-argument arg() replaces both places in one pass, so a "%2" inside the
        // description is not taken for a placeholder.
        filters << (description.isEmpty() ? QStringLiteral("(%1)").arg(patterns)
                                          : QStringLiteral("%1 (%2)").arg(description, patterns));
    }
    return filters;
}

MsgResult clsQtUiServices::MsgBox(const QString &text, MsgButtons buttons, MsgIcon icon,
                                  MsgDefault defaultButton, const QString &title)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(title.isEmpty() ? AppTitle() : title);
    // Works on a copy, since the caller's text is const.
    box.setText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // Keeps markup characters in a message literal; by default Qt would guess whether the text is
    // rich text.
    box.setTextFormat(Qt::PlainText);
    box.setIcon(QtIcon(icon));
    box.setStandardButtons(StandardButtons(buttons));
    box.setDefaultButton(DefaultButton(buttons, defaultButton));
    box.setEscapeButton(EscapeButton(buttons));
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    // No clicked button, or one that maps to NoButton, counts as the escape button, so the caller
    // gets an answer from the set it asked for.
    const QMessageBox::StandardButton chosen =
        clicked ? box.standardButton(clicked) : EscapeButton(buttons);
    return ResultOf(chosen == QMessageBox::NoButton ? EscapeButton(buttons) : chosen);
}

void clsQtUiServices::SetPointer(MousePointer pointer)
{
    // Qt keeps override cursors on a stack, so a repeated Busy must not push a second one: Busy,
    // Busy, Default pushes once and pops once. Without a QApplication nothing is done and
    // m_pointer stays unchanged.
    if (pointer == m_pointer || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    if (pointer == MousePointer::Busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
    m_pointer = pointer;
}

bool clsQtUiServices::GetFileName(const FileDialogRequest &request, QString *path)
{
    QFileDialog dialog(QApplication::activeWindow(), request.caption);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // No option bit asks for an existing file, so an Open dialog takes a name not there yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    const QStringList filters = NameFilters(request.filter);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    // A name typed without extension in a Save dialog gets the one of the chosen filter ("out"
    // -> "out.xml"), as Save dialogs elsewhere do; "All Files" adds none. An Open dialog takes
    // the name as typed: "..." may name a log file the engine has yet to write.
    const QStringList patterns = request.save ? FilterPatterns(request.filter) : QStringList();
    // filters and patterns share indexes, so the position of the chosen filter finds its raw
    // pattern. For an Open dialog patterns is empty and value() returns an empty string, hence no
    // suffix. The lambda holds references to locals and is meant to run only while this function
    // does.
    const auto takeSuffix = [&dialog, &filters, &patterns](const QString &chosen) {
        const qsizetype index = filters.indexOf(chosen);
        dialog.setDefaultSuffix(index >= 0 ? DefaultSuffix(patterns.value(index)) : QString());
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, takeSuffix);
    // filterSelected reports the user's choices, so the suffix of the initial filter has to be set
    // by hand.
    if (!filters.isEmpty())
        takeSuffix(filters.first());
    // The folder is set before the file name, so that a bare name is looked up in it.
    if (!request.initialFolder.isEmpty())
        dialog.setDirectory(request.initialFolder);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    // When the dialog is cancelled or returns no name, *path keeps its old value.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return false;
    // path may be null for a caller that needs just the yes or no.
    if (path)
        *path = chosen.first();
    return true;
}
