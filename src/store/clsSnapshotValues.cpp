#include "clsSnapshotValues.h"

#include <cstring>

namespace {

void appendNumber(QByteArray *packed, quint32 n)
{
    packed->append(reinterpret_cast<const char *>(&n), sizeof n);
}

quint32 numberAt(const char *at)
{
    quint32 n = 0;
    std::memcpy(&n, at, sizeof n);
    return n;
}

} // namespace

void clsSnapshotValues::Append(QByteArray *packed, QByteArrayView folded, quint32 type,
                               QByteArrayView data)
{
    appendNumber(packed, quint32(folded.size()));
    packed->append(folded);
    appendNumber(packed, type);
    appendNumber(packed, quint32(data.size()));
    packed->append(data);
}

void clsSnapshotValues::Keep(qint64 keyId, QByteArray packed)
{
    packed.squeeze();
    m_keys.insert_or_assign(keyId, std::move(packed));
}

bool clsSnapshotValues::Find(qint64 keyId, QByteArrayView folded, quint32 *type,
                             QByteArrayView *data) const
{
    const auto it = m_keys.find(keyId);
    if (it == m_keys.end())
        return false;
    // A key holds a handful of values: a scan beats hashing each name.
    const char *at = it->second.constData();
    const char *end = at + it->second.size();
    while (at < end) {
        const quint32 nameSize = numberAt(at);
        const QByteArrayView name(at + sizeof(quint32), nameSize);
        at += sizeof(quint32) + nameSize;
        const quint32 valueType = numberAt(at);
        const quint32 dataSize = numberAt(at + sizeof(quint32));
        at += 2 * sizeof(quint32);
        if (name == folded) {
            *type = valueType;
            *data = QByteArrayView(at, dataSize);
            return true;
        }
        at += dataSize;
    }
    return false;
}
