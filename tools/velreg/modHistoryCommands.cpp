/*
 * Carries out velreg's history commands: it reads revisions through clsStoreHistory, prints them
 * as text or JSON, and passes rollbacks and new bounds back to it. Each command checks its
 * arguments first or hands them to the caller's usage function, gathers its whole output in a
 * string and sends it through written, so an error on the way leaves the standard output empty.
 * Keys are compared by the string History::Order makes of their path, which puts a key directly
 * before its subtree. For a diff, revisions are turned into .reg text so that modRegDiff can treat
 * them like files.
 */
#include "modHistoryCommands.h"

#include <cstdio>
#include <map>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "clsRegFile.h"
#include "clsRegKey.h"
#include "clsRegWriter.h"
#include "clsSqliteStore.h"
#include "clsStoreHistory.h"
#include "modRegDiff.h"

namespace {

using History = clsStoreHistory;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int fail(const QString &message, int code = kExitFailure)
{
    std::fprintf(stderr, "velreg: %s\n", qPrintable(message));
    return code;
}

// Flushes before reporting success: the text may still sit in the buffer of stdout, and a full
// disk or a closed pipe would otherwise go unnoticed behind exit code 0.
int written(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    return std::fflush(stdout) == 0 ? 0 : fail(QStringLiteral("cannot write the output"));
}

// Takes a revision with or without the leading "@", so "17" and "@17" both give 17. "@" alone,
// text that is no number and negative numbers are refused, but *rev may have been overwritten by
// then; use it only after true.
bool parseRevision(QString arg, qint64 *rev)
{
    if (arg.startsWith(u'@'))
        arg.remove(0, 1);
    bool ok = false;
    *rev = arg.toLongLong(&ok);
    return ok && *rev >= 0;
}

QString timeText(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(Qt::ISODate);
}

// Both arguments are strings from History::Order, in which character 1 separates the parts of a
// path. Asking for that separator after the scope keeps a key "ab" out of the scope "a". An empty
// scope holds every key.
bool inScope(const QString &order, const QString &scope)
{
    return scope.isEmpty() || order == scope || order.startsWith(scope + QChar(1));
}

// A revision touches the key when it changed something at or below it, or made a key above.
bool touches(const std::vector<History::Change> &changes, const QString &scope)
{
    // The second test swaps the arguments on purpose: a created key stands for its whole subtree,
    // so creating "a" also counts for the scope "a\b", although no change names "a\b" itself.
    for (const History::Change &c : changes) {
        const QString order = History::Order(c.path);
        if (inScope(order, scope) || (c.kind == History::chgKeyCreated && inScope(scope, order)))
            return true;
    }
    return false;
}

// A value may take several lines, and each needs the sign. The last line break is cut off first,
// so that replacing the others does not leave a lone sign at the end: "x\ny\n" with "-" becomes
// "-x\n-y\n". When the value cannot be formatted, the reason stands in its place.
QString valueLines(QChar sign, const QString &name, quint32 type, const QByteArray &data)
{
    QString text, reason;
    if (!clsRegWriter::FormatValue(name, type, data, modRegFormat::Format::Utf8, &text, &reason))
        text = reason + u'\n';
    text.chop(1);
    return sign + text.replace(u'\n', u'\n' + QString(sign)) + u'\n';
}

QString keyLine(QChar sign, const QString &path)
{
    return sign + u'[' + modRegFormat::DisplayPath(path) + QStringLiteral("]\n");
}

// The tree as .reg text, in export order.
QByteArray treeText(const History::Tree &tree)
{
    // RunDiff hands this text to modRegDiff, which parses it like the text of a file, so it has to
    // stay valid .reg syntax: the header, then each key in brackets with its values below.
    QString text = modRegFormat::kHeader5 + QStringLiteral("\n\n");
    for (const auto &[order, key] : tree) {
        text += u'[' + modRegFormat::DisplayPath(key.path) + QStringLiteral("]\n");
        for (const auto &[id, v] : key.values) {
            QString lines, reason;
            if (clsRegWriter::FormatValue(v.name, v.type, v.data, modRegFormat::Format::Utf8,
                                          &lines, &reason))
                text += lines;
        }
        text += u'\n';
    }
    return text.toUtf8();
}

// Text of the store's history for a terminal: every character that is not printable (line
// breaks, terminal escapes, bidirectional controls) as an escape as Python writes it, so one
// revision stays one line and nothing reaches the terminal as a command. With quoted, also
// the backslash and the double quote, so the quoted text reads back exactly.
QString printable(const QString &text, bool quoted)
{
    QString out;
    // Goes by code points, not by QChar, so that a character outside the basic plane is judged and
    // escaped as one and not as two surrogates.
    for (const char32_t c : text.toUcs4()) {
        // Has to come before the test for printable characters, which the backslash and the quote
        // would pass unescaped.
        if (quoted && (c == U'\\' || c == U'"')) {
            out += u'\\';
            out += QChar(char16_t(c));
        } else if (c == U'\n') {
            out += QStringLiteral("\\n");
        } else if (c == U'\r') {
            out += QStringLiteral("\\r");
        } else if (c == U'\t') {
            out += QStringLiteral("\\t");
        } else if (QChar::isPrint(c)) {
            out += QString::fromUcs4(&c, 1);
        } else {
            const int width = c <= 0xFF ? 2 : c <= 0xFFFF ? 4 : 8;
            out += (width == 2   ? QStringLiteral("\\x")
                    : width == 4 ? QStringLiteral("\\u")
                                 : QStringLiteral("\\U")) +
                   QStringLiteral("%1").arg(uint(c), width, 16, QLatin1Char('0'));
        }
    }
    return out;
}

// log and show read the history: a comment is given to the commands that write.
bool takesNoComment(const QString &command, const QStringList &args,
                    const modHistoryCommands::UsageErrorFn &usageError, int *code)
{
    // Looks at every argument before the caller counts them, so "log -m text" gets this message
    // and not the one about too many keys. The section call cuts "--comment=text" down to the
    // option's name.
    for (const QString &a : args) {
        if (a == QLatin1String("-m") || a == QLatin1String("--comment") ||
            a.startsWith(QLatin1String("--comment="))) {
            *code = usageError(QStringLiteral("%1 takes no comment (%2 is for the writing "
                                              "commands: import, delete, set, rollback and "
                                              "history-limit)")
                                   .arg(command, a.section(u'=', 0, 0)));
            return false;
        }
    }
    return true;
}

// Prints the error itself, so a caller only has to return kExitFailure when this is false.
bool keyArg(const QString &arg, QString *subPath)
{
    QString error;
    if (clsRegFile::ParseKeyPath(arg, subPath, &error))
        return true;
    fail(QStringLiteral("%1: %2").arg(arg, error));
    return false;
}

// What one revision did to one key. A key can be both deleted and created in the same revision, so
// the two flags are independent. The pointers refer to elements of RunShow's vector of changes,
// which must neither grow nor go away while they are in use.
struct KeyChanges
{
    QString path;
    bool created = false;
    bool deleted = false;
    std::vector<const History::Change *> values;
};

} // namespace

namespace modHistoryCommands {

// Removes the option wherever it stands, so the commands see only their own arguments. When it is
// given more than once, the last text wins. On false, args may already have lost earlier comment
// options.
bool TakeComment(QStringList *args, QString *comment, QString *error)
{
    for (qsizetype i = 0; i < args->size(); ++i) {
        const QString &a = args->at(i);
        if (a.startsWith(QLatin1String("--comment="))) {
            *comment = a.mid(10);
            // Stepping back after the removal makes the loop look at the argument that has moved
            // into this place. The text was copied out before, since a refers to the list's own
            // element.
            args->removeAt(i--);
        } else if (a == QLatin1String("--comment") || a == QLatin1String("-m")) {
            if (i + 1 >= args->size()) {
                *error = QStringLiteral("%1 needs a TEXT").arg(a);
                return false;
            }
            *comment = args->at(i + 1);
            // The option and its text go together, so a text that looks like an option is never
            // read as one: "-m --json" makes "--json" the comment.
            args->remove(i, 2);
            --i;
        }
    }
    return true;
}

// The "@" is required here, although parseRevision can do without it: diff also takes file names,
// and "17" has to stay a file called 17.
bool IsRevision(const QString &arg)
{
    qint64 rev = 0;
    return arg.startsWith(u'@') && parseRevision(arg, &rev);
}

// Lists the revisions in the order History::Revisions gives them. With a KEY, the changes of each
// revision are loaded as well, and those that do not touch the key are skipped.
int RunLog(const QStringList &argsIn, const UsageErrorFn &usageError)
{
    QStringList args = argsIn;
    const bool json = args.removeAll(QStringLiteral("--json")) > 0;
    int code = 0;
    if (!takesNoComment(QStringLiteral("log"), args, usageError, &code))
        return code;
    if (args.size() > 1)
        return usageError(QStringLiteral("log takes at most one KEY"));
    QString scope;
    if (!args.isEmpty()) {
        QString sub;
        if (!keyArg(args[0], &sub))
            return kExitFailure;
        scope = History::Order(sub);
    }
    std::vector<History::Revision> revisions;
    clsSqliteStore &store = clsSqliteStore::Instance();
    if (const qint32 rc = History::Revisions(&revisions))
        return fail(QStringLiteral("log: %1").arg(store.FailureText(rc)));
    QJsonArray array;
    QString text;
    for (const History::Revision &r : revisions) {
        // Tests the arguments and not the scope, because the two differ when the scope is empty: a
        // KEY was given then, and touches still drops a revision that recorded no changes.
        if (!args.isEmpty()) {
            std::vector<History::Change> changes;
            if (const qint32 rc = History::Changes(r.rev, nullptr, &changes))
                return fail(QStringLiteral("log: %1").arg(store.FailureText(rc)));
            if (!touches(changes, scope))
                continue;
        }
        // The strings go in as they are, without printable: QJsonDocument does its own escaping,
        // and a reader of the JSON gets the real text back.
        if (json) {
            array.append(QJsonObject{{QStringLiteral("revision"), r.rev},
                                     {QStringLiteral("time"), timeText(r.time)},
                                     {QStringLiteral("uid"), r.uid},
                                     {QStringLiteral("user"), r.user},
                                     {QStringLiteral("program"), r.program},
                                     {QStringLiteral("comment"), r.comment},
                                     {QStringLiteral("changes"), r.changes}});
            continue;
        }
        text += QStringLiteral("%1  %2  %3 (%4)  %5  \"%6\"  %7 %8\n")
                    .arg(r.rev)
                    .arg(timeText(r.time), printable(r.user, false))
                    .arg(r.uid)
                    .arg(printable(r.program, false), printable(r.comment, true))
                    .arg(r.changes)
                    .arg(r.changes == 1 ? QStringLiteral("change") : QStringLiteral("changes"));
    }
    if (json)
        text = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
    return written(text);
}

// Groups the recorded changes by key, then writes a block for each key in export order: "-" for
// what went, "+" for what came, and a blank before the name of a key that stayed.
int RunShow(const QStringList &argsIn, const UsageErrorFn &usageError)
{
    QStringList args = argsIn;
    const bool json = args.removeAll(QStringLiteral("--json")) > 0;
    int code = 0;
    if (!takesNoComment(QStringLiteral("show"), args, usageError, &code))
        return code;
    qint64 rev = 0;
    if (args.size() != 1 || !parseRevision(args[0], &rev))
        return usageError(QStringLiteral("show needs one REV (a revision number)"));
    clsSqliteStore &store = clsSqliteStore::Instance();
    History::Revision revision;
    std::vector<History::Change> changes;
    if (const qint32 rc = History::Changes(rev, &revision, &changes)) {
        // A revision number the history does not hold is told apart from a store that fails,
        // because the store's general text for this code would not mention the revision.
        if (rc == ERROR_FILE_NOT_FOUND)
            return fail(QStringLiteral("show: the history holds no revision %1").arg(rev));
        return fail(QStringLiteral("show: %1").arg(store.FailureText(rc)));
    }
    // The map sorts by the order string, which brings all changes to one key together and gives
    // the order of the output, whatever order they were recorded in.
    std::map<QString, KeyChanges> keys;
    bool anyCreated = false;
    for (const History::Change &c : changes) {
        KeyChanges &k = keys[History::Order(c.path)];
        k.path = c.path;
        k.created = k.created || c.kind == History::chgKeyCreated;
        k.deleted = k.deleted || c.kind == History::chgKeyDeleted;
        anyCreated = anyCreated || c.kind == History::chgKeyCreated;
        if (c.kind == History::chgValue)
            k.values.push_back(&c);
    }
    // What a created key held right after the revision: the store now with the later ones
    // undone (a created key's subtree is recorded as new, not value by value).
    History::Tree after;
    // Rebuilding the state means undoing all later revisions, so it is done only when a created
    // key needs it. Deleted and changed values carry their old and new data in the change itself.
    if (anyCreated) {
        QString error;
        if (const qint32 rc = History::StateAfter(rev, QString(), &after, &error))
            return fail(
                QStringLiteral("show: %1").arg(error.isEmpty() ? store.FailureText(rc) : error));
    }
    QString text;
    QJsonArray array;
    // Both forms of output share the same lines: JSON gets one object per block, with the lines as
    // a string, and plain text is just the blocks one after another.
    const auto add = [&](const QString &change, const QString &path, const QString &lines) {
        if (json)
            array.append(QJsonObject{{QStringLiteral("change"), change},
                                     {QStringLiteral("key"), modRegFormat::DisplayPath(path)},
                                     {QStringLiteral("lines"), lines}});
        else
            text += lines;
    };
    for (const auto &[order, k] : keys) {
        // Comes before the block for created keys, so a key that was deleted and made again in one
        // revision shows its old values first and then its new content.
        if (k.deleted) {
            QString lines = keyLine(u'-', k.path);
            for (const History::Change *c : k.values)
                if (c->hadOld)
                    lines += valueLines(u'-', c->name, c->oldType, c->oldData);
            add(QStringLiteral("key deleted"), k.path, lines);
        }
        if (k.created) {
            // The subtree is one unbroken run in the map, as the separator sorts below the other
            // characters of a path. The walk can therefore start at the key and stop at the first
            // entry out of scope.
            for (auto it = after.lower_bound(order); it != after.end() && inScope(it->first, order);
                 ++it) {
                QString lines = keyLine(u'+', it->second.path);
                for (const auto &[id, v] : it->second.values)
                    lines += valueLines(u'+', v.name, v.type, v.data);
                add(QStringLiteral("key created"), it->second.path, lines);
            }
        }
        // Only for a key that existed before and after. For a created key the state already
        // includes its values, and for a deleted key the old ones were listed above.
        if (!k.deleted && !k.created && !k.values.empty()) {
            QString lines = keyLine(u' ', k.path);
            for (const History::Change *c : k.values) {
                // hadOld and hasNew tell the three cases apart: a new value gives only a "+" line,
                // a removed one only "-", and a replaced one "-" followed by "+".
                if (c->hadOld)
                    lines += valueLines(u'-', c->name, c->oldType, c->oldData);
                if (c->hasNew)
                    lines += valueLines(u'+', c->name, c->newType, c->newData);
            }
            add(QStringLiteral("values changed"), k.path, lines);
        }
    }
    if (json)
        text = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
    return written(text);
}

// Unlike log, this prints nothing on success. Without a KEY, sub stays empty, the path of the
// root.
int RunRollback(const QStringList &args, const UsageErrorFn &usageError)
{
    qint64 rev = 0;
    if (args.isEmpty() || args.size() > 2 || !parseRevision(args[0], &rev))
        return usageError(QStringLiteral("rollback needs REV and at most one KEY"));
    QString sub;
    if (args.size() == 2 && !keyArg(args[1], &sub))
        return kExitFailure;
    QString error;
    if (History::Rollback(rev, sub, &error) != 0)
        return fail(
            QStringLiteral("rollback %1: %2 (nothing was written)").arg(args.join(u' '), error));
    return 0;
}

// The exit code is 0 for no difference, 1 for some and 2 for trouble, like that of the diff tool.
// A script can tell "different" from "failed" only as long as every failure here returns
// kExitUsage.
int RunDiff(const QStringList &args, const UsageErrorFn &usageError)
{
    if (args.isEmpty() || args.size() > 2)
        return usageError(QStringLiteral("diff needs A and at most one B"));
    clsSqliteStore &store = clsSqliteStore::Instance();
    QByteArray texts[2];
    for (qsizetype i = 0; i < 2; ++i) {
        QString error;
        // Without a B, the second side is the store as it is now.
        if (i >= args.size()) {
            if (!clsRegFile::Export(modRegFormat::kRootName, &texts[i], &error))
                return fail(QStringLiteral("diff: %1").arg(error), kExitUsage);
            continue;
        }
        qint64 rev = 0;
        if (IsRevision(args[i]) && parseRevision(args[i], &rev)) {
            History::Tree tree;
            if (const qint32 rc = History::StateAfter(rev, QString(), &tree, &error))
                return fail(QStringLiteral("diff %1: %2")
                                .arg(args[i], error.isEmpty() ? store.FailureText(rc) : error),
                            kExitUsage);
            texts[i] = treeText(tree);
            continue;
        }
        QFile file(args[i]);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("diff %1: %2").arg(args[i], file.errorString()), kExitUsage);
        texts[i] = file.readAll();
    }
    // The changes lead from B to A on both paths. Say B has the values x and y under a key and A
    // only x: as a revision, A reports y as removed, but as a file it leaves y alone, since
    // importing it would not touch y.
    QString changes, error;
    // A .reg file as A is what importing it would change; a revision is a whole state.
    const bool stateA = IsRevision(args[0]);
    if (!(stateA ? modRegDiff::Compare(texts[1], texts[0], &changes, &error)
                 : modRegDiff::Diff(texts[0], &texts[1], &changes, &error)))
        return fail(QStringLiteral("diff %1: %2").arg(args.join(u' '), error), kExitUsage);
    // written returns 1 on failure, which would read as "different" here, so it is turned into 2.
    if (written(changes) != 0)
        return kExitUsage;
    return changes.isEmpty() ? 0 : 1;
}

// Reads the present bounds before anything else, as they serve both the listing without arguments
// and the test for an unchanged setting.
int RunHistoryLimit(const QStringList &args, const UsageErrorFn &usageError)
{
    clsSqliteStore &store = clsSqliteStore::Instance();
    qint64 revisions = 0, bytes = 0;
    if (const qint32 rc = History::Limits(&revisions, &bytes))
        return fail(QStringLiteral("history-limit: %1").arg(store.FailureText(rc)));
    // A size of 0 or less is shown as "auto", matching the test for sameBytes below.
    const auto limitsText = [](qint64 count, qint64 size) {
        return QStringLiteral("revisions %1\nbytes %2\n")
            .arg(count)
            .arg(size > 0 ? QString::number(size) : QStringLiteral("auto"));
    };
    if (args.isEmpty())
        return written(limitsText(revisions, bytes));
    bool ok = false;
    const qint64 wantRevisions = args[0].toLongLong(&ok);
    // 0 leaves the bound in bytes as it is, -1 makes it automatic; a number below 1 is no
    // size (-1 must not stand in for "auto").
    qint64 wantBytes = 0;
    // With REVISIONS alone there is no size to check, so this starts out true and wantBytes stays
    // 0.
    bool bytesOk = args.size() == 1;
    if (args.size() == 2) {
        if (args[1] == QLatin1String("auto")) {
            wantBytes = -1;
            bytesOk = true;
        } else {
            wantBytes = args[1].toLongLong(&bytesOk);
            bytesOk = bytesOk && wantBytes >= 1;
        }
    }
    if (!ok || wantRevisions < 1 || args.size() > 2 || !bytesOk)
        return usageError(QStringLiteral("history-limit needs REVISIONS (1 or more) and at most "
                                         "one BYTES (1 or more, or \"auto\")"));
    // Setting what is already set would record a revision of no change, and push a real one
    // out of the history.
    const bool sameBytes = wantBytes == 0 || (wantBytes < 0 ? bytes <= 0 : bytes == wantBytes);
    if (wantRevisions == revisions && sameBytes) {
        // Goes to the standard error, because the command succeeded and has no output of its own
        // to give. The two lines are joined as "revisions 100, bytes auto".
        std::fprintf(
            stderr, "velreg: history-limit: unchanged (%s): nothing was written\n",
            qPrintable(
                limitsText(revisions, bytes).trimmed().replace(u'\n', QStringLiteral(", "))));
        return 0;
    }
    if (const qint32 rc = History::SetLimits(wantRevisions, wantBytes))
        return fail(QStringLiteral("history-limit: %1").arg(store.FailureText(rc)));
    return 0;
}

} // namespace modHistoryCommands
