/*
 * Packs the names and data of values back to back in one byte buffer, beside an index of offsets
 * that Flush sorts by id before it calls the visitor.
 */
#include "clsHeldValues.h"

#include <algorithm>

bool clsHeldValues::Add(qint64 id, quint32 type, QByteArrayView name, QByteArrayView data)
{
    if (m_bOverflowed)
        return false;
    // The offsets are taken before the append: with 10 bytes held, a 3-byte name starts at 10 and
    // its data at 13.
    m_held.push_back(
        {id, type, m_bytes.size(), name.size(), m_bytes.size() + name.size(), data.size()});
    m_bytes.append(name).append(data);
    if (m_bytes.size() > kHeldBytes) {
        m_bOverflowed = true;
        m_held.clear();
        m_bytes.clear();
        return false;
    }
    return true;
}

bool clsHeldValues::Flush(const Visit &visit)
{
    // This resets the mark for the next key, so Overflowed must be asked before Flush.
    m_bOverflowed = false;
    std::sort(m_held.begin(), m_held.end(),
              [](const Held &x, const Held &y) { return x.id < y.id; });
    const QByteArrayView bytes(m_bytes);
    for (const Held &h : m_held)
        if (!visit(bytes.sliced(h.name, h.nameSize), h.type, bytes.sliced(h.data, h.dataSize)))
            return false;
    m_held.clear();
    // Unlike clear(), resize(0) keeps the allocation for the next key.
    m_bytes.resize(0);
    return true;
}
