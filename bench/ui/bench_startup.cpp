// Time from process start to the main window shown and loaded, on stores with 20 and with
// 1,000,000 class registrations of which 20 are providers, and the window process's peak memory.
//
//     bench_startup [RUNS [CLASSES...]]   prepares each store in a temporary folder, then starts
//                                         itself RUNS times (default 9) on it and prints every
//                                         time, the median, and the large one's against the first
//
// Each run is a fresh process (started with posix_spawn) that builds the application object,
// creates the real main window, shows it (its load reads the store and discovers providers)
// and reports the moment the window is exposed on the screen. The parent measures from just
// before the spawn to that moment on the monotonic clock. Run it under a display, for
// example: xvfb-run -a build/bench/ui/bench_startup
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <QWindow>

#include "clsQtUiServices.h"
#include "clsRegFile.h"
#include "clsSqliteStore.h"
#include "frmVelConfig.h"

extern char **environ;

namespace {

qint64 monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QByteArray storeText(int classes, int providers)
{
    QByteArray text =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option]\r\n"
        "\"Priority\"=dword:00000002\r\n\"LogType\"=dword:00000004\r\n"
        "\"LogLevel\"=dword:00000001\r\n\"LocaleID\"=dword:00000411\r\n"
        "\"LogTxtFile\"=\"/var/log/vel.log\"\r\n\"Preload\"=dword:00000000\r\n"
        "\"PMXFile\"=\"\"\r\n\r\n"
        "[HKEY_CLASSES_ROOT\\Software\\Pelta2SDK]\r\n"
        "\"ProductVersion\"=\"4.2.1017\"\r\n\"ProductType\"=\"PRO\"\r\n\r\n";
    const int every = classes / providers;
    for (int i = 0; i < classes; ++i) {
        const QByteArray clsid = "{" + QByteArray::number(i, 16).rightJustified(8, '0') +
                                 "-0000-4000-8000-000000000000}";
        const QByteArray key = "[HKEY_CLASSES_ROOT\\CLSID\\" + clsid;
        text += key + "]\r\n@=\"Class " + QByteArray::number(i) + "\"\r\n\r\n";
        text += key + "\\InprocServer32]\r\n@=\"/usr/lib/class" + QByteArray::number(i) +
                ".so\"\r\n\r\n";
        if (i % every == 0) {
            text += key + "\\VersionIndependentProgID]\r\n@=\"Bench.Provider" +
                    QByteArray::number(i) + "\"\r\n\r\n";
            text += key + "\\VEL Provider]\r\n@=\"Provider " + QByteArray::number(i) +
                    "\"\r\n\"Enabled\"=dword:ffffffff\r\n\"Writable\"=dword:00000000\r\n"
                    "\"BindCmds\"=dword:00000000\r\n\"BindExec\"=dword:00000000\r\n"
                    "\"RunAsLocal\"=dword:00000000\r\n\"LocaleID\"=dword:00000409\r\n"
                    "\"Parameter\"=\"\"\r\n\"PMXFile\"=\"\"\r\n\r\n";
        }
    }
    return text;
}

int runChild(int argc, char **argv)
{
    const qint64 t0 = monotonicNs();
    QApplication app(argc, argv);
    clsQtUiServices services;
    UiServicesScope scope(&services);
    const qint64 t1 = monotonicNs();
    auto window = std::make_unique<frmVelConfig>();
    const qint64 t2 = monotonicNs();
    window->LoadHidden();
    const qint64 t3 = monotonicNs();
    window->Show();
    QWidget *widget = window.get();
    while (!widget->windowHandle() || !widget->windowHandle()->isExposed())
        app.processEvents(QEventLoop::AllEvents, 5);
    const qint64 t4 = monotonicNs();
    // The peak of this process image: ru_maxrss would also count the parent's memory, which a
    // spawned child shares until it runs this program.
    QFile status(QStringLiteral("/proc/self/status"));
    long peakKiB = 0;
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                peakKiB = line.mid(6).trimmed().split(' ').first().toLong();
    std::printf("%lld %ld\n", static_cast<long long>(t4), peakKiB);
    // Where the time went, for whoever wants to make it faster.
    std::fprintf(stderr, "  application %.0f ms, window %.0f ms, load %.0f ms, show %.0f ms\n",
                 (t1 - t0) / 1e6, (t2 - t1) / 1e6, (t3 - t2) / 1e6, (t4 - t3) / 1e6);
    std::fflush(stdout);
    window->Unload();
    return 0;
}

// Starts this program as a child and returns the milliseconds until its window was shown;
// *peakKiB gets the child's peak memory.
double timeOneRun(const char *self, long *peakKiB)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    char childFlag[] = "--child";
    char *args[] = {const_cast<char *>(self), childFlag, nullptr};
    pid_t pid = 0;
    const qint64 start = monotonicNs();
    const int rc = posix_spawn(&pid, self, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return -1;
    }
    QByteArray out;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const QList<QByteArray> words = out.simplified().split(' ');
    bool ok = words.size() == 2;
    const qint64 shown = ok ? words[0].toLongLong(&ok) : 0;
    *peakKiB = ok ? words[1].toLong() : 0;
    return ok ? (shown - start) / 1e6 : -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);

    const int runs = argc > 1 ? qMax(1, atoi(argv[1])) : 9;
    QList<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes << atoi(argv[i]);
    if (sizes.isEmpty())
        sizes = {20, 1000000};
    QTemporaryDir dir;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    QList<double> medians;
    for (const int classes : sizes) {
        const QString store = dir.filePath(QStringLiteral("registry-%1.db").arg(classes));
        qputenv("VELCONFIG_STORE", QFile::encodeName(store));
        clsSqliteStore::Instance().Reopen();
        QString error;
        const qint64 prepare = monotonicNs();
        if (!clsRegFile::Import(storeText(classes, 20), &error)) {
            std::fprintf(stderr, "preparing the store failed: %s\n", qPrintable(error));
            return 1;
        }
        clsSqliteStore::Instance().Reopen();
        std::printf("store with %d classes, 20 providers prepared in %.0f ms\n", classes,
                    (monotonicNs() - prepare) / 1e6);

        QList<double> times;
        long peakKiB = 0;
        for (int i = 0; i < runs; ++i) {
            long runPeak = 0;
            const double ms = timeOneRun(argv[0], &runPeak);
            if (ms < 0) {
                std::fprintf(stderr, "run %d failed\n", i + 1);
                return 1;
            }
            times << ms;
            peakKiB = std::max(peakKiB, runPeak);
            std::printf("run %d: %.1f ms\n", i + 1, ms);
        }
        std::sort(times.begin(), times.end());
        medians << times[runs / 2];
        std::printf("%d classes: median of %d runs: %.1f ms (min %.1f, max %.1f), peak %.1f MiB"
                    "\n",
                    classes, runs, times[runs / 2], times.first(), times.last(), peakKiB / 1024.0);
        QFile::remove(store);
    }
    for (qsizetype i = 1; i < medians.size(); ++i)
        std::printf("median at %d classes / at %d: %.2f\n", sizes[i], sizes[0],
                    medians[i] / medians[0]);
    return 0;
}
