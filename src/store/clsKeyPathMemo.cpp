/*
 * Keeps the last resolved key path with the id of each level, so that Recall can hand back the ids
 * of the leading levels a new path has in common with it.
 */
#include "clsKeyPathMemo.h"

#include <utility>

void clsKeyPathMemo::Forget()
{
    m_folded.clear();
    m_ends.clear();
    m_ids.clear();
    m_bLastCreated = false;
}

int clsKeyPathMemo::Recall(QByteArrayView folded, const std::vector<qsizetype> &ends,
                           std::vector<qint64> *ids) const
{
    // Levels are shared while each one's own piece of the path is the same.
    int shared = 0;
    const int depth = int(ends.size());
    const int memoDepth = int(m_ends.size());
    // Stops at the first level that differs. With remembered ends {1, 3} and new ends {1, 4},
    // equal first bytes share level one, level two fails on its end alone, and the result is 1.
    for (qsizetype from = 0; shared < memoDepth && shared < depth; ++shared) {
        const qsizetype end = ends[size_t(shared)];
        if (m_ends[size_t(shared)] != end ||
            QByteArrayView(m_folded).sliced(from, end - from) != folded.sliced(from, end - from))
            break;
        from = end;
    }
    // The caller must size *ids for the shared levels; later entries stay untouched.
    for (int k = 0; k < shared; ++k)
        (*ids)[size_t(k)] = m_ids[size_t(k)];
    return shared;
}

void clsKeyPathMemo::Remember(QByteArray folded, std::vector<qsizetype> ends,
                              std::vector<qint64> ids, bool bLastCreated)
{
    m_folded = std::move(folded);
    m_ends = std::move(ends);
    m_ids = std::move(ids);
    m_bLastCreated = bLastCreated;
}
