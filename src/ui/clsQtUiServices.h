#pragma once

#include <QMessageBox>
#include <QStringList>

#include "IUiServices.h"

// The UI services of the interactive run: Qt message boxes, the application's override
// cursor as the busy pointer, and Qt file dialogs. The mapping helpers are pure for tests.
class clsQtUiServices : public IUiServices
{
public:
    ~clsQtUiServices() override;

    MsgResult MsgBox(const QString &text, MsgButtons buttons, MsgIcon icon,
                     MsgDefault defaultButton = MsgDefault::First,
                     const QString &title = QString()) override;
    MousePointer CurrentPointer() const override { return m_pointer; }
    void SetPointer(MousePointer pointer) override;
    bool GetFileName(const FileDialogRequest &request, QString *path) override;

    static QMessageBox::StandardButtons StandardButtons(MsgButtons buttons);
    static QMessageBox::Icon QtIcon(MsgIcon icon);
    // The first, second or third button of the set; a place the set does not have falls
    // back to the first button.
    static QMessageBox::StandardButton DefaultButton(MsgButtons buttons, MsgDefault which);
    // What Escape or the window's close button answers: Cancel, else No, else OK.
    static QMessageBox::StandardButton EscapeButton(MsgButtons buttons);
    static MsgResult ResultOf(QMessageBox::StandardButton button);
    // "desc|pattern|..." as Qt name filters "desc (pattern)". A pattern the description
    // already shows is not repeated; "*.*" becomes "*" so files without a dot are listed.
    static QStringList NameFilters(const QString &filter);
    // The patterns of "desc|pattern|...", one per name filter.
    static QStringList FilterPatterns(const QString &filter);
    // The extension a typed name without one gets under that pattern: "xml" for "*.xml",
    // "" for "*.*" or a list of patterns.
    static QString DefaultSuffix(const QString &pattern);

private:
    MousePointer m_pointer = MousePointer::Default;
};
