#include "clsStoreOperation.h"

#include <atomic>

#include "clsSqliteStore.h"

namespace {

std::atomic<bool> g_bWaitingForLock{false};
std::atomic<qint64> g_lLockWaitUs{0};

} // namespace

clsStoreOperation::clsStoreOperation()
{
    clsSqliteStore::Instance().BeginOperation();
}

clsStoreOperation::~clsStoreOperation()
{
    clsSqliteStore::Instance().EndOperation();
    // No wait outlasts its operation, even one whose lock came by a way no lock call tells.
    NoteLockWaitOver();
}

bool clsStoreOperation::WaitingForLock()
{
    return g_bWaitingForLock.load(std::memory_order_relaxed);
}

qint64 clsStoreOperation::LockWaitUs()
{
    return g_lLockWaitUs.load();
}

void clsStoreOperation::NoteLockPauseBegins()
{
    g_bWaitingForLock.store(true, std::memory_order_relaxed);
}

void clsStoreOperation::NoteLockPauseEnded(qint64 us)
{
    g_lLockWaitUs += us;
}

void clsStoreOperation::NoteLockWaitOver()
{
    g_bWaitingForLock.store(false, std::memory_order_relaxed);
}
