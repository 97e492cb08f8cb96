#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "clsRegFile.h"
#include "clsRegKey.h"

// What the benchmarks share: peak memory, timing, seeding the store, and running a measurement
// in a fresh process of the benchmark itself, so each peak is that measurement's alone.

// ru_maxrss of this process (RUSAGE_SELF) or of its waited-for children (RUSAGE_CHILDREN).
inline long MaxRssKiB(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

inline double MsSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// The median of a benchmark's rounds (the upper one of an even count); 0 for none.
inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// How long work took, in ms; -1 when it failed, so a failure cannot pass for a time.
inline double TimeMs(const std::function<bool()> &work)
{
    QElapsedTimer timer;
    timer.start();
    return work() ? MsSince(timer) : -1;
}

// Imports the .reg file at path into the store as velreg import does (clsRegFile).
inline bool ImportReg(const QString &path)
{
    QFile file(path);
    QString error;
    if (!file.open(QIODevice::ReadOnly) || !clsRegFile::Import(&file, &error)) {
        std::fprintf(stderr, "import failed: %s\n", qPrintable(error));
        return false;
    }
    return true;
}

// Creates the key at path (below the root) and sets one value in it.
inline bool PutValue(const QString &path, const QString &name, const Variant &value)
{
    clsRegKey cReg;
    return cReg.CreateKey(HKEY_CLASSES_ROOT, path) == 0 && cReg.SetValue(value, name) == 0;
}

// The provider key below the class key base with every value a provider needs, and its ProgID.
inline bool PutProvider(const QString &base, int i)
{
    const QString prov = base + QStringLiteral("\\VEL Provider");
    return PutValue(prov, QString(), Variant(QStringLiteral("Provider %1").arg(i))) &&
           PutValue(prov, QStringLiteral("Enabled"), Variant(true)) &&
           PutValue(prov, QStringLiteral("Writable"), Variant(true)) &&
           PutValue(prov, QStringLiteral("BindCmds"), Variant(false)) &&
           PutValue(prov, QStringLiteral("BindExec"), Variant(false)) &&
           PutValue(prov, QStringLiteral("LocaleID"), Variant(qint32(1041))) &&
           PutValue(prov, QStringLiteral("Parameter"), Variant("")) &&
           PutValue(prov, QStringLiteral("PMXFile"), Variant("/srv/p.pmx")) &&
           PutValue(base + QStringLiteral("\\VersionIndependentProgID"), QString(),
                    Variant(QStringLiteral("Prov%1.Class").arg(i)));
}

// Runs this benchmark again with args against the store; *words: what it printed, split at
// blanks. False when it failed or printed fewer than minWords words.
inline bool RunSelf(const QStringList &args, const QString &store, QStringList *words,
                    int minWords = 0)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELCONFIG_STORE"), store);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    *words = QString::fromUtf8(p.readAllStandardOutput()).simplified().split(u' ');
    return words->size() >= minWords;
}

// Runs program to its end and prints "MS PEAK_KIB": the wall time as a caller sees it (start
// and exit included) and the children's peak. Its standard output is dropped.
inline int RunTimed(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return 1;
    std::printf("%.1f %ld\n", MsSince(timer), MaxRssKiB(RUSAGE_CHILDREN));
    return 0;
}
