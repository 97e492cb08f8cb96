// The check: SQLite's integrity checks, every page's checksum and the key tree's own rules.
#include "clsSqliteStore_p.h"

using namespace sqliteStore;

namespace {

// The lines of "Page N is never used" that the check shows before it counts the rest.
constexpr int kUnreachedShown = 3;

} // namespace

// Runs the checks from the cheapest view of the file to the most detailed: page checksums,
// SQLite's own structure check, foreign keys, then the key tree. Findings gather in problems
// without stopping the later steps, and only a step that could not run ends the sequence. Findings
// with no other failure become ERROR_REGISTRY_CORRUPT at the end.
qint32 clsSqliteStore::Check(QStringList *problems, bool *recovered)
{
    problems->clear();
    *recovered = false;
    // Reset before the early returns, so that a check that gets no further does not keep the
    // previous one's answer.
    m_bCheckedUnverified = false;
    checkEnvironment();
    // The check closes the connection, which would take an open unit's transaction with it.
    if (inUnit())
        return ERROR_INVALID_PARAMETER;
    // Must come before connect(): opened for writing, that makes a new store where the file is
    // missing, and a check would then report on a store it had just created.
    if (const qint32 e = CheckFileExists())
        return e;
    // A fresh connection, so that a journal left behind is found and rolled back now.
    closeDatabase();
    // Looked at before connect(), whose first read may roll the journal back. Only a journal
    // present here and gone afterwards counts as recovered.
    const bool hadJournal = journalLeft(m_strPath);
    // Opened for writing where rights allow, since a read-only connection cannot roll a journal
    // back. This also lets connect() upgrade an older layout before the checks see it.
    const qint32 rc = connect(storeWritable() == ERROR_SUCCESS);
    if (rc != ERROR_SUCCESS && rc != kNoDatabase)
        return rc;
    // A file removed since CheckFileExists() gives kNoDatabase and no connection when opened for
    // reading.
    if (!m_db)
        return ERROR_CANTOPEN;
    *recovered = hadJournal && !journalLeft(m_strPath);
    if (m_eLayout == Layout::Empty) {
        closeDatabase();
        return fail(ERROR_NOT_REGISTRY_FILE, QString());
    }
    QString pageDetail;
    qint32 result = checkPages(problems, &pageDetail);
    // Taken before closeDatabase() below, which sets the layout back to Missing. checkPages()
    // verifies checksums for Layout::Ours alone, so these layouts pass without that test.
    m_bCheckedUnverified = m_eLayout == Layout::Unchecked || m_eLayout == Layout::Unindexed ||
                           m_eLayout == Layout::Legacy;
    // One damaged interior page leaves every page below it unreached: SQLite lists each.
    int unreached = 0;
    if (result == ERROR_SUCCESS)
        result = collectFindings("PRAGMA integrity_check", problems, [&](sqlite3_stmt *s) {
            const QString text = columnText(s, 0);
            if (text == QLatin1String("ok"))
                return QString();
            // A row may hold several lines.
            QStringList kept;
            // The counter moves only for lines that match both ends of the text, as the tests
            // short-circuit. With 10 such lines the first 3 are kept and the summary below says 7
            // more. A row whose lines are all dropped joins to an empty string, which
            // collectFindings() skips.
            for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                if (!line.startsWith(QLatin1String("Page ")) ||
                    !line.endsWith(QLatin1String(" is never used")) ||
                    ++unreached <= kUnreachedShown)
                    kept.append(line);
            return kept.join(QLatin1Char('\n'));
        });
    if (unreached > kUnreachedShown)
        problems->append(QStringLiteral("and %1 more pages are never used (no table or index "
                                        "reaches them)")
                             .arg(unreached - kUnreachedShown));
    if (result == ERROR_SUCCESS && m_bHasSchema)
        result = collectFindings("PRAGMA foreign_key_check", problems, [](sqlite3_stmt *s) {
            return QStringLiteral("%1 row %2 refers to a missing %3 row")
                .arg(columnText(s, 0))
                .arg(sqlite3_column_int64(s, 1))
                .arg(columnText(s, 2));
        });
    if (result == ERROR_SUCCESS && m_bHasSchema) {
        QStringList findings;
        result = VerifyTree(&findings);
        if (result == ERROR_REGISTRY_CORRUPT)
            result = ERROR_SUCCESS; // reported below, with the rest
        problems->append(findings);
    }
    closeDatabase();
    // A step that failed for another reason, such as a lock, keeps its own code even when problems
    // were found.
    if (result == ERROR_SUCCESS && !problems->isEmpty())
        result = fail(ERROR_REGISTRY_CORRUPT, QString());
    // The pages that failed their checksums say most about what happened.
    if (result == ERROR_REGISTRY_CORRUPT && !pageDetail.isEmpty())
        fail(result, pageDetail);
    return result;
}

// Under a read lock: integrity_check reads the b-trees alone, this every page, free ones too.
qint32 clsSqliteStore::checkPages(QStringList *problems, QString *pageDetail)
{
    // BEGIN takes no lock by itself: the first read, in lookForSchema(), does, and it is held
    // until the COMMIT below, so no writer changes pages while they are verified.
    qint32 result = exec("BEGIN");
    if (result == ERROR_SUCCESS)
        result = lookForSchema();
    if (result == ERROR_SUCCESS && m_eLayout == Layout::Ours) {
        QList<quint32> bad;
        QString error;
        if (!modChecksumVfs::VerifyFile(QFile::decodeName(m_strPath.c_str()), &bad, &error)) {
            problems->append(error);
        } else {
            for (const quint32 page : std::as_const(bad))
                problems->append(QStringLiteral("page %1 does not hold what was written there "
                                                "(its checksum does not match)")
                                     .arg(page));
            // The code fail() returns is dropped on purpose: result stays ERROR_SUCCESS so that
            // Check() goes on to its other steps. Only the stored detail matters here, and it is
            // handed out through pageDetail because connect(), called again by VerifyTree(),
            // clears it. Bad pages 5, 9 and 12 give "3 of its pages" and "page 5 first".
            if (bad.size() == 1)
                fail(ERROR_REGISTRY_CORRUPT,
                     QStringLiteral("the store file is corrupt: page %1 does not hold what was "
                                    "written there (its checksum does not match); %2")
                         .arg(bad.first())
                         .arg(QLatin1String(kDamageAdvice)));
            else if (!bad.isEmpty())
                fail(ERROR_REGISTRY_CORRUPT,
                     QStringLiteral("the store file is corrupt: %1 of its pages do not hold what "
                                    "was written there (page %2 first; its checksum does not "
                                    "match); %3")
                         .arg(bad.size())
                         .arg(bad.first())
                         .arg(QLatin1String(kDamageAdvice)));
        }
    }
    *pageDetail = m_lDetailCode == ERROR_REGISTRY_CORRUPT ? m_strDetail : QString();
    // Autocommit is on when BEGIN failed or SQLite has already rolled back after an error, and a
    // COMMIT would then fail for want of a transaction.
    if (!sqlite3_get_autocommit(m_db))
        exec("COMMIT");
    return result;
}

// Hands each result row to describe, where an empty string means nothing to report. The return
// value tells only whether the statement ran to its end: findings alone still give ERROR_SUCCESS.
qint32 clsSqliteStore::collectFindings(const char *sql, QStringList *problems,
                                       const std::function<QString(sqlite3_stmt *)> &describe)
{
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) != SQLITE_OK) {
        const qint32 e = reportFailure(sqlite3_extended_errcode(m_db), problems);
        sqlite3_finalize(s);
        return e;
    }
    int step;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
        const QString finding = describe(s);
        if (!finding.isEmpty())
            problems->append(finding);
    }
    // Before the finalize, because reportFailure() reads the connection's latest error message.
    const qint32 e = step == SQLITE_DONE ? ERROR_SUCCESS : reportFailure(step, problems);
    sqlite3_finalize(s);
    return e;
}

// A page that failed its checksum by its number, other failures as SQLite words them.
qint32 clsSqliteStore::reportFailure(int sqliteCode, QStringList *problems)
{
    // Copied before failed() runs, so that nothing done there can replace the message.
    const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
    const qint32 e = failed(sqliteCode);
    // The stored detail is used only when it belongs to this very code, not when it is left from a
    // different failure.
    problems->append(e == m_lDetailCode && !m_strDetail.isEmpty() ? m_strDetail : message);
    return e;
}

// Compares each key with its direct parent only. That is enough for the whole tree: a name is
// never empty, so a sound path is longer than its parent's, and parents that form a ring cannot
// all pass.
qint32 clsSqliteStore::VerifyTree(QStringList *findings)
{
    findings->clear();
    const qint32 rc = connect(false);
    if (rc == kNoDatabase)
        return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS)
        return rc;
    // One pass in id order with each key's parent, read in one snapshot.
    sqlite3_stmt *s = nullptr;
    // The join condition leaves the root without a parent row whatever its parent column holds.
    // For other keys a NULL p.id means that the parent does not exist.
    if (sqlite3_prepare_v2(m_db,
                           "SELECT k.id, k.parent, k.name, k.folded, p.id, p.folded"
                           " FROM regkey k LEFT JOIN regkey p ON p.id=k.parent AND k.id<>0"
                           " ORDER BY k.id",
                           -1, &s, nullptr) != SQLITE_OK) {
        const qint32 e = failed(sqlite3_extended_errcode(m_db));
        sqlite3_finalize(s);
        return e;
    }
    const auto problem = [&](qint64 id, const QString &folded, const QString &what) {
        findings->append(QStringLiteral("key %1 (%2): %3")
                             .arg(id)
                             .arg(folded.isEmpty() ? QStringLiteral("no path") : folded, what));
    };
    bool root = false;
    int step;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
        const qint64 id = sqlite3_column_int64(s, 0);
        // A sound key by its bytes, the common case, with no text made of them.
        const QByteArrayView nameBytes = columnBytes(s, 2);
        const QByteArrayView foldedBytes = columnBytes(s, 3);
        const QByteArrayView parentBytes = columnBytes(s, 5);
        // Where the key's own name starts in its path. A parent path of 8 bytes gives 9, with the
        // separator at byte 8; under the root, whose path is empty, it is 0 and the whole path is
        // the name.
        const qsizetype from = parentBytes.isEmpty() ? 0 : parentBytes.size() + 1;
        // The size test must precede the indexing and slicing by from. A key that fails here is
        // not yet wrong: the length is counted in bytes, which can exceed the character count used
        // below, so the slower tests decide.
        if (id != kRootId && sqlite3_column_type(s, 4) != SQLITE_NULL && !nameBytes.isEmpty() &&
            nameBytes.size() <= kMaxKeyNameLength && !nameBytes.contains('\\') &&
            foldedBytes.size() >= from && foldedBytes.startsWith(parentBytes) &&
            (from == 0 || foldedBytes[from - 1] == '\\') &&
            foldsTo(nameBytes, foldedBytes.sliced(from)) &&
            std::count(foldedBytes.begin(), foldedBytes.end(), '\\') < kMaxKeyDepth)
            continue;
        const QString name = columnText(s, 2);
        const QString folded = columnText(s, 3);
        if (id == kRootId) {
            root = true;
            if (!folded.isEmpty())
                problem(id, folded, QStringLiteral("the root key has a path"));
            continue;
        }
        // Tested before the path, which cannot be judged without the parent's.
        if (sqlite3_column_type(s, 4) == SQLITE_NULL) {
            problem(id, folded,
                    QStringLiteral("its parent key %1 is missing").arg(sqlite3_column_int64(s, 1)));
            continue;
        }
        if (name.isEmpty() || name.contains(QLatin1Char('\\')) || name.size() > kMaxKeyNameLength) {
            problem(id, folded, QStringLiteral("its name is empty, holds a \\ or is too long"));
            continue;
        }
        // Depth is looked at only when the path is right, so a key yields at most one finding. A
        // path with 2 separators lies 3 levels deep.
        if (folded != joinFolded(columnText(s, 5), FoldCase(name)))
            problem(
                id, folded,
                QStringLiteral("its path is not its parent's path and its name \"%1\"").arg(name));
        else if (folded.count(QLatin1Char('\\')) + 1 > kMaxKeyDepth)
            problem(id, folded, QStringLiteral("it lies deeper than %1 levels").arg(kMaxKeyDepth));
    }
    qint32 result = ERROR_SUCCESS;
    // The loop also ends on an error. Findings made until then stay in the list, but the error's
    // code is returned.
    if (step != SQLITE_DONE)
        result = failed(step);
    sqlite3_finalize(s);
    if (result != ERROR_SUCCESS)
        return result;
    // Put first, so that the message below names the missing root rather than a lesser finding.
    if (!root)
        findings->prepend(QStringLiteral("the root key (id 0) is missing"));
    if (findings->isEmpty())
        return ERROR_SUCCESS;
    // Three findings give the first one's text and " (and 2 more keys)".
    const QString more = findings->size() == 1 ? QString()
                         : findings->size() == 2
                             ? QStringLiteral(" (and 1 more key)")
                             : QStringLiteral(" (and %1 more keys)").arg(findings->size() - 1);
    return fail(ERROR_REGISTRY_CORRUPT,
                QStringLiteral("the store file is corrupt: its key tree is broken: %1%2; %3")
                    .arg(findings->first(), more, QLatin1String(kDamageAdvice)));
}
