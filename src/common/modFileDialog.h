#pragma once

#include <cstdint>

#include <QString>

// The state of the main window's common file dialog. The window keeps one for its lifetime,
// so a dialog opened without a proposed name proposes the file chosen the time before.
struct clsCommonDialog
{
    QString FileName;    // the last chosen file's full path
    QString InitDir;     // the folder the dialog opens in, "" for unset
    QString Filter;      // "desc|pattern|desc|pattern"
    int32_t Flags = 0;   // 2: a Save dialog asks before an existing file is overwritten
    QString DialogTitle; // the caption of the last dialog shown
};

constexpr int32_t cdlOFNOverwritePrompt = 2;

// The folder a file dialog opens in: the one of the file chosen last, while it exists, else
// the user's home. Never the program's folder, where a desktop user cannot write.
QString StartFolder(const clsCommonDialog &dlg);

// Shows an Open (lMode 0) or Save (lMode 1 or 2) dialog through the UI services and returns
// the chosen file's full path; "" when the user cancelled, the dialog failed, or lMode is
// another value (nothing is shown then).
QString ShowFileDialog(clsCommonDialog &dlg, const QString &strFilter, const QString &strTitle,
                       const QString &strDefaultName, int32_t lMode, int32_t lFlags,
                       const QString &strInitDir);
