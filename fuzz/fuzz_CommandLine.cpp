#include <cstdint>

#include <QStringList>

#include "FuzzSupport.h"
#include "modMain.h"

// The command line rebuilt from a split argument list and tokenized again: an argument list
// without double quotes comes back as the same arguments, as far as the three strArgs go; any
// text gives a count of 0 to 3.

namespace {

// Arguments separated by NUL bytes, the way the system hands them over.
QStringList arguments(const QByteArray &input)
{
    QStringList args;
    if (input.isEmpty())
        return args;
    for (const QByteArray &piece : input.split('\0'))
        args.append(QString::fromUtf8(piece));
    return args;
}

QString describe(const QStringList &args, const QString &strLine, const modMain::ArgSlots &strArgs,
                 int n)
{
    QString s = QLatin1String("args:");
    for (const QString &a : args)
        s += QLatin1String(" [") + a + QLatin1Char(']');
    s += QLatin1String("\nline: [") + strLine + QLatin1String("]\ncount ") + QString::number(n) +
         QLatin1String(", strArgs:");
    for (int i = 1; i <= 3; ++i)
        s += QLatin1String(" [") + strArgs[i] + QLatin1Char(']');
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = FuzzBytes(data, size);

    // The raw text as it is.
    modMain::ArgSlots rawArgs;
    const int rawCount = modMain::ParseCommandLine(rawArgs, QString::fromUtf8(input));
    FUZZ_CHECK(rawCount >= 0 && rawCount <= 3, QString::number(rawCount));

    const QStringList args = arguments(input);
    const QString strLine = modMain::RebuildCommandLine(args);
    modMain::ArgSlots strArgs;
    const int count = modMain::ParseCommandLine(strArgs, strLine);
    FUZZ_CHECK(count >= 0 && count <= 3, describe(args, strLine, strArgs, count));
    bool plain = true;
    for (const QString &a : args)
        plain = plain && !a.contains(u'"');
    const int expected = static_cast<int>(qMin<qsizetype>(args.size(), 3));
    const auto checkSlots = [&](const modMain::ArgSlots &got, int n) {
        FUZZ_CHECK(n == expected, describe(args, strLine, got, n));
        for (int i = 1; i <= expected; ++i)
            FUZZ_CHECK(got[i] == args[i - 1], describe(args, strLine, got, n));
        for (int i = expected + 1; i <= 3; ++i)
            FUZZ_CHECK(got[i].isEmpty(), describe(args, strLine, got, n));
    };
    if (plain)
        checkSlots(strArgs, count);

    // What the start-up uses: the first three arguments always come back as given, quotes and
    // all, so a quote never turns four arguments into a transfer.
    modMain::ArgSlots startArgs;
    const int startCount = modMain::SlotsFromArguments(startArgs, args);
    FUZZ_CHECK(startCount >= 0 && startCount <= 3, describe(args, strLine, startArgs, startCount));
    checkSlots(startArgs, startCount);
    return 0;
}
