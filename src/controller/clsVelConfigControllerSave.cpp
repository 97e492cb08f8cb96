#include "clsVelConfigController.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "IPrivilegedSave.h"
#include "IUiServices.h"
#include "IVelConfigView.h"
#include "clsEngineRef.h"
#include "clsNodesSerializer.h"
#include "clsRegKey.h"
#include "clsVelConfigController_p.h"
#include "clsVelEngine.h"
#include "modPrivilegedSave.h"
#include "modStoreUnit.h"

using namespace clsVelConfigControllerPrivate;

bool clsVelConfigController::SaveVelConfig(QString *error)
{
    qint32 lResult = 0;
    return Save(&lResult, error);
}

bool clsVelConfigController::Save(qint32 *plResult, QString *error)
{
    bool bResult = WriteSettings(true, plResult, error);
    if (!bResult && *plResult == kStoreChangedMeanwhile) {
        // Another program wrote after the load: only the window's user may say to overwrite.
        if (!m_pView) {
            setError(error, QCoreApplication::translate(
                                "clsVelConfigController",
                                "the settings in the store were changed by another "
                                "program during the import (store %1)")
                                .arg(StorePath()));
            return false;
        }
        if (UiServices().MsgBox(
                QCoreApplication::translate("clsVelConfigController",
                                            "The settings in the store were changed by another "
                                            "program after they were loaded. Save your "
                                            "settings over them?"),
                MsgButtons::YesNo, MsgIcon::Question, MsgDefault::Second) != MsgResult::Yes) {
            *plResult = kSaveDeclined;
            setError(error,
                     QCoreApplication::translate("clsVelConfigController",
                                                 "the user kept the other program's settings"));
            return false;
        }
        bResult = WriteSettings(false, plResult, error);
    }
    if (bResult) {
        if (m_pView) {
            m_pView->ShowProviderCheckMarks();
            m_pView->SelectFirstProvider();
        }
        g_bChanged = false;
    }
    return bResult;
}

bool clsVelConfigController::WriteSettings(bool bCheckChanges, qint32 *plResult, QString *error)
{
    if (WriteModel(bCheckChanges, plResult, error))
        return true;
    // A desktop user who may not write the store saves through the privileged helper, which
    // asks polkit first; root, and a run without a window, write directly or not at all.
    if (*plResult != ERROR_ACCESS_DENIED || !m_pView || ::geteuid() == 0)
        return false;
    return SaveThroughHelper(bCheckChanges ? m_lLoadedChange : -1, plResult, error);
}

bool clsVelConfigController::SaveThroughHelper(qint64 lLoadedChange, qint32 *plResult,
                                               QString *error)
{
    // The helper is handed the settings file an export writes: it reads it with an import's
    // own rules and trusts nothing else of ours. In UTF-8, which holds every text the model
    // can, where the window's own file mode (Shift_JIS) does not.
    QTemporaryDir folder;
    const QString strFile = folder.filePath(QStringLiteral("settings.xml"));
    QString strWhy;
    QFile file(strFile);
    const std::unique_ptr<clsNodesSerializer> utf8 = NewSerializer();
    utf8->SetUnicode(true);
    utf8->SetUTF8(true);
    if (!folder.isValid() || !utf8->SerializeFile(g_cEngine.Get(), strFile, &strWhy) ||
        !file.open(QIODevice::ReadOnly)) {
        *plResult = kHelperSaveFailed;
        setError(error, strWhy.isEmpty() ? file.errorString() : strWhy);
        return false;
    }
    const QByteArray document = file.readAll();
    file.close();
    qint64 lChange = -1;
    qint32 lHelperResult = -1;
    m_pView->ShowSaveWaiting(true);
    const bool bSaved = PrivilegedSaver().Save(document, StorePath(), lLoadedChange, &lChange,
                                               &lHelperResult, &strWhy);
    m_pView->ShowSaveWaiting(false);
    if (bSaved) {
        m_lLoadedChange = lChange;
        *plResult = 0;
        return true;
    }
    *plResult = lHelperResult == qint32(PrivilegedSave::Result::StoreChanged)
                    ? kStoreChangedMeanwhile
                : lHelperResult == qint32(PrivilegedSave::Result::Unreachable) ? kHelperUnreachable
                                                                               : kHelperSaveFailed;
    setError(error, strWhy);
    return false;
}

bool clsVelConfigController::WriteModel(bool bCheckChanges, qint32 *plResult, QString *error)
{
    clsStoreWriteUnit unit;
    qint32 lResult = unit.Begin();
    if (lResult == 0 && bCheckChanges && m_lLoadedChange >= 0) {
        qint64 lNow = -1;
        lResult = StoreChangeCounter(&lNow);
        if (lResult == 0 && lNow != m_lLoadedChange)
            lResult = kStoreChangedMeanwhile;
    }
    if (lResult == 0 && !g_cEngine->WriteInfo(&lResult) && lResult == 0)
        lResult = -1;
    qint64 lAfter = -1;
    if (lResult == 0)
        lResult = unit.Commit(&lAfter);
    *plResult = lResult;
    if (lResult != 0) {
        if (lResult == ERROR_FILE_NOT_FOUND)
            setError(error,
                     QCoreApplication::translate("clsVelConfigController",
                                                 "a key of the settings is missing from the store; "
                                                 "reload them (store %1)")
                         .arg(StorePath()));
        else if (lResult != kStoreChangedMeanwhile)
            setError(error, StoreFailureText(lResult));
        return false;
    }
    m_lLoadedChange = lAfter;
    return true;
}
