#pragma once

#include <vector>

#include <QByteArray>
#include <QByteArrayView>

// The keys of the path the last CreateKey of a write transaction resolved, so an import that
// creates a key below the one it created just before looks up nothing.
class clsKeyPathMemo
{
public:
    // At every end of a write transaction, every deletion of keys and every failure, so no id of
    // a removed key is ever used.
    void Forget();
    // Fills (*ids)[k] for the levels folded shares with the remembered path (ends[k]: where the
    // path of level k + 1 ends in folded) and returns how many levels that is.
    int Recall(QByteArrayView folded, const std::vector<qsizetype> &ends,
               std::vector<qint64> *ids) const;
    // The remembered path's deepest key was created, so nothing exists below it, and a path
    // that shares all its levels goes on below it.
    bool BelowCreated(int shared) const
    {
        return !m_ends.empty() && m_bLastCreated && shared == int(m_ends.size());
    }
    void Remember(QByteArray folded, std::vector<qsizetype> ends, std::vector<qint64> ids,
                  bool bLastCreated);

private:
    QByteArray m_folded;           // the folded path, UTF-8
    std::vector<qsizetype> m_ends; // where the path of each level ends in m_folded
    std::vector<qint64> m_ids;     // the key of each level, -1 unknown
    bool m_bLastCreated = false;   // the deepest key was created
};
