#pragma once

#include <unordered_map>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>

// The values of the keys read inside one read view, each key's fetched whole by one statement
// the first time any of them is asked for. Valid only while that view lasts: the store empties
// it whenever the view ends, and every write ends the view first.
class clsSnapshotValues
{
public:
    struct Value
    {
        QByteArray folded; // the folded name, UTF-8
        quint32 type;
        QByteArray data;
    };
    using Values = std::vector<Value>;

    // The key's values, or nullptr when they were not fetched in this view.
    const Values *Find(qint64 keyId) const;
    const Values &Keep(qint64 keyId, Values values);
    // The value of that folded name among values, or nullptr when the key has none.
    static const Value *Named(const Values &values, QByteArrayView folded);
    void Forget() { m_keys.clear(); }

private:
    std::unordered_map<qint64, Values> m_keys;
};
