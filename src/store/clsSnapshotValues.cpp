#include "clsSnapshotValues.h"

const clsSnapshotValues::Values *clsSnapshotValues::Find(qint64 keyId) const
{
    const auto it = m_keys.find(keyId);
    return it == m_keys.end() ? nullptr : &it->second;
}

const clsSnapshotValues::Values &clsSnapshotValues::Keep(qint64 keyId, Values values)
{
    return m_keys.insert_or_assign(keyId, std::move(values)).first->second;
}

const clsSnapshotValues::Value *clsSnapshotValues::Named(const Values &values,
                                                         QByteArrayView folded)
{
    // A key holds a handful of values: a scan beats hashing each name.
    for (const Value &value : values)
        if (QByteArrayView(value.folded) == folded)
            return &value;
    return nullptr;
}
