// The record and b-tree page formats are SQLite's documented file format ("Database File
// Format": b-tree pages, cells, overflow pages, the record format).
#include "modStoreSalvagePages.h"

#include <algorithm>
#include <limits>

#include <QtEndian>

#include "clsSqliteStore.h"
#include "modChecksumVfs.h"

namespace modStoreSalvagePages {
namespace {

// The ends of the whole rowid range. A walk starts with these at a root and narrows them by the
// keys of interior pages.
constexpr qint64 kMinRowid = std::numeric_limits<qint64>::min();
constexpr qint64 kMaxRowid = std::numeric_limits<qint64>::max();
// The first byte of a b-tree page header gives its kind. Index pages carry other values, so walk
// turns them down as not part of a table.
constexpr quint8 kTableInterior = 0x05;
constexpr quint8 kTableLeaf = 0x0D;
// Deeper than any b-tree of a file this size can be: a loop of damaged pointers.
constexpr int kMaxTreeDepth = 64;

// Neither this nor be16 checks at: callers must already know that the bytes lie inside b.
quint32 be32(const QByteArray &b, int at)
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(b.constData()) + at);
}

int be16(const QByteArray &b, int at)
{
    return qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(b.constData()) + at);
}

// A varint at *at, no further than end; false when it runs past it.
bool varint(const QByteArray &b, int *at, int end, qint64 *out)
{
    // The first eight bytes give seven bits each and the ninth all eight, 64 in all. A set top bit
    // in one of the first eight says that another byte follows: 0x81 0x00 is 1 * 128 + 0 = 128.
    quint64 v = 0;
    for (int i = 0; i < 9; ++i) {
        if (*at >= end)
            return false;
        const quint8 c = quint8(b[(*at)++]);
        if (i == 8) {
            v = (v << 8) | c;
            break;
        }
        v = (v << 7) | (c & 0x7F);
        if (!(c & 0x80))
            break;
    }
    *out = qint64(v);
    return true;
}

// The fields of a record; false when it does not parse.
bool record(const QByteArray &r, std::vector<Field> *fields)
{
    int at = 0;
    qint64 headerSize = 0;
    if (!varint(r, &at, int(r.size()), &headerSize) || headerSize < at || headerSize > r.size())
        return false;
    // at runs through the types in the header while body runs through the values behind it. Each
    // type must move body by its exact size, or every later field would be read from the wrong
    // place.
    qint64 body = headerSize;
    while (at < headerSize) {
        qint64 type = 0;
        if (!varint(r, &at, int(headerSize), &type) || type < 0 || type == 10 || type == 11)
            return false;
        Field f;
        static constexpr int kIntBytes[] = {0, 1, 2, 3, 4, 6, 8};
        // Types 1 to 6 are integers of 1, 2, 3, 4, 6 and 8 bytes. For the bytes FF FE the first
        // gives 255 - 256 = -1, and -1 * 256 with FE in the low byte is -2.
        if (type >= 1 && type <= 6) {
            const int n = kIntBytes[type];
            if (body + n > r.size())
                return false;
            // Two's complement, the sign from the first byte.
            qint64 v = quint8(r[int(body)]);
            if (v & 0x80)
                v -= 0x100;
            for (int i = 1; i < n; ++i)
                v = (v << 8) | quint8(r[int(body + i)]);
            f.isInt = true;
            f.number = v;
            body += n;
        } else if (type == 8 || type == 9) {
            // Types 8 and 9 are the constants 0 and 1 and take no bytes in the body.
            f.isInt = true;
            f.number = type - 8;
        } else if (type == 7) {
            body += 8; // no column of ours is a float
        } else if (type >= 12) {
            // Even types are blobs and odd ones text; the division drops the difference, so 22 and
            // 23 both mean 5 bytes.
            const qint64 n = (type - 12) / 2;
            if (body + n > r.size())
                return false;
            f.bytes = r.mid(int(body), int(n));
            body += n;
        }
        // A NULL (type 0) is kept as a default Field, so that the columns after it keep their
        // positions.
        fields->push_back(std::move(f));
    }
    // The values must end exactly where the record does. This is also what catches a float cut
    // short, as its branch does not check the length.
    return body == r.size();
}

} // namespace

// What one pass over one b-tree gathers. A page's number goes into claimed before the page is
// read, so damaged pages are in it too.
struct PageFile::Walk
{
    std::vector<Row> rows;
    std::vector<std::pair<qint64, qint64>> unreadable; // rowid ranges below pages not read
    std::unordered_set<quint32> claimed;               // pages reached from the root
    QStringList notes;
    PageFile::Shape shape;
};

bool PageFile::Open(const QString &path, QString *error)
{
    m_cFile.setFileName(path);
    if (!m_cFile.open(QIODevice::ReadOnly)) {
        *error = m_cFile.errorString();
        return false;
    }
    const QByteArray header = m_cFile.read(100);
    // A short header gives page size 0, and the test against 512 then ends the condition below
    // before be32 reads beyond the bytes. The field is two bytes wide, so 65536 is stored as 1.
    const int n = header.size() == 100 ? be16(header, 16) : 0;
    m_lPageSize = n == 1 ? 65536 : n;
    m_lReserve = header.size() == 100 ? quint8(header[20]) : 0;
    if (!header.startsWith("SQLite format 3") || m_lPageSize < 512 ||
        (m_lPageSize & (m_lPageSize - 1)) || m_lPageSize - m_lReserve < 480 ||
        be32(header, 56) != 1) { // UTF-8
        *error = QStringLiteral("its header is not one this reader knows");
        return false;
    }
    // The division leaves out a last page that was cut short.
    m_lPages = quint32(m_cFile.size() / m_lPageSize);
    // The header's own count, valid where the change counter matches its copy.
    m_lHeaderPages = be32(header, 24) == be32(header, 92) ? be32(header, 28) : m_lPages;
    m_lUserVersion = be32(header, 60);
    m_lApplicationId = be32(header, 68);
    return true;
}

bool PageFile::OursByHeader() const
{
    if (m_lApplicationId == quint32(clsSqliteStore::kApplicationId))
        return m_lUserVersion >= 2 && m_lUserVersion <= quint32(clsSqliteStore::kSchemaVersion);
    return m_lApplicationId == 0 && m_lUserVersion == 1;
}

bool PageFile::page(quint32 number, QByteArray *out)
{
    // Pages count from 1. Refusing 0, which ends a chain in this format, also makes payload fail
    // when an overflow chain stops too early.
    if (number == 0 || number > m_lPages || !m_cFile.seek(qint64(number - 1) * m_lPageSize))
        return false;
    *out = m_cFile.read(m_lPageSize);
    if (out->size() != m_lPageSize)
        return false;
    if (!modChecksumVfs::IsChecksumReserve(m_lReserve))
        return true; // a store from before the checksums: nothing to verify by
    // The checksum stands at the start of the reserved bytes at the page's end, and the size of
    // that reserve tells whether it is 8 or 4 bytes wide.
    const auto *p = reinterpret_cast<const uchar *>(out->constData());
    const uchar *tail = p + m_lPageSize - m_lReserve;
    const quint64 stored = m_lReserve == modChecksumVfs::kWideReserveBytes
                               ? qFromLittleEndian<quint64>(tail)
                               : qFromLittleEndian<quint32>(tail);
    return stored == modChecksumVfs::PageChecksum(p, m_lPageSize, m_lReserve);
}

// The payload of the cell at `at` (after its size and rowid), its overflow pages followed.
bool PageFile::payload(const QByteArray &pageBytes, int at, qint64 size, QByteArray *out)
{
    const qint64 usable = m_lPageSize - m_lReserve;
    const qint64 maxLocal = usable - 35;
    qint64 local = size;
    if (size > maxLocal) {
        // A long payload keeps only its first part on the leaf, sized so that the rest fills whole
        // overflow pages if that fits. With 4096 usable bytes minLocal is 489 and maxLocal 4061: a
        // size of 5000 keeps 489 + 4511 % 4092 = 908, leaving 4092 for one overflow page. A size
        // of 4100 would give 4100, which is too much, so 489 stay.
        const qint64 minLocal = (usable - 12) * 32 / 255 - 23;
        local = minLocal + (size - minLocal) % (usable - 4);
        if (local > maxLocal)
            local = minLocal;
    }
    // The extra 4 bytes are the number of the first overflow page, stored right behind the local
    // part.
    if (at + local + (local < size ? 4 : 0) > usable)
        return false;
    *out = pageBytes.mid(at, int(local));
    quint32 next = local < size ? be32(pageBytes, int(at + local)) : 0;
    QByteArray overflow;
    // An overflow page starts with the number of the next one, followed by payload. The limit on
    // hops ends a chain that loops, since no chain can have more pages than the file.
    for (quint32 hops = 0; out->size() < size; ++hops) {
        if (hops > m_lPages || !page(next, &overflow))
            return false;
        const qint64 take = std::min<qint64>(usable - 4, size - out->size());
        out->append(overflow.constData() + 4, int(take));
        next = be32(overflow, 0);
    }
    return true;
}

bool PageFile::leafRows(const QByteArray &pageBytes, quint32 number, std::vector<Row> *rows)
{
    // On page 1 the b-tree header comes after the 100-byte file header, but cell offsets still
    // count from the start of the page.
    const int head = number == 1 ? 100 : 0;
    const int cells = be16(pageBytes, head + 3);
    const int usable = m_lPageSize - m_lReserve;
    if (head + 8 + 2 * cells > usable)
        return false;
    // Rows are gathered here first: one bad cell rejects the whole page and leaves *rows as it
    // was, so the caller can give up the page's range without having kept half of it.
    std::vector<Row> found;
    for (int i = 0; i < cells; ++i) {
        int at = be16(pageBytes, head + 8 + 2 * i);
        qint64 size = 0;
        Row row;
        QByteArray bytes;
        if (at >= usable || !varint(pageBytes, &at, usable, &size) ||
            !varint(pageBytes, &at, usable, &row.rowid) || size < 0 ||
            !payload(pageBytes, at, size, &bytes) || !record(bytes, &row.fields))
            return false;
        found.push_back(std::move(row));
    }
    rows->insert(rows->end(), std::make_move_iterator(found.begin()),
                 std::make_move_iterator(found.end()));
    return true;
}

// The rows below page number, whose rowids lie in (low, high].
void PageFile::walk(quint32 number, qint64 low, qint64 high, int depth, Walk *w)
{
    QByteArray p;
    // The page is claimed before anything else, so one reached a second time is not read again.
    // That ends loops and keeps its rows from being added twice.
    const bool fresh = w->claimed.insert(number).second;
    if (!fresh || depth > kMaxTreeDepth || !page(number, &p)) {
        // Unreadable ranges include both ends, so the open lower end moves up by one: (10, 20]
        // becomes 11 to 20. kMinRowid means no lower bound and stays.
        w->unreadable.emplace_back(low == kMinRowid ? low : low + 1, high);
        w->notes.append(number > m_lPages
                            ? QStringLiteral("page %1 lies beyond the end of the file").arg(number)
                            : QStringLiteral("page %1 could not be read").arg(number));
        return;
    }
    const int head = number == 1 ? 100 : 0;
    const quint8 type = quint8(p[head]);
    if (type == kTableLeaf) {
        std::vector<Row> rows;
        if (leafRows(p, number, &rows)) {
            // Rows outside the range the parent's keys allow are dropped, as are rows of another
            // shape.
            for (Row &row : rows)
                if (w->shape(row) && row.rowid > low && row.rowid <= high)
                    w->rows.push_back(std::move(row));
            return;
        }
    } else if (type == kTableInterior && walkChildren(p, head, low, high, depth, w)) {
        return;
    }
    // Reached by a leaf with a bad cell, an interior page whose cell list does not fit, and a page
    // of any other kind.
    w->unreadable.emplace_back(low == kMinRowid ? low : low + 1, high);
    w->notes.append(QStringLiteral("page %1 is not a page of a table").arg(number));
}

bool PageFile::walkChildren(const QByteArray &p, int head, qint64 low, qint64 high, int depth,
                            Walk *w)
{
    const int usable = m_lPageSize - m_lReserve;
    const int cells = be16(p, head + 3);
    if (head + 12 + 2 * cells > usable)
        return false;
    // Each cell names a child and the largest rowid below it; the last child has no key and stands
    // in the page header. With (0, 100] and the keys 40 and 70 the children get (0, 40], (40, 70]
    // and (70, 100].
    qint64 from = low;
    for (int i = 0; i < cells; ++i) {
        int at = be16(p, head + 12 + 2 * i);
        qint64 key = 0;
        if (at + 4 > usable)
            break;
        const quint32 child = be32(p, at);
        at += 4;
        if (!varint(p, &at, usable, &key))
            break;
        walk(child, from, std::min(key, high), depth + 1, w);
        from = std::max(from, key);
    }
    walk(be32(p, head + 8), from, high, depth + 1, w);
    return true;
}

bool PageFile::freePages(std::unordered_set<quint32> *free)
{
    QByteArray p;
    if (!page(1, &p))
        return false;
    // Page 1 names the first trunk page. A trunk holds the number of the next trunk, a count and
    // that many free page numbers. A trunk met twice makes insert fail, so a loop counts as
    // damage.
    quint32 trunk = be32(p, 32);
    for (quint32 hops = 0; trunk; ++hops) {
        QByteArray t;
        if (hops > m_lPages || !free->insert(trunk).second || !page(trunk, &t))
            return false;
        const quint32 leaves = be32(t, 4);
        // The numbers must fit the page behind the first two fields: at 4096 bytes that is 4096 /
        // 4 - 2 = 1022. A larger count would send be32 past the end.
        if (leaves > quint32(m_lPageSize / 4 - 2))
            return false;
        for (quint32 i = 0; i < leaves; ++i)
            free->insert(be32(t, int(8 + 4 * i)));
        trunk = be32(t, 0);
    }
    return true;
}

std::map<QString, quint32> PageFile::Roots()
{
    Walk w;
    // type, name, tbl_name, rootpage, sql
    w.shape = [](const Row &row) { return row.fields.size() == 5 && row.fields[3].isInt; };
    // The list of tables is itself a table, with its root on page 1.
    walk(1, kMinRowid, kMaxRowid, 0, &w);
    std::map<QString, quint32> roots;
    // Views and triggers are listed with root 0, as they have no b-tree.
    for (const Row &row : w.rows)
        if (row.fields[3].number > 0)
            roots[QString::fromUtf8(row.fields[1].bytes)] = quint32(row.fields[3].number);
    return roots;
}

TableRead PageFile::ReadTable(const QString &name, const std::map<QString, quint32> &roots,
                              const Shape &shape)
{
    TableRead result;
    const auto root = roots.find(name);
    if (root == roots.end()) {
        result.lost.emplace_back(kMinRowid, kMaxRowid);
        result.notes.append(QStringLiteral("the table %1 is not in the list of tables").arg(name));
        return result;
    }
    Walk w;
    w.shape = shape;
    walk(root->second, kMinRowid, kMaxRowid, 0, &w);
    result.notes = w.notes;
    std::unordered_set<quint32> claimed;
    // A tree read without a gap skips all of this: the free list, the other trees and the
    // remaining pages are read only when a range is missing.
    if (!w.unreadable.empty() && !freePages(&claimed)) {
        // A free page still holds the rows it had before it was freed: it would pass for ours.
        result.notes.append(QStringLiteral("the list of free pages is damaged too, so the leaves "
                                           "no readable page points to were not read"));
    } else if (!w.unreadable.empty()) {
        // The leaves no readable page points to: read one by one, unless another b-tree claims
        // them.
        claimed.insert(w.claimed.begin(), w.claimed.end());
        for (const auto &[other, otherRoot] : roots)
            if (other != name) {
                // Only the page numbers are wanted here, so the shape refuses every row. Of an
                // index just the root gets claimed, as walk stops there; its other b-tree pages
                // are not table leaves and fail the test below.
                Walk elsewhere;
                elsewhere.shape = [](const Row &) { return false; };
                walk(otherRoot, kMinRowid, kMaxRowid, 0, &elsewhere);
                claimed.insert(elsewhere.claimed.begin(), elsewhere.claimed.end());
            }
        QByteArray p;
        int strays = 0;
        // Page 1 belongs to the list of tables. On later pages the b-tree header starts at byte 0,
        // so p[0] is the kind. An empty leaf must be skipped, because all_of would accept it as
        // ours.
        for (quint32 n = 2; n <= m_lPages; ++n) {
            std::vector<Row> rows;
            if (claimed.count(n) || !page(n, &p) || quint8(p[0]) != kTableLeaf ||
                !leafRows(p, n, &rows) || rows.empty())
                continue;
            // All its rows of this table's shape and in a range that could not be read.
            const bool ours = std::all_of(rows.begin(), rows.end(), [&](const Row &row) {
                return shape(row) &&
                       std::any_of(w.unreadable.begin(), w.unreadable.end(), [&](const auto &r) {
                           return row.rowid >= r.first && row.rowid <= r.second;
                       });
            });
            if (!ours)
                continue;
            ++strays;
            for (Row &row : rows)
                w.rows.push_back(std::move(row));
        }
        if (strays > 0)
            result.notes.append(QStringLiteral("%1 leaf pages of the table %2 were read one by one")
                                    .arg(strays)
                                    .arg(name));
    }
    // unique and the binary searches below depend on this order.
    std::sort(w.rows.begin(), w.rows.end(),
              [](const Row &a, const Row &b) { return a.rowid < b.rowid; });
    w.rows.erase(std::unique(w.rows.begin(), w.rows.end(),
                             [](const Row &a, const Row &b) { return a.rowid == b.rowid; }),
                 w.rows.end());
    // What could not be read: each range's ids that no row found fills, where a row was found in
    // it (its ends cannot be told then); the whole range where none was.
    for (const auto &[first, last] : w.unreadable) {
        // from and to enclose the rows found inside the range, whether the walk or the search of
        // single leaves brought them.
        const auto from = std::lower_bound(w.rows.begin(), w.rows.end(), first,
                                           [](const Row &r, qint64 id) { return r.rowid < id; });
        const auto to = std::upper_bound(w.rows.begin(), w.rows.end(), last,
                                         [](qint64 id, const Row &r) { return id < r.rowid; });
        if (from == to) {
            result.lost.emplace_back(first, last);
            continue;
        }
        // For the range 11 to 20 with the rows 12, 13 and 17 only 14 to 16 is listed as lost;
        // nothing is said of 11 or of 18 to 20.
        for (auto it = from; it + 1 < to; ++it)
            if ((it + 1)->rowid > it->rowid + 1)
                result.lost.emplace_back(it->rowid + 1, (it + 1)->rowid - 1);
    }
    result.rows = std::move(w.rows);
    return result;
}

} // namespace modStoreSalvagePages
