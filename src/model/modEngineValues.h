#pragma once

#include <QtGlobal>

namespace modEngineValues {

// The numbers the engine's options take in the model and in its lists. The stored numbers are
// the same, except the log types from UDP on, which the store numbers one higher.

enum VelPriority : qint32 { vpIdle = 0, vpNormal = 1, vpHigh = 2, vpRealtime = 3, vpCount };

enum VelLogType : qint32 {
    vltConsole = 0,
    vltMessageBox = 1,
    vltEventViewer = 2,
    vltDebugViewer = 3,
    vltTextFile = 4,
    vltSyslog = 5,
    vltUdp = 6,
    vltCount
};

enum VelLogLevel : qint32 {
    vllDebug = 0,
    vllInfo = 1,
    vllWarn = 2,
    vllError = 3,
    vllFatal = 4,
    vllCount
};

// The log types whose destination is a text of its own (file, syslog, UDP parameter).
constexpr bool LogTypeHasText(qint32 logType)
{
    return logType >= vltTextFile && logType <= vltUdp;
}

} // namespace modEngineValues
