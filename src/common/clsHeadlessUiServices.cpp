/*
 * Keeps the pointer to the active UI services and supplies a stderr fallback when none is set.
 * UiServices hands out the installed services or the fallback, and SetUiServices swaps them and
 * returns the old pointer, so a caller can restore it later. The services are not owned here:
 * whoever installs them must keep them alive while installed.
 */
#include "clsHeadlessUiServices.h"

#include <cstdio>

namespace {

clsHeadlessUiServices &headless()
{
    static clsHeadlessUiServices services;
    return services;
}

IUiServices *g_pServices = nullptr;

} // namespace

// Gives what pressing the default button would return. With YesNoCancel, Second gives No; with
// OKCancel, Second and Third both give Cancel.
MsgResult DefaultAnswer(MsgButtons buttons, MsgDefault defaultButton)
{
    const int index = defaultButton == MsgDefault::First    ? 0
                      : defaultButton == MsgDefault::Second ? 1
                                                            : 2;
    switch (buttons) {
    case MsgButtons::OK:
        return MsgResult::OK;
    case MsgButtons::OKCancel:
        return index == 0 ? MsgResult::OK : MsgResult::Cancel;
    case MsgButtons::YesNo:
        return index == 0 ? MsgResult::Yes : MsgResult::No;
    case MsgButtons::YesNoCancel:
        return index == 0 ? MsgResult::Yes : index == 1 ? MsgResult::No : MsgResult::Cancel;
    }
    return MsgResult::Cancel;
}

QString AppTitle()
{
    return QStringLiteral("VelConfig");
}

IUiServices &UiServices()
{
    return g_pServices ? *g_pServices : headless();
}

IUiServices *SetUiServices(IUiServices *services)
{
    IUiServices *previous = g_pServices;
    g_pServices = services;
    return previous;
}

// Ignores the default button, unlike DefaultAnswer: a YesNo box whose default is Yes is still
// answered No.
MsgResult clsHeadlessUiServices::SafeAnswer(MsgButtons buttons)
{
    switch (buttons) {
    case MsgButtons::OK:
        return MsgResult::OK;
    case MsgButtons::YesNo:
    case MsgButtons::YesNoCancel:
        return MsgResult::No;
    case MsgButtons::OKCancel:
        return MsgResult::Cancel;
    }
    return MsgResult::Cancel;
}

MsgResult clsHeadlessUiServices::MsgBox(const QString &text, MsgButtons buttons, MsgIcon icon,
                                        MsgDefault defaultButton, const QString &title)
{
    Q_UNUSED(icon)
    Q_UNUSED(defaultButton)
    QString line = QStringLiteral("VelConfig: ");
    // A title equal to AppTitle would repeat the prefix, so it is left out.
    if (!title.isEmpty() && title != AppTitle())
        line += title + QStringLiteral(": ");
    line += QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    return SafeAnswer(buttons);
}

bool clsHeadlessUiServices::GetFileName(const FileDialogRequest &request, QString *path)
{
    Q_UNUSED(request)
    Q_UNUSED(path)
    return false; // nobody to ask: the same as a cancel
}
