#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include "modTextEncoding.h"

// The pieces of a settings file (clsFilePieces: each starts where a line does) turned one by
// one into the UTF-8 the XML parser reads, checked to be of the file's encoding on the way.
// What the pieces give together is what the whole file would decode to.
class clsPieceDecoder
{
public:
    explicit clsPieceDecoder(modTextEncoding::Encoding encoding);

    // The piece as UTF-8 in *utf8, valid until the next call. False when its bytes are not of
    // the encoding: *plBadLine is then the line (from 1, in the whole file) of the first
    // that is not.
    bool Decode(QByteArrayView piece, QByteArrayView *utf8, qsizetype *plBadLine);
    // The UTF-8 bytes of every piece so far.
    qint64 Utf8Size() const { return m_lUtf8Size; }

private:
    modTextEncoding::Encoding m_encoding;
    QStringDecoder m_decoder;
    bool m_bClean = true;   // no Shift_JIS character is cut open at the end of the last piece
    qsizetype m_lLines = 0; // line ends in the pieces before
    qint64 m_lUtf8Size = 0;
    QByteArray m_utf8;
};
