#pragma once

#include <unordered_map>

#include <QByteArray>
#include <QByteArrayView>

// The values of the keys read inside one read view, each key's fetched whole by one statement
// the first time any of them is asked for. Valid only while that view lasts: the store empties
// it whenever the view ends, and every write ends the view first. A key's values are packed
// into one buffer (name, type, data per value): a load of 10,000 providers holds 30,000 keys.
class clsSnapshotValues
{
public:
    // The key's values were fetched in this view.
    bool Has(qint64 keyId) const { return m_keys.count(keyId) != 0; }
    // Adds one value to a key's buffer in the making.
    static void Append(QByteArray *packed, QByteArrayView folded, quint32 type,
                       QByteArrayView data);
    void Keep(qint64 keyId, QByteArray packed);
    // The value of that folded name of a fetched key; false when the key has none. *data is
    // valid until the key is dropped.
    bool Find(qint64 keyId, QByteArrayView folded, quint32 *type, QByteArrayView *data) const;
    void Drop(qint64 keyId) { m_keys.erase(keyId); }
    void Forget() { m_keys.clear(); }

private:
    std::unordered_map<qint64, QByteArray> m_keys;
};
