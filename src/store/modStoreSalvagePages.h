#pragma once

#include <functional>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

// Salvage's reader of last resort: the rows of a table read from the pages of the store file
// themselves, each page verified against its checksum, for when SQLite cannot walk the table's
// b-tree (an interior page damaged, a root page beyond the end of a file cut short). A leaf
// page that no readable interior page points to any more is still read, when nothing else
// (the free list, another table) claims it. Private to src/store.
namespace modStoreSalvagePages {

struct Field
{
    bool isInt = false;
    qint64 number = 0;
    QByteArray bytes; // text or blob, as stored
};

struct Row
{
    qint64 rowid = 0;
    std::vector<Field> fields;
};

// What a table gave: its rows in rowid order; the rowid ranges (inclusive) of pages that could
// not be read, less the rows found on leaves read one by one; the damaged pages in words.
struct TableRead
{
    std::vector<Row> rows;
    std::vector<std::pair<qint64, qint64>> lost;
    QStringList notes;
};

class PageFile
{
public:
    // False with *error when the file has no database header to go by.
    bool Open(const QString &path, QString *error);
    // The header carries our marker with a layout this version reads, or is of a store from
    // before the marker (user_version 1).
    bool OursByHeader() const;
    // Pages the file holds in full, and how many its header gives.
    quint32 Pages() const { return m_lPages; }
    quint32 HeaderPages() const { return m_lHeaderPages; }
    // The root page of each table and index, from the list of tables read page by page.
    std::map<QString, quint32> Roots();
    // The rows of the table name (its root from roots) that have its shape: a leaf no readable
    // page points to is taken as the table's when every row on it has. The other b-trees of
    // roots and the free list are read too, to know the pages they claim.
    using Shape = std::function<bool(const Row &)>;
    TableRead ReadTable(const QString &name, const std::map<QString, quint32> &roots,
                        const Shape &shape);

private:
    struct Walk;
    // The page, verified; false when it is beyond the end of the file or fails its checksum.
    bool page(quint32 number, QByteArray *out);
    bool payload(const QByteArray &pageBytes, int at, qint64 size, QByteArray *out);
    bool leafRows(const QByteArray &pageBytes, quint32 number, std::vector<Row> *rows);
    void walk(quint32 number, qint64 low, qint64 high, int depth, Walk *w);
    // The children of the interior page p; false when its cell list does not fit the page.
    bool walkChildren(const QByteArray &p, int head, qint64 low, qint64 high, int depth, Walk *w);
    // The pages of the free list; false when a trunk of it could not be read.
    bool freePages(std::unordered_set<quint32> *free);

    QFile m_cFile;
    int m_lPageSize = 0;
    int m_lReserve = 0;
    quint32 m_lPages = 0; // pages the file holds in full
    quint32 m_lHeaderPages = 0;
    quint32 m_lApplicationId = 0;
    quint32 m_lUserVersion = 0;
};

} // namespace modStoreSalvagePages
