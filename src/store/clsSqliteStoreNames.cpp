// Key names: case folding, paths and their limits.
#include "clsSqliteStore_p.h"

using namespace sqliteStore;

namespace {

void appendCodePoint(QString &out, char32_t c)
{
    if (QChar::requiresSurrogates(c)) {
        out.append(QChar(QChar::highSurrogate(c)));
        out.append(QChar(QChar::lowSurrogate(c)));
    } else {
        out.append(QChar(char16_t(c)));
    }
}

} // namespace

QString clsSqliteStore::FoldCase(const QString &text)
{
    // ASCII fast path: provider discovery folds one path per class registration.
    const qsizetype n = text.size();
    const QChar *p = text.constData();
    bool ascii = true;
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i].unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        QString out = text;
        QChar *q = out.data();
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = q[i].unicode();
            if (c >= 'a' && c <= 'z')
                q[i] = QChar(char16_t(c - 32));
        }
        return out;
    }
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = p[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && p[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(p[i], p[i + 1]);
            ++i;
        }
        appendCodePoint(out, QChar::toUpper(QChar::toCaseFolded(c)));
    }
    return out;
}

QString clsSqliteStore::FromUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                       QStringConverter::Flag::Stateless);
    return decoder(bytes);
}

bool clsSqliteStore::splitPath(QStringView path, QStringView *sub, int *count)
{
    *sub = path.endsWith(QLatin1Char('\\')) ? path.chopped(1) : path;
    *count = 0;
    if (path.isEmpty())
        return true;
    for (const QStringView part : sub->tokenize(QLatin1Char('\\'))) {
        if (part.isEmpty() || part.size() > kMaxKeyNameLength)
            return false;
        ++*count;
    }
    return true;
}

QString clsSqliteStore::joinFolded(const QString &base, const QString &foldedSub)
{
    if (base.isEmpty())
        return foldedSub;
    if (foldedSub.isEmpty())
        return base;
    return base + QLatin1Char('\\') + foldedSub;
}
