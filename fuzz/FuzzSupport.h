#pragma once

#include <cstdio>
#include <cstdlib>

#include <QByteArray>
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

inline QByteArray FuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}
