// Fault injection for tests of the settings store, loaded with LD_PRELOAD into a program under
// test. It counts the writes made to the store file and to its side files (the rollback
// journal), and on request stops the program or fails a write there, so a test can interrupt a
// transaction at an exact point instead of after a guessed sleep. Driven by the environment:
//
//   VEL_FAULT_STORE=PATH       the store file; writes to PATH and PATH-* count (required)
//   VEL_FAULT_KILL_AFTER=N     SIGKILL the process as it is about to make write N+1
//   VEL_FAULT_FAIL_AT=N        write N (from 1) and every later one fail
//   VEL_FAULT_ERROR=KIND       how they fail: ENOSPC (default), EIO, EROFS, or "short" (write N
//                              stores half its bytes, later ones none, each returning its count)
//   VEL_FAULT_READONLY=1       the store's files and folder act as on a read-only file system:
//                              access(W_OK) and opening them for writing fail with EROFS
//   VEL_FAULT_COUNT_FILE=PATH  at a normal exit, the number of counted writes is written there
//   VEL_FAULT_SLEEP_FILE=PATH  at a normal exit, the microseconds spent in usleep() (the store's
//                              wait for a lock) are written there: unlike the run's length,
//                              a busy machine stretches it by one pause at most

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

namespace {

std::atomic<long> g_writes{0};
std::atomic<long long> g_sleptUs{0};

const char *storePath()
{
    const char *path = std::getenv("VEL_FAULT_STORE");
    return path && *path ? path : nullptr;
}

long envNumber(const char *name)
{
    const char *text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : -1;
}

// PATH itself or PATH followed by '-' (PATH-journal, PATH-wal).
bool isStoreFile(const char *path)
{
    const char *store = storePath();
    if (!store || !path)
        return false;
    const size_t n = std::strlen(store);
    return std::strncmp(path, store, n) == 0 && (path[n] == '\0' || path[n] == '-');
}

bool isStoreFolder(const char *path)
{
    const char *store = storePath();
    const char *slash = store ? std::strrchr(store, '/') : nullptr;
    if (!slash || !path)
        return false;
    const size_t n = size_t(slash - store);
    return std::strlen(path) == n && std::strncmp(path, store, n) == 0;
}

bool isStoreFd(int fd)
{
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t len = ::readlink(link, target, sizeof target - 1);
    if (len <= 0)
        return false;
    target[len] = '\0';
    return isStoreFile(target);
}

// What the write about to happen must do: 0 go ahead, -1 fail with *err, 1 write half, 2 write
// nothing.
int verdict(int fd, int *err)
{
    if (!storePath() || !isStoreFd(fd))
        return 0;
    const long done = g_writes.fetch_add(1);
    const long killAfter = envNumber("VEL_FAULT_KILL_AFTER");
    if (killAfter >= 0 && done >= killAfter)
        ::raise(SIGKILL);
    const long failAt = envNumber("VEL_FAULT_FAIL_AT");
    if (failAt <= 0 || done + 1 < failAt)
        return 0;
    const char *kind = std::getenv("VEL_FAULT_ERROR");
    if (kind && std::strcmp(kind, "short") == 0)
        return done + 1 == failAt ? 1 : 2;
    *err = !kind || !*kind || std::strcmp(kind, "ENOSPC") == 0 ? ENOSPC
           : std::strcmp(kind, "EROFS") == 0                   ? EROFS
                                                               : EIO;
    return -1;
}

bool readOnly()
{
    const char *flag = std::getenv("VEL_FAULT_READONLY");
    return flag && std::strcmp(flag, "1") == 0;
}

bool refusedOpen(const char *path, int flags)
{
    return readOnly() && (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) && isStoreFile(path);
}

size_t shortened(int v, size_t count)
{
    return v == 1 ? count / 2 : v == 2 ? 0 : count;
}

template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The mode argument of open(), there only when the flags create a file.
mode_t modeArgument(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, int)) : 0;
}

// open() or open64(), refused as a read-only file system would when the shim says so.
int openUnlessRefused(const char *name, const char *path, int flags, mode_t mode)
{
    if (refusedOpen(path, flags)) {
        errno = EROFS;
        return -1;
    }
    using Fn = int (*)(const char *, int, ...);
    return real<Fn>(name)(path, flags, mode);
}

long long monotonicUs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

void reportNumber(const char *variable, long long number)
{
    const char *file = std::getenv(variable);
    if (!file || !*file)
        return;
    if (FILE *out = std::fopen(file, "w")) {
        std::fprintf(out, "%lld\n", number);
        std::fclose(out);
    }
}

__attribute__((destructor)) void reportCounts()
{
    reportNumber("VEL_FAULT_COUNT_FILE", g_writes.load());
    reportNumber("VEL_FAULT_SLEEP_FILE", g_sleptUs.load());
}

} // namespace

extern "C" {

ssize_t write(int fd, const void *buf, size_t count)
{
    int err = 0;
    const int v = verdict(fd, &err);
    if (v < 0) {
        errno = err;
        return -1;
    }
    using Fn = ssize_t (*)(int, const void *, size_t);
    return real<Fn>("write")(fd, buf, shortened(v, count));
}

ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset)
{
    int err = 0;
    const int v = verdict(fd, &err);
    if (v < 0) {
        errno = err;
        return -1;
    }
    using Fn = ssize_t (*)(int, const void *, size_t, off_t);
    return real<Fn>("pwrite")(fd, buf, shortened(v, count), offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t count, off64_t offset)
{
    int err = 0;
    const int v = verdict(fd, &err);
    if (v < 0) {
        errno = err;
        return -1;
    }
    using Fn = ssize_t (*)(int, const void *, size_t, off64_t);
    return real<Fn>("pwrite64")(fd, buf, shortened(v, count), offset);
}

ssize_t writev(int fd, const struct iovec *iov, int iovcnt)
{
    int err = 0;
    if (verdict(fd, &err) < 0) {
        errno = err;
        return -1;
    }
    using Fn = ssize_t (*)(int, const struct iovec *, int);
    return real<Fn>("writev")(fd, iov, iovcnt);
}

int usleep(useconds_t us)
{
    const long long start = monotonicUs();
    using Fn = int (*)(useconds_t);
    const int result = real<Fn>("usleep")(us);
    g_sleptUs += monotonicUs() - start;
    return result;
}

int access(const char *path, int mode)
{
    if ((mode & W_OK) && readOnly() && (isStoreFile(path) || isStoreFolder(path))) {
        errno = EROFS;
        return -1;
    }
    using Fn = int (*)(const char *, int);
    return real<Fn>("access")(path, mode);
}

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return openUnlessRefused("open", path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return openUnlessRefused("open64", path, flags, mode);
}

} // extern "C"
