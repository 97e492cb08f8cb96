#pragma once

#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>

// Helpers shared by the fuzz targets, which run both under libFuzzer and in the corpus replay.

// A broken promise of the code under test: says which and aborts, so libFuzzer (or the replay
// test) records the input.
[[noreturn]] inline void FuzzFail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    if (!detail.isEmpty())
        std::fprintf(stderr, "%s\n", detail.toLocal8Bit().constData());
    std::abort();
}

#define FUZZ_CHECK(condition, detail)                                                              \
    do {                                                                                           \
        if (!(condition))                                                                          \
            FuzzFail(#condition, detail);                                                          \
    } while (false)

// Where two texts first differ, by line, for the message of a failed check.
inline QString FirstDifference(const QByteArray &a, const QByteArray &b)
{
    const QList<QByteArray> la = a.split('\n');
    const QList<QByteArray> lb = b.split('\n');
    for (qsizetype i = 0; i < qMax(la.size(), lb.size()); ++i) {
        const QByteArray x = i < la.size() ? la[i] : QByteArray("(end)");
        const QByteArray y = i < lb.size() ? lb[i] : QByteArray("(end)");
        if (x != y)
            return QStringLiteral("line %1:\n  [%2]\n  [%3]")
                .arg(i + 1)
                .arg(QString::fromUtf8(x.left(500)), QString::fromUtf8(y.left(500)));
    }
    return QStringLiteral("no difference");
}

// Where a target keeps its files: in memory where the system has a tmpfs, so files cost no disk.
inline QString FuzzTempTemplate()
{
    return (QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                      : QDir::tempPath()) +
           QStringLiteral("/velfuzz-XXXXXX");
}

inline QByteArray FuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}
