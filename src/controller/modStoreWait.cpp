#include "modStoreWait.h"

#include <exception>
#include <memory>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "IUiServices.h"
#include "clsStoreOperation.h"

namespace modStoreWait {

namespace {

int g_lWaiting = 0;

// How often the window looks whether the store waits for a lock: soon enough to be read as
// at once, seldom enough to cost nothing.
constexpr int kLockWatchMs = 20;

// The services in force, reached from the worker through the GUI thread: a box is a widget,
// and widgets live on the GUI thread only.
class clsGuiThreadUiServices : public IUiServices
{
public:
    explicit clsGuiThreadUiServices(IUiServices &inner) : m_inner(inner) {}

    MsgResult MsgBox(const QString &text, MsgButtons buttons, MsgIcon icon,
                     MsgDefault defaultButton, const QString &title) override
    {
        MsgResult answer = MsgResult::OK;
        onGuiThread([&] { answer = m_inner.MsgBox(text, buttons, icon, defaultButton, title); });
        return answer;
    }
    MousePointer CurrentPointer() const override
    {
        MousePointer pointer = MousePointer::Default;
        onGuiThread([&] { pointer = m_inner.CurrentPointer(); });
        return pointer;
    }
    void SetPointer(MousePointer pointer) override
    {
        onGuiThread([&] { m_inner.SetPointer(pointer); });
    }
    bool GetFileName(const FileDialogRequest &request, QString *path) override
    {
        bool chosen = false;
        onGuiThread([&] { chosen = m_inner.GetFileName(request, path); });
        return chosen;
    }

private:
    static void onGuiThread(const std::function<void()> &call)
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == app->thread())
            call();
        else
            QMetaObject::invokeMethod(app, call, Qt::BlockingQueuedConnection);
    }

    IUiServices &m_inner;
};

} // namespace

void RunKeepingPaint(const std::function<void()> &work, const std::function<void(bool)> &lockWait)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        work();
        return;
    }
    clsGuiThreadUiServices services(UiServices());
    const UiServicesScope scope(&services);
    std::exception_ptr failure;
    std::unique_ptr<QThread> worker(QThread::create([&work, &failure] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    // The store says when a lock wait starts and ends; the window is told what it shows.
    bool lockWaitShown = false;
    QTimer lockWatch;
    if (lockWait) {
        QObject::connect(&lockWatch, &QTimer::timeout, [&] {
            const bool waiting = clsStoreOperation::WaitingForLock();
            if (waiting != lockWaitShown) {
                lockWaitShown = waiting;
                lockWait(waiting);
            }
        });
        lockWatch.start(kLockWatchMs);
    }
    ++g_lWaiting;
    worker->start();
    // Paint, timers and the worker's boxes go on; keys and clicks wait until the work is done.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker->wait();
    --g_lWaiting;
    lockWatch.stop();
    if (lockWaitShown)
        lockWait(false);
    if (failure)
        std::rethrow_exception(failure);
}

bool Waiting()
{
    return g_lWaiting > 0;
}

} // namespace modStoreWait
