#include "clsTextJoinBudget.h"

namespace {

// A number's text as the object gives it back may be longer than the piece it came from.
constexpr qint64 kLongestNumber = 24;

bool splitsText(char16_t c)
{
    return c == u'\r' || c == u'\n' || c == u'&' || c == u'<' || c == u'>';
}

} // namespace

bool clsTextJoinBudget::Join(qint64 lBaseLength, qint64 lPieceLength, bool bOwnText)
{
    m_lCharged += (lBaseLength + lPieceLength) * (bOwnText ? 1 : kSlowJoinWeight);
    return !Spent();
}

// The reader gets an element's text in pieces, split at every line end and every escaped
// character, and joins each further piece to the text so far (whose line ends are then CR LF).
// For a string only the first two further pieces may meet text the reader did not join itself;
// for any other value every piece may, and the text so far may have come back as a number's.
bool clsTextJoinBudget::JoinAsRead(QStringView text, bool bString)
{
    const qsizetype n = text.size();
    qint64 lJoined = 0; // the length of the text so far, as joined
    qsizetype lPieces = 0;
    for (qsizetype i = 0; i < n;) {
        qsizetype lRaw = 1;      // the piece as the reader gets it
        qsizetype lAsJoined = 1; // and as it stands in the joined text
        if (text[i] == u'\r' || text[i] == u'\n') {
            lAsJoined = 2; // any line end is one "\n" piece, joined as CR LF
            i += (text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n') ? 2 : 1;
        } else if (splitsText(text[i].unicode())) {
            ++i; // an escaped character is a piece of its own
        } else {
            const qsizetype start = i;
            while (i < n && !splitsText(text[i].unicode()))
                ++i;
            lRaw = lAsJoined = i - start;
        }
        ++lPieces;
        if (lPieces > 1 && bString)
            Join(lJoined, lRaw, lPieces > 3);
        else if (lPieces > 1)
            Join(lJoined + kLongestNumber, lRaw, false);
        lJoined += lAsJoined;
    }
    return !Spent();
}
