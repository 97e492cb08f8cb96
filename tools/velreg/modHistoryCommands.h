#pragma once

#include <functional>

#include <QString>
#include <QStringList>

// velreg's commands of the store's history: log, show, rollback, diff of revisions and the
// history's bounds. Each returns velreg's exit code.
namespace modHistoryCommands {

// Takes "--comment TEXT", "--comment=TEXT" or "-m TEXT" out of args; false with *error when
// the text is missing.
bool TakeComment(QStringList *args, QString *comment, QString *error);
// An argument that names a revision: "@17".
bool IsRevision(const QString &arg);

// Says what is wrong with a command line, with the usage; returns the exit code for it.
using UsageErrorFn = std::function<int(const QString &message)>;

int RunLog(const QStringList &args, const UsageErrorFn &usageError);
int RunShow(const QStringList &args, const UsageErrorFn &usageError);
int RunRollback(const QStringList &args, const UsageErrorFn &usageError);
// diff with an @REV on either side.
int RunDiff(const QStringList &args, const UsageErrorFn &usageError);
// Writes nothing when the bounds asked for are those the store has.
int RunHistoryLimit(const QStringList &args, const UsageErrorFn &usageError);

} // namespace modHistoryCommands
