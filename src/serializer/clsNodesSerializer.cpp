#include "clsNodesSerializer.h"

#include <algorithm>

#include <QScopedValueRollback>
#include <QStringAlgorithms>
#include <QtEndian>

#include "clsDocumentReader.h"
#include "clsDocumentWriter.h"
#include "clsExportStream.h"
#include "clsFilePieces.h"
#include "clsPieceDecoder.h"
#include "modSettingsFile.h"
#include "modTextEncoding.h"

namespace {

QString withoutSpaces(const QString &s)
{
    QString r = s;
    r.remove(u' ');
    return r;
}

// bUtf8 counts only together with bUnicode: without bUnicode the line names Shift_JIS whatever
// bUtf8 says.
QString declarationLine(bool bUnicode, bool bUtf8)
{
    const char *encoding = !bUnicode ? "Shift_JIS" : (bUtf8 ? "UTF-8" : "UTF-16");
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"") + QLatin1String(encoding) +
           QStringLiteral("\"?>\r\n");
}

QString megabytes(qint64 bytes)
{
    return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MB");
}

// A character for a message: itself in quotes where it can be seen, else its code point (a
// control character would show as nothing, or move the cursor).
QString characterText(const QString &character)
{
    const QList<uint> codes = character.toUcs4();
    const uint c = codes.isEmpty() ? 0 : codes.first();
    if (QChar::isPrint(char32_t(c)))
        return QLatin1Char('"') + character + QLatin1Char('"');
    return QStringLiteral("U+") + QStringLiteral("%1").arg(c, 4, 16, QLatin1Char('0')).toUpper();
}

// The result is false in every case, so that a caller can set the reason and leave in one return
// statement.
bool fail(QString *error, const QString &strWhy)
{
    if (error)
        *error = strWhy;
    return false;
}

ISerializerEvents s_noEvents;

// The length of a text in UTF-8, the form a read limits (a piece may end inside a surrogate
// pair: its halves then count 6, not 4, which errs on the safe side).
qint64 utf8Length(QStringView text)
{
    // Most pieces are plain ASCII, where the length is the answer and the loop is spared.
    if (QtPrivate::isAscii(text))
        return text.size();
    qint64 n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() < 0x80) {
            n += 1;
        } else if (c.unicode() < 0x800) {
            n += 2;
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            // A whole pair is one character of 4 bytes, so its second half is skipped. "a", "é",
            // "€" and one such pair give 1 + 2 + 3 + 4 = 10.
            n += 4;
            ++i;
        } else {
            n += 3;
        }
    }
    return n;
}

} // namespace

clsNodesSerializer::clsNodesSerializer() = default;
clsNodesSerializer::~clsNodesSerializer() = default;

void clsNodesSerializer::SetIgnoreList(const QString &s)
{
    m_strIgnoreList = withoutSpaces(s);
}

void clsNodesSerializer::SetObjectList(const QString &s)
{
    m_strObjectList = withoutSpaces(s);
}

void clsNodesSerializer::SetEventSink(ISerializerEvents *sink)
{
    m_pEvents = sink;
}

ISerializerEvents &clsNodesSerializer::Events() const
{
    return m_pEvents ? *m_pEvents : s_noEvents;
}

void clsNodesSerializer::AddIgnoreObject(const ObjectRef &oObj)
{
    m_colIgnoreObjects.append(oObj);
}

void clsNodesSerializer::ClearIgnoreObject()
{
    m_colIgnoreObjects.clear();
}

bool clsNodesSerializer::Busy(QString *error) const
{
    // When busy, fail sets the reason and returns false, which the negation turns into true; when
    // not busy, *error is left alone.
    return m_bBusy && !fail(error, QStringLiteral("the serializer is busy with another document"));
}

bool clsNodesSerializer::Serialize(const ObjectRef &SourceObject, QString &sXML, QString *error)
{
    return SerializeText(SourceObject, sXML, m_bUnicode, m_bUTF8, {}, error);
}

bool clsNodesSerializer::SerializeText(const ObjectRef &SourceObject, QString &sXML, bool bUnicode,
                                       bool bUtf8, const std::function<void(QStringView)> &sink,
                                       QString *error)
{
    if (Busy(error))
        return false;
    // Set only after the Busy check, and put back on every way out, so a failed document does not
    // block the next one.
    const QScopedValueRollback<bool> busy(m_bBusy, true);
    clsDocumentWriter writer(m_strIgnoreList, m_strObjectList, m_colIgnoreObjects, Events());
    const bool ok = writer.Write(SourceObject, declarationLine(bUnicode, bUtf8), sXML, sink,
                                 m_lLastTextSize, error);
    // With a sink sXML stays empty, and its size would wipe out the estimate kept for the next
    // text made in memory.
    if (!sink)
        m_lLastTextSize = sXML.size();
    return ok;
}

bool clsNodesSerializer::Deserialize(ObjectRef &TargetObject, const QString &sXML,
                                     const ObjectRef &TargetNodes, QString *error)
{
    if (sXML.size() > kMaxDocumentBytes || utf8Length(sXML) > kMaxDocumentBytes)
        return fail(
            error,
            QStringLiteral("the document is larger than %1").arg(megabytes(kMaxDocumentBytes)));
    // Encoded piece by piece: the document's UTF-8 is never there whole beside its text.
    constexpr qsizetype kChars = 32 * 1024;
    qsizetype lAt = 0;
    QByteArray utf8;
    return ReadPieces(
        TargetObject,
        [&](QByteArrayView *piece, QString *) {
            qsizetype lSize = std::min(kChars, sXML.size() - lAt);
            // A surrogate pair stays whole.
            if (lAt + lSize < sXML.size() && lSize > 1 &&
                sXML.at(lAt + lSize - 1).isHighSurrogate())
                --lSize;
            utf8 = QStringView(sXML).sliced(lAt, lSize).toUtf8();
            lAt += lSize;
            *piece = utf8;
            return true;
        },
        TargetNodes, error);
}

bool clsNodesSerializer::ReadPieces(ObjectRef &TargetObject,
                                    const clsDocumentReader::PieceSource &source,
                                    const ObjectRef &TargetNodes, QString *error)
{
    if (Busy(error))
        return false;
    const QScopedValueRollback<bool> busy(m_bBusy, true);
    clsDocumentReader reader(m_strItemMethod, m_strAddMethod, m_strAddNewMethod, Events());
    return reader.Read(TargetObject, source, TargetNodes, error);
}

bool clsNodesSerializer::SerializeFile(const ObjectRef &SourceObject, const QString &sXMLFile,
                                       QString *error)
{
    const bool bUtf16 = m_bUnicode && !m_bUTF8;
    clsExportStream file(sXMLFile);
    QByteArray &bytes = file.Bytes();
    if (bUtf16)
        bytes.append("\xFF\xFE", 2);
    bool bUnencodable = false;
    QString strBad;
    // What an import would refuse is not written: a file larger than the limit, or a text
    // whose UTF-8 is.
    qint64 lFileBytes = bytes.size();
    qint64 lTextBytes = 0;
    bool bTooLarge = false;
    // The text is encoded piece by piece as it is written: only bytes reach the file.
    const auto encode = [&](QStringView piece) {
        if (bTooLarge)
            return;
        const qsizetype lBefore = bytes.size();
        // The piece's length in UTF-8 where the encoding found it anyway.
        qint64 lUtf8 = -1;
        if (bUtf16) {
            const qsizetype at = bytes.size();
            bytes.resize(at + piece.size() * 2);
            qToLittleEndian<char16_t>(piece.utf16(), piece.size(), bytes.data() + at);
        } else if (m_bUTF8) {
            bytes.append(piece.toUtf8()); // no byte-order mark
            lUtf8 = bytes.size() - lBefore;
        } else if (!bUnencodable) {
            bool bAscii = false;
            bUnencodable = !modTextEncoding::AppendShiftJis(piece, bytes, &strBad, &bAscii);
            if (bAscii)
                lUtf8 = piece.size();
        }
        lFileBytes += bytes.size() - lBefore;
        lTextBytes += lUtf8 >= 0 ? lUtf8 : utf8Length(piece);
        bTooLarge = lFileBytes > kMaxDocumentBytes || lTextBytes > kMaxDocumentBytes;
        if (!bUnencodable && !bTooLarge)
            file.Drain();
    };
    // A UTF-8 file always declares UTF-8, so that it is read back as what it is.
    QString text;
    if (!SerializeText(SourceObject, text, m_bUnicode || m_bUTF8, m_bUTF8, encode, error))
        return false; // the file is not touched
    if (bUnencodable)
        return fail(error, QStringLiteral("the character %1 cannot be written in Shift_JIS")
                               .arg(characterText(strBad)));
    if (bTooLarge)
        return fail(error, QStringLiteral("the file would be larger than %1, too large for a "
                                          "settings file")
                               .arg(megabytes(kMaxDocumentBytes)));
    return file.Commit(error);
}

bool clsNodesSerializer::DeserializeFile(ObjectRef &TargetObject, const QString &sXMLFile,
                                         const ObjectRef &TargetNodes, QString *error)
{
    clsFilePieces file;
    if (!file.Open(sXMLFile, kMaxDocumentBytes, error))
        return false;
    if (m_bUnicode && !m_bUTF8) {
        QByteArray bytes;
        for (QByteArrayView piece;;) {
            if (!file.Next(&piece, error))
                return false;
            if (piece.isEmpty())
                break;
            bytes.append(piece);
        }
        if (bytes.size() < 2 || static_cast<uchar>(bytes.at(0)) != 0xFF ||
            static_cast<uchar>(bytes.at(1)) != 0xFE)
            return fail(error, QStringLiteral("the file does not start with the UTF-16 "
                                              "(little-endian) byte-order mark"));
        const qsizetype units = (bytes.size() - 2) / 2;
        QString text(units, Qt::Uninitialized);
        qFromLittleEndian<char16_t>(bytes.constData() + 2, units, text.data());
        bytes = {};
        return Deserialize(TargetObject, text, TargetNodes, error);
    }
    // The file is read in pieces, never held whole: first through to its end to check that it
    // is of its encoding (and, as UTF-8, not too large), so that a file refused for that fills
    // nothing; then again, each piece given to the parser as it is decoded.
    QByteArray head;
    if (!file.Head(1024, head, error))
        return false;
    // The UTF-8 mode takes the encoding only from where the declaration must stand; the default
    // mode reads the files this program writes, which declare Shift_JIS, and what an editor or
    // a script may have made of them.
    const QString strDeclared =
        m_bUTF8 ? modSettingsFile::DetectEncoding(head) : modSettingsFile::DeclaredEncoding(head);
    const modTextEncoding::Encoding encoding = strDeclared.isEmpty() && !m_bUTF8
                                                   ? modTextEncoding::encShiftJis
                                                   : modTextEncoding::EncodingNamed(strDeclared);
    if (encoding == modTextEncoding::encNone) {
        if (m_bUTF8)
            return fail(error, strDeclared.isEmpty()
                                   ? QStringLiteral("the file does not begin with an XML "
                                                    "declaration that names its encoding")
                                   : QStringLiteral("the file's encoding \"%1\" cannot be read "
                                                    "in UTF-8 mode")
                                         .arg(strDeclared));
        return fail(error, QStringLiteral("the file declares the encoding \"%1\"; a settings "
                                          "file is read as Shift_JIS, UTF-8, US-ASCII or "
                                          "ISO-8859-1")
                               .arg(strDeclared));
    }
    const auto badBytes = [&](qsizetype lLine) {
        if (encoding == modTextEncoding::encAscii)
            return QStringLiteral("the file declares the encoding \"%1\", but line %2 holds a "
                                  "byte that is not ASCII")
                .arg(strDeclared)
                .arg(lLine);
        // A UTF-16 file's declaration cannot even be read as such: say what the file is.
        if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF"))
            return QStringLiteral("the file is UTF-16 text (it starts with a byte-order mark); a "
                                  "settings file is read as Shift_JIS, UTF-8, US-ASCII or "
                                  "ISO-8859-1");
        return QStringLiteral("the file is not valid Shift_JIS text (line %1)").arg(lLine);
    };
    // expat checks UTF-8 itself.
    if (encoding != modTextEncoding::encUtf8) {
        clsPieceDecoder check(encoding);
        for (;;) {
            QByteArrayView piece, utf8;
            qsizetype lBadLine = 0;
            if (!file.Next(&piece, error))
                return false;
            if (piece.isEmpty())
                break;
            if (!check.Decode(piece, &utf8, &lBadLine))
                return fail(error, badBytes(lBadLine));
        }
        if (check.Utf8Size() > kMaxDocumentBytes)
            return fail(
                error,
                QStringLiteral("the document is larger than %1").arg(megabytes(kMaxDocumentBytes)));
        if (!file.Rewind(error))
            return false;
    }
    // Checked again as it is read: the file may have changed in between.
    clsPieceDecoder decoder(encoding);
    return ReadPieces(
        TargetObject,
        [&](QByteArrayView *piece, QString *why) {
            QByteArrayView bytes;
            qsizetype lBadLine = 0;
            if (!file.Next(&bytes, why))
                return false;
            if (encoding == modTextEncoding::encUtf8) {
                *piece = bytes;
                return true;
            }
            return decoder.Decode(bytes, piece, &lBadLine) || fail(why, badBytes(lBadLine));
        },
        TargetNodes, error);
}
