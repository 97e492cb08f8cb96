#pragma once

#include <QStringView>
#include <QtGlobal>

// What joining an element's text pieces may cost in one read of a document. The reader charges
// every further piece it joins; the writer charges what reading its values back will cost, through
// the same Join, so the export refuses exactly what an import would (or a little more).
class clsTextJoinBudget
{
public:
    // Characters re-joined per read; reached by hostile text in well under a second.
    static constexpr qint64 kMaxJoinedText = 1024 * 1024 * 1024;
    // Text the reader did not join itself (a number, a failed assignment, no such property) is
    // gone through several times (line ends, numbers): it counts this many times, which bounds
    // such joining at 16 M characters.
    static constexpr qint64 kSlowJoinWeight = 64;

    // One further piece joined to the text so far; bOwnText when that text is the reader's own
    // last join, given back unchanged. False once the budget is spent.
    bool Join(qint64 lBaseLength, qint64 lPieceLength, bool bOwnText);
    // Charges what reading text back (as the writer writes it, VT="8" when bString) will join,
    // as the reader counts it or more. False once the budget is spent.
    bool JoinAsRead(QStringView text, bool bString);
    bool Spent() const { return m_lCharged > kMaxJoinedText; }
    qint64 Charged() const { return m_lCharged; }

private:
    qint64 m_lCharged = 0;
};
