/*
 * Works out the difference between two .reg texts by running each one's operations on a tree in
 * memory and comparing the trees. read parses a text and applies it to the tree it is given, so
 * Diff can lay a file over a copy of the base, while Compare builds both sides from nothing.
 * compareTrees then walks both trees in step and writes the signed lines. The store is at most
 * read, when Diff gets no base.
 */
#include "modRegDiff.h"

#include <map>

#include <QList>

#include "clsRegFile.h"
#include "clsRegKey.h"
#include "clsRegParser.h"
#include "clsRegWriter.h"
#include "clsSqliteStore.h"

namespace {

// The name keeps its spelling for the output; findValue ignores case when it looks one up.
struct Value
{
    QString name;
    quint32 type;
    QByteArray data;
};

struct Key
{
    QString path; // below the root, in the case it was created with
    QList<Value> values;
};

// Keys by their folded path with '\' made the lowest character, so that they iterate in the
// order an export writes them.
using Tree = std::map<QString, Key>;

// Makes the map's key. With the separator as the lowest character, a subtree directly follows its
// key: "a", "a\b", "a b". With a plain backslash, "a b" would come between the other two, since a
// space sorts below it.
QString order(const QString &path)
{
    return clsSqliteStore::FoldCase(path).replace(u'\\', QChar(1));
}

qsizetype findValue(const Key &key, const QString &name)
{
    const QString folded = clsSqliteStore::FoldCase(name);
    for (qsizetype i = 0; i < key.values.size(); ++i)
        if (clsSqliteStore::FoldCase(key.values.at(i).name) == folded)
            return i;
    return -1;
}

// Plays the operations in file order, so a later one overrides an earlier one. Setting or deleting
// a value works on the key opened last: current must not be null there, so an OpenKey has to come
// first, with no DeleteKey in between.
void applyAll(const QList<clsRegOperation> &ops, Tree *tree)
{
    Key *current = nullptr;
    for (const clsRegOperation &op : ops) {
        switch (op.kind) {
        case clsRegOperation::OpenKey: {
            // Every key above it exists too, as CreateKey makes them.
            qsizetype end = -1;
            // For "A\B\C" this visits "A", "A\B" and "A\B\C", and current ends on the last.
            // try_emplace leaves an existing key as it is, with its values and the case of its
            // path. The pointer stays good while more keys are added, as std::map does not move
            // its nodes.
            do {
                end = op.key.indexOf(u'\\', end + 1);
                const QString path = end < 0 ? op.key : op.key.left(end);
                const auto it = tree->try_emplace(order(path), Key{path, {}}).first;
                current = &it->second;
            } while (end >= 0);
            if (!op.key.isEmpty())
                tree->try_emplace(QString(), Key{QString(), {}});
            break;
        }
        case clsRegOperation::DeleteKey: {
            const QString low = order(op.key);
            auto it = tree->lower_bound(low);
            // The separator in the prefix keeps a sibling such as "ab" when "a" is deleted. The
            // loop can stop at the first mismatch because the subtree is one unbroken run.
            while (it != tree->end() && (it->first == low || it->first.startsWith(low + QChar(1))))
                it = tree->erase(it);
            current = nullptr;
            break;
        }
        case clsRegOperation::SetValue: {
            // An existing value keeps its place and the spelling of its name; only type and data
            // are replaced.
            const qsizetype i = findValue(*current, op.name);
            if (i < 0)
                current->values.append({op.name, op.type, op.data});
            else
                current->values[i] = {current->values.at(i).name, op.type, op.data};
            break;
        }
        case clsRegOperation::DeleteValue:
            // Deleting a value that is not there changes nothing.
            if (const qsizetype i = findValue(*current, op.name); i >= 0)
                current->values.remove(i);
            break;
        }
    }
}

// Adds to what the tree already holds instead of clearing it, which Diff relies on. The text is
// parsed in full before the first operation is applied, so an error leaves the tree untouched.
bool read(const QByteArray &text, Tree *tree, QString *error)
{
    QList<clsRegOperation> ops;
    clsRegParseError parseError;
    if (!clsRegParser::ParseText(text, false, &ops, &parseError)) {
        *error = QStringLiteral("line %1: %2").arg(parseError.line).arg(parseError.reason);
        return false;
    }
    applyAll(ops, tree);
    return true;
}

QString lines(QChar sign, const Value &value)
{
    QString text, reason;
    if (!clsRegWriter::FormatValue(value.name, value.type, value.data, modRegFormat::Format::Utf8,
                                   &text, &reason))
        text = reason + u'\n';
    // The last line break goes first, so that the replacement signs each line of a long value
    // without leaving a lone sign at the end.
    text.chop(1);
    return sign + text.replace(u'\n', u'\n' + QString(sign)) + u'\n';
}

QString keyLine(QChar sign, const Key &key)
{
    return sign + u'[' + modRegFormat::DisplayPath(key.path) + QStringLiteral("]\n");
}

// A key that only one side has, with its values.
QString wholeKey(QChar sign, const Key &key)
{
    QString text = keyLine(sign, key);
    for (const Value &v : key.values)
        text += lines(sign, v);
    return text;
}

// What changes among the values of a key both sides have.
QString valueChanges(const Key &before, const Key &after)
{
    QString text;
    // Removed and replaced values come first, in the order of before, then the added ones in the
    // order of after. A different type alone counts as a change, even with equal data.
    for (const Value &v : before.values) {
        const qsizetype i = findValue(after, v.name);
        if (i < 0)
            text += lines(u'-', v);
        else if (after.values.at(i).type != v.type || after.values.at(i).data != v.data)
            text += lines(u'-', v) + lines(u'+', after.values.at(i));
    }
    for (const Value &v : after.values)
        if (findValue(before, v.name) < 0)
            text += lines(u'+', v);
    return text;
}

// What changes from before to after, key by key in export order.
QString compareTrees(const Tree &before, const Tree &after)
{
    QString changes;
    auto a = before.cbegin();
    auto b = after.cbegin();
    // A merge of two sorted maps: the smaller key exists on one side only, and equal keys are
    // compared value by value. With a and c before and b and c after, this gives "-a", "+b" and
    // then the changes within c.
    while (a != before.cend() || b != after.cend()) {
        if (b == after.cend() || (a != before.cend() && a->first < b->first)) {
            changes += wholeKey(u'-', (a++)->second);
        } else if (a == before.cend() || b->first < a->first) {
            changes += wholeKey(u'+', (b++)->second);
        } else {
            const QString values = valueChanges((a++)->second, (b++)->second);
            // a has already moved on, so std::prev goes back to the key just compared. A key
            // without changes gets no line at all.
            if (!values.isEmpty())
                changes += keyLine(u' ', std::prev(a)->second) + values;
        }
    }
    return changes;
}

} // namespace

namespace modRegDiff {

bool Diff(const QByteArray &file, const QByteArray *base, QString *changes, QString *error)
{
    Tree before;
    QByteArray stored;
    if (!base) {
        // A store that is not there yet is empty: an import would create all of the file.
        if (clsSqliteStore::Instance().CheckFileExists() == ERROR_CANTOPEN)
            stored = modRegFormat::kHeader5.toUtf8();
        else if (!clsRegFile::Export(modRegFormat::kRootName, &stored, error))
            return false;
        base = &stored;
    }
    if (!read(*base, &before, error))
        return false;
    // Starting from a copy keeps everything the file does not mention equal on both sides, so only
    // what the import touches can show up.
    Tree after = before;
    QString fileError;
    if (!read(file, &after, &fileError)) {
        *error = fileError;
        return false;
    }
    *changes = compareTrees(before, after);
    return true;
}

// Each text gets an empty tree of its own, so whatever after leaves out is reported as removed.
bool Compare(const QByteArray &before, const QByteArray &after, QString *changes, QString *error)
{
    Tree a, b;
    if (!read(before, &a, error) || !read(after, &b, error))
        return false;
    *changes = compareTrees(a, b);
    return true;
}

} // namespace modRegDiff
