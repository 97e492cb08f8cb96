/*
 * Imports, exports, queries and edits the store's keys under HKEY_CLASSES_ROOT, using registry
 * file text as the outside form. Import feeds a device through a line source and a parser, whose
 * operations are applied one by one inside a single write transaction. Export goes the other way:
 * a tree walk inside a read view drives a writer. The functions for single keys and values first
 * split the key path, then work through a key handle or the store itself. Failures come back as
 * false with a message in *error.
 */
#include "clsRegFile.h"

#include <QBuffer>
#include <QIODevice>
#include <QStringList>

#include "clsRegKey.h"
#include "clsRegLineSource.h"
#include "clsRegParser.h"
#include "clsRegWriter.h"
#include "clsSqliteStore.h"

namespace {

// The key handle carries state from one operation to the next: OpenKey sets it, and the SetValue
// and DeleteValue operations that follow act on it. The caller must therefore pass the same key
// for the whole file.
qint32 applyOperation(const clsRegOperation &op, clsRegKey &key)
{
    qint32 rc = ERROR_SUCCESS;
    switch (op.kind) {
    case clsRegOperation::OpenKey:
        rc = key.CreateKey(HKEY_CLASSES_ROOT, op.key, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS);
        break;
    case clsRegOperation::DeleteKey:
        // The handle may point into the tree about to be deleted, so it is let go first.
        key.CloseReg();
        rc = clsSqliteStore::Instance().DeleteTree(HKEY_CLASSES_ROOT, op.key);
        if (rc == ERROR_FILE_NOT_FOUND)
            rc = ERROR_SUCCESS; // deleting what is not there is done
        break;
    case clsRegOperation::SetValue:
        rc = key.SetValueRaw(op.type, op.data, op.name);
        break;
    case clsRegOperation::DeleteValue:
        rc = key.DeleteValue(op.name);
        if (rc == ERROR_FILE_NOT_FOUND)
            rc = ERROR_SUCCESS;
        break;
    }
    return rc;
}

// The walk from hKey (shown as displayPath) into the writer, one block per key.
qint32 exportTree(quint32 hKey, const QString &displayPath, QIODevice *out,
                  modRegFormat::Format format, QString *reason)
{
    clsRegWriter writer(out, format, displayPath);
    // The visitor can only answer go on or stop, so the writer's own code is kept here for use
    // after the walk.
    qint32 written = ERROR_SUCCESS;
    clsSqliteStore::TreeVisitor visitor;
    visitor.key = [&](int depth, QByteArrayView name) {
        written = writer.Key(depth, name, reason);
        return written == ERROR_SUCCESS;
    };
    visitor.value = [&](QByteArrayView name, quint32 type, QByteArrayView data) {
        written = writer.Value(name, type, data, reason);
        return written == ERROR_SUCCESS;
    };
    const qint32 rc = clsSqliteStore::Instance().WalkTree(hKey, visitor);
    // An aborted walk is taken to mean that a visitor stopped it; the cause is then the writer's
    // code, not the walk's.
    if (rc == ERROR_REQUEST_ABORTED)
        return written;
    if (rc != ERROR_SUCCESS)
        return rc;
    return writer.Finish(reason);
}

// The key at keyPath opened for reading, or why not.
bool openForRead(const QString &keyPath, clsRegKey *key, QString *error)
{
    // A missing key gets a message with the store's path, so the user can see which store was
    // searched; other failures use the store's own text.
    QString subPath;
    if (!clsRegFile::ParseKeyPath(keyPath, &subPath, error))
        return false;
    clsSqliteStore &store = clsSqliteStore::Instance();
    const qint32 rc = key->OpenReg(HKEY_CLASSES_ROOT, subPath, KEY_READ);
    if (rc == ERROR_FILE_NOT_FOUND)
        *error = QStringLiteral("the key does not exist (store %1)").arg(store.Path());
    else if (rc != ERROR_SUCCESS)
        *error = store.FailureText(rc);
    return rc == ERROR_SUCCESS;
}

} // namespace

bool clsRegFile::ParseKeyPath(const QString &keyPath, QString *subPath, QString *error)
{
    // Blanks around the path are dropped. The resulting subPath is relative to HKEY_CLASSES_ROOT
    // and empty for the root itself, which Delete relies on.
    return modRegFormat::SplitKeyPath(keyPath.trimmed(), true, subPath, error);
}

bool clsRegFile::Import(const QByteArray &bytes, QString *error, bool headerOptional)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return Import(&buffer, error, headerOptional);
}

bool clsRegFile::Import(QIODevice *in, QString *error, bool headerOptional)
{
    qsizetype mark = 0;
    // Peeking leaves the bytes in the device, so only the mark found by Detect is then skipped.
    // The origin is noted before that, so a second pass can start at the same place, origin +
    // mark.
    clsRegLineSource::Encoding encoding = clsRegLineSource::Detect(in->peek(4), &mark);
    const qint64 origin = in->pos();
    in->read(mark);

    clsSqliteStore &store = clsSqliteStore::Instance();
    // Runs at most twice: the second pass is entered only from Utf8 and switches to Windows1252,
    // which cannot satisfy that condition again.
    for (;;) {
        // The transaction begins with the first operation, so a file that is no registry file
        // is told so first; all of the file or nothing of it is written.
        bool begun = false;
        qint32 rc = ERROR_SUCCESS;
        int failedLine = 0;
        clsRegKey key;
        const clsRegParser::Sink apply = [&](const clsRegOperation &op) {
            if (!begun) {
                rc = store.BeginTransaction();
                if (rc != ERROR_SUCCESS)
                    return false;
                begun = true;
            }
            // Set before the operation is applied, so that a store failure names the line it came
            // from. It stays 0 when the transaction could not begin, and the message then has no
            // line number.
            failedLine = op.line;
            rc = applyOperation(op, key);
            return rc == ERROR_SUCCESS;
        };
        clsRegLineSource source(in, encoding);
        clsRegParseError parseError;
        bool parsed = clsRegParser::Parse(source, headerOptional, apply, &parseError);
        // Closed on every outcome, so the handle does not outlive the transaction it was opened
        // in.
        key.CloseReg();
        // A valid file without operations has begun nothing yet. Beginning here makes a store that
        // refuses a transaction fail the import instead of passing as success.
        if (parsed && !begun) {
            rc = store.BeginTransaction();
            begun = rc == ERROR_SUCCESS;
        }
        if (parsed && begun) {
            rc = store.CommitTransaction();
            if (rc != ERROR_SUCCESS) {
                *error = store.FailureText(rc);
                return false;
            }
            return true;
        }
        // Undoes the operations applied before the failure. This must come before the retry below,
        // which applies the file again from its start in a new transaction.
        if (begun)
            store.RollbackTransaction();
        // Bytes that are not UTF-8 may turn up only after many good lines, so the whole text is
        // read again in the other encoding. A device that cannot seek back keeps the first pass's
        // error.
        if (parseError.notUtf8 && encoding == clsRegLineSource::Encoding::Utf8 &&
            in->seek(origin + mark)) {
            encoding = clsRegLineSource::Encoding::Windows1252;
            continue;
        }
        // A failed rc means the store refused an operation or the transaction; otherwise the
        // parser rejected the text and its own line and reason are shown.
        if (rc != ERROR_SUCCESS)
            *error = failedLine > 0
                         ? QStringLiteral("line %1: %2").arg(failedLine).arg(store.FailureText(rc))
                         : store.FailureText(rc);
        else
            *error = QStringLiteral("line %1: %2").arg(parseError.line).arg(parseError.reason);
        return false;
    }
}

// *text is assigned only on success, so a failed export leaves the caller's bytes as they were.
// The device overload gives no such promise: out may already hold part of the text when it fails.
bool clsRegFile::Export(const QString &keyPath, QByteArray *text, QString *error,
                        modRegFormat::Format format)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!Export(keyPath, &buffer, error, format))
        return false;
    *text = buffer.buffer();
    return true;
}

bool clsRegFile::Export(const QString &keyPath, QIODevice *out, QString *error,
                        modRegFormat::Format format)
{
    QString subPath;
    if (!ParseKeyPath(keyPath, &subPath, error))
        return false;
    clsSqliteStore &store = clsSqliteStore::Instance();
    QString reason;
    // The lookup, the path and the walk share one read view. Once BeginRead succeeds, each path
    // below reaches EndRead, and the key is closed before it.
    qint32 rc = store.BeginRead();
    if (rc == ERROR_SUCCESS) {
        clsRegKey key;
        rc = key.OpenReg(HKEY_CLASSES_ROOT, subPath, KEY_READ);
        QString storedPath;
        if (rc == ERROR_SUCCESS)
            rc = store.KeyPath(key.m_hKey, &storedPath);
        if (rc == ERROR_SUCCESS)
            rc =
                exportTree(key.m_hKey, modRegFormat::DisplayPath(storedPath), out, format, &reason);
        key.CloseReg();
        // A failure met inside the view (a corrupt page) fails the export, never shortens it.
        const qint32 viewFailure = store.EndRead();
        // The first failure wins; the view's failure counts only when everything before it
        // succeeded.
        if (rc == ERROR_SUCCESS)
            rc = viewFailure;
    }
    // The writer's reason is preferred, as it is more specific than the store's text for the same
    // code.
    if (rc != ERROR_SUCCESS) {
        *error = reason.isEmpty() ? store.FailureText(rc) : reason;
        return false;
    }
    return true;
}

bool clsRegFile::Delete(const QString &keyPath, QString *error)
{
    QString subPath;
    if (!ParseKeyPath(keyPath, &subPath, error))
        return false;
    // An empty subPath is the root, whose deletion would take the whole tree with it.
    if (subPath.isEmpty()) {
        *error = QStringLiteral("the root key cannot be deleted");
        return false;
    }
    clsSqliteStore &store = clsSqliteStore::Instance();
    // A key that does not exist is an error here, whereas a deletion in an imported file treats it
    // as done.
    const qint32 rc = store.DeleteTree(HKEY_CLASSES_ROOT, subPath);
    if (rc != ERROR_SUCCESS) {
        *error = store.FailureText(rc);
        return false;
    }
    return true;
}

namespace {

// The unnamed default value is shown as @, the way registry files write it.
QString valueLabel(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("@") : u'"' + name + u'"';
}

// The lines of the named values of the open key; *missing names one that is not there.
qint32 valueLines(quint32 hKey, const QStringList &names, QString *text, QString *missing,
                  QString *error)
{
    clsSqliteStore &store = clsSqliteStore::Instance();
    for (const QString &name : names) {
        quint32 type = REG_NONE;
        QByteArray data;
        // *missing is set on any failure, but Query uses it only when the code is
        // ERROR_FILE_NOT_FOUND.
        if (const qint32 rc = store.QueryValue(hKey, name, &type, &data)) {
            *missing = name;
            return rc;
        }
        QString line;
        // FormatValue puts its explanation in *error, and Query shows that instead of a text for
        // the code returned here.
        if (!clsRegWriter::FormatValue(name, type, data, modRegFormat::Format::Utf8, &line, error))
            return ERROR_INVALID_PARAMETER;
        *text += line;
    }
    return ERROR_SUCCESS;
}

// The stored name of the value name names (in the case it was created with), else name.
QString storedName(const QStringList &names, const QString &name)
{
    // Names are compared case-folded: asking for "port" finds a stored "Port" and returns "Port".
    // With no match the name goes on as typed, so the lookup that follows fails and the message
    // quotes the user's spelling.
    const QString folded = clsSqliteStore::FoldCase(name);
    for (const QString &stored : names)
        if (clsSqliteStore::FoldCase(stored) == folded)
            return stored;
    return name;
}

} // namespace

// Gives one of three texts: with bSubkeys, the full path of each direct subkey, and name plays no
// part in the listing; with a name, that value's line alone; with neither, the key's bracketed
// heading followed by its values.
bool clsRegFile::Query(const QString &keyPath, const QString *name, bool bSubkeys, QString *text,
                       QString *error)
{
    clsSqliteStore &store = clsSqliteStore::Instance();
    clsRegKey key;
    if (!openForRead(keyPath, &key, error))
        return false;
    QString storedPath;
    qint32 rc = store.KeyPath(key.m_hKey, &storedPath);
    const QString display = modRegFormat::DisplayPath(storedPath);
    text->clear();
    // Must be empty from here on, because the end of this function takes a filled *error as a
    // message already made.
    error->clear();
    QStringList names;
    if (rc == ERROR_SUCCESS)
        rc =
            bSubkeys ? store.EnumSubKeys(key.m_hKey, &names) : store.EnumValues(key.m_hKey, &names);
    QString missing;
    if (rc == ERROR_SUCCESS && bSubkeys) {
        for (const QString &sub : std::as_const(names))
            *text += display + u'\\' + sub + u'\n';
    } else if (rc == ERROR_SUCCESS) {
        if (name)
            names = QStringList{storedName(names, *name)};
        else
            *text = u'[' + display + QStringLiteral("]\n");
        rc = valueLines(key.m_hKey, names, text, &missing, error);
    }
    // Only a query for a named value may blame the name; without one, the same code falls through
    // to the store's text.
    if (rc == ERROR_FILE_NOT_FOUND && name) {
        *error = QStringLiteral("the key has no value %1 (store %2)")
                     .arg(valueLabel(missing), store.Path());
        return false;
    }
    if (rc != ERROR_SUCCESS) {
        if (error->isEmpty()) // else the value's text could not be made
            *error = store.FailureText(rc);
        return false;
    }
    return true;
}

// Creates the key when it is missing, then sets the value. The path and name are checked before
// the transaction begins, so a refused name never touches the store.
bool clsRegFile::SetValue(const QString &keyPath, const QString &name, quint32 type,
                          const QByteArray &data, QString *error)
{
    QString subPath;
    if (!ParseKeyPath(keyPath, &subPath, error))
        return false;
    // A .reg file cannot hold such a name: every later export of the store would fail.
    const auto hasLineBreak = [](const QString &text) {
        return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    };
    if (hasLineBreak(subPath) || hasLineBreak(name)) {
        *error = hasLineBreak(subPath)
                     ? QStringLiteral("the key name [%1] holds a line break").arg(keyPath)
                     : QStringLiteral("the value name \"%1\" holds a line break").arg(name);
        return false;
    }
    clsSqliteStore &store = clsSqliteStore::Instance();
    // The key and the value in one transaction: a refused value leaves no new key behind.
    qint32 rc = store.BeginTransaction();
    // When the transaction could not begin there is nothing to roll back, and rc goes straight to
    // the error text below.
    if (rc == ERROR_SUCCESS) {
        clsRegKey key;
        rc = key.CreateKey(HKEY_CLASSES_ROOT, subPath, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS);
        if (rc == ERROR_SUCCESS)
            rc = key.SetValueRaw(type, data, name);
        // Closed before the commit or rollback, as in Import, so the handle does not outlast the
        // transaction.
        key.CloseReg();
        if (rc == ERROR_SUCCESS)
            rc = store.CommitTransaction();
        else
            store.RollbackTransaction();
    }
    if (rc != ERROR_SUCCESS) {
        *error = store.FailureText(rc);
        return false;
    }
    return true;
}

bool clsRegFile::DeleteValue(const QString &keyPath, const QString &name, QString *error)
{
    QString subPath;
    if (!ParseKeyPath(keyPath, &subPath, error))
        return false;
    clsSqliteStore &store = clsSqliteStore::Instance();
    clsRegKey key;
    // Opens without creating, so a mistyped path is reported instead of leaving an empty key
    // behind.
    qint32 rc = key.OpenReg(HKEY_CLASSES_ROOT, subPath, KEY_SET_VALUE);
    if (rc == ERROR_FILE_NOT_FOUND) {
        *error = QStringLiteral("the key does not exist (store %1)").arg(store.Path());
        return false;
    }
    if (rc == ERROR_SUCCESS)
        rc = key.DeleteValue(name);
    // The same code was handled above for the key, so here it can only come from DeleteValue and
    // means that the value is missing. Merging the two checks would lose that difference.
    if (rc == ERROR_FILE_NOT_FOUND) {
        *error = QStringLiteral("the key has no value %1 (store %2)")
                     .arg(valueLabel(name), store.Path());
        return false;
    }
    if (rc != ERROR_SUCCESS) {
        *error = store.FailureText(rc);
        return false;
    }
    return true;
}
