#pragma once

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

int RunLog(const QStringList &args);
int RunShow(const QStringList &args);
int RunRollback(const QStringList &args);
// diff with an @REV on either side.
int RunDiff(const QStringList &args);
int RunHistoryLimit(const QStringList &args);

} // namespace modHistoryCommands
