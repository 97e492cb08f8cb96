/*
 * Shows the Open and Save dialogs from a state the caller keeps: the arguments are stored in it,
 * the request is built from it, and a chosen path goes back into it to be proposed next time.
 */
#include "modFileDialog.h"

#include <QDir>
#include <QFileInfo>

#include "IUiServices.h"

QString StartFolder(const clsCommonDialog &dlg)
{
    if (!dlg.FileName.isEmpty()) {
        // A cancelled dialog leaves its proposed name here, which may be a bare name; that tells
        // no folder, so home is used.
        const QFileInfo last(dlg.FileName);
        if (last.isAbsolute() && last.dir().exists())
            return last.absolutePath();
    }
    return QDir::homePath();
}

QString ShowFileDialog(clsCommonDialog &dlg, const QString &strFilter, const QString &strTitle,
                       const QString &strDefaultName, int32_t lMode, int32_t lFlags,
                       const QString &strInitDir)
{
    // Nothing is chosen for an unknown mode, so the name of an earlier choice is no answer.
    if (lMode != 0 && lMode != 1 && lMode != 2)
        return QString();
    try {
        if (!strInitDir.isEmpty())
            dlg.InitDir = strInitDir;
        dlg.Filter = strFilter;
        dlg.Flags = lFlags;
        if (!strDefaultName.isEmpty())
            dlg.FileName = strDefaultName;
        dlg.DialogTitle = strTitle;

        FileDialogRequest request;
        request.save = lMode != 0;
        request.caption = dlg.DialogTitle;
        request.filter = dlg.Filter;
        request.fileName = dlg.FileName;
        request.initialFolder = dlg.InitDir;
        // With lMode 1, flags 6 ask (6 & 2 is 2) and flags 4 do not.
        request.confirmOverwrite = request.save && (dlg.Flags & cdlOFNOverwritePrompt) != 0;

        QString path;
        if (!UiServices().GetFileName(request, &path) || path.isEmpty())
            return QString();
        dlg.FileName = path;
        return path;
    } catch (...) {
        return QString();
    }
}
