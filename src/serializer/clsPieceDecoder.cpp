#include "clsPieceDecoder.h"

#include <algorithm>
#include <cstring>

#include <QStringAlgorithms>

namespace {

// CR LF, LF and CR each end a line, as XML counts them; a piece never ends between CR and LF.
// Found with memchr, which looks at many bytes at a time: a loop over every byte was a tenth
// of an import's reading (callgrind).
qsizetype lineEnds(QByteArrayView bytes)
{
    const char *const end = bytes.data() + bytes.size();
    qsizetype n = 0;
    for (const char *p = bytes.data(); p < end; ++p, ++n)
        if (!(p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)))))
            break;
    for (const char *p = bytes.data(); p < end; ++p) {
        if (!(p = static_cast<const char *>(std::memchr(p, '\r', size_t(end - p)))))
            break;
        if (p + 1 == end || p[1] != '\n')
            ++n;
    }
    return n;
}

} // namespace

clsPieceDecoder::clsPieceDecoder(modTextEncoding::Encoding encoding)
    : m_encoding(encoding), m_decoder(modTextEncoding::kShiftJisName)
{
}

bool clsPieceDecoder::Decode(QByteArrayView piece, QByteArrayView *utf8, qsizetype *plBadLine)
{
    // A settings file is ASCII nearly throughout, and ASCII bytes are the same characters in
    // each of these encodings and in UTF-8: such a piece goes to the parser as it is.
    const bool bAscii = QtPrivate::isAscii(QLatin1StringView(piece));
    qsizetype lBadLine = 0;
    if (bAscii && m_bClean) {
        *utf8 = piece;
    } else {
        switch (m_encoding) {
        case modTextEncoding::encAscii:
            lBadLine = modTextEncoding::LineBeyondAscii(piece);
            break;
        case modTextEncoding::encLatin1:
            m_utf8 = QString::fromLatin1(piece).toUtf8();
            break;
        case modTextEncoding::encShiftJis: {
            QString text;
            if (modTextEncoding::DecodeShiftJisPiece(m_decoder, piece, text)) {
                m_utf8 = text.toUtf8();
            } else {
                // Lines decode alone: the first that does not is in this piece.
                lBadLine = std::max<qsizetype>(1, modTextEncoding::LineBeyondShiftJis(piece));
            }
            break;
        }
        case modTextEncoding::encUtf8:
        case modTextEncoding::encNone:
            m_utf8 = piece.toByteArray(); // the parser checks UTF-8 itself
            break;
        }
        *utf8 = m_utf8;
    }
    if (lBadLine > 0) {
        *plBadLine = m_lLines + lBadLine;
        return false;
    }
    // After a byte below 0x40, neither the first nor the second of a Shift_JIS pair, the
    // decoder holds nothing back; one that was passed by is as it was.
    if (m_encoding == modTextEncoding::encShiftJis && !(bAscii && m_bClean) && !piece.isEmpty())
        m_bClean = static_cast<uchar>(piece.back()) < 0x40;
    if (m_encoding == modTextEncoding::encAscii || m_encoding == modTextEncoding::encShiftJis)
        m_lLines += lineEnds(piece);
    m_lUtf8Size += utf8->size();
    return true;
}
