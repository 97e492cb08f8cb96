#pragma once

#include <functional>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>

// The values of one key as a walk meets them, held in one reused buffer and handed out in
// creation order. A key whose values outgrow the buffer is marked to be read again by a query
// of its own, so memory stays bounded.
class clsHeldValues
{
public:
    using Visit = std::function<bool(QByteArrayView name, quint32 type, QByteArrayView data)>;

    // Holds a copy; false once the key's values no longer fit (then nothing is held).
    bool Add(qint64 id, quint32 type, QByteArrayView name, QByteArrayView data);
    // The key's values did not fit: the caller reads them again.
    bool Overflowed() const { return m_bOverflowed; }
    // Hands out what is held by id and empties the buffer; false when visit stopped it.
    bool Flush(const Visit &visit);

private:
    struct Held
    {
        qint64 id;
        quint32 type;
        qsizetype name, nameSize, data, dataSize;
    };
    static constexpr qsizetype kHeldBytes = 4 << 20;
    std::vector<Held> m_held;
    QByteArray m_bytes;
    bool m_bOverflowed = false;
};
