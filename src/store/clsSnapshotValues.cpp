/*
 * Packs a key's values as consecutive records of name size, folded name, type, data size and data,
 * with no padding and numbers in the machine's byte order. A buffer is built with Append and
 * handed over with Keep before Find can search it. Find steps by the stored sizes, so it must
 * follow exactly the layout Append writes.
 */
#include "clsSnapshotValues.h"

#include <cstring>

namespace {

char *putNumber(char *at, quint32 n)
{
    // Names of any length precede the numbers, which may thus be unaligned; memcpy copes with
    // that.
    std::memcpy(at, &n, sizeof n);
    return at + sizeof n;
}

char *putBytes(char *at, QByteArrayView bytes)
{
    if (!bytes.isEmpty())
        std::memcpy(at, bytes.data(), size_t(bytes.size()));
    return at + bytes.size();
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
    // One resize for the value's five parts: appending them one by one was 6% of an export
    // of 10,000 providers (callgrind).
    const qsizetype at = packed->size();
    // A 3-byte name with 4 bytes of data takes 12 + 3 + 4 = 19 bytes.
    packed->resize(at + 3 * qsizetype(sizeof(quint32)) + folded.size() + data.size());
    char *to = packed->data() + at;
    to = putNumber(to, quint32(folded.size()));
    to = putBytes(to, folded);
    to = putNumber(to, type);
    to = putNumber(to, quint32(data.size()));
    putBytes(to, data);
}

void clsSnapshotValues::Keep(qint64 keyId, QByteArray packed)
{
    packed.squeeze();
    // Replaces any earlier buffer of the key, which ends the views Find gave into it.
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
