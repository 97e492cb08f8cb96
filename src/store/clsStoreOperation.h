#pragma once

#include <QtGlobal>

// One operation of a program on the settings store (a headless transfer, a velreg command, a
// window's command) for as long as it lives: every lock wait of its units comes out of one
// budget of 5 s, so another program's locks never hold it longer than that in all. Nests.
class clsStoreOperation
{
public:
    clsStoreOperation();
    ~clsStoreOperation();
    clsStoreOperation(const clsStoreOperation &) = delete;
    clsStoreOperation &operator=(const clsStoreOperation &) = delete;

    // Whether a store call of this process waits for another program's lock at this moment.
    // Thread-safe: a window asks it while its store work runs on a thread of its own.
    static bool WaitingForLock();
    // The time this process has slept in all waiting for other programs' locks, in
    // microseconds: what the budgets were spent on.
    static qint64 LockWaitUs();

    // The store's busy handler: the wait begins (or goes on) with a pause; a pause of us ended.
    static void NoteLockPauseBegins();
    static void NoteLockPauseEnded(qint64 us);
    // The lock was obtained, or the wait given up.
    static void NoteLockWaitOver();
};
