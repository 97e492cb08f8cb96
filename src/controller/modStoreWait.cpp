#include "modStoreWait.h"

#include <exception>
#include <memory>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include "IUiServices.h"

namespace modStoreWait {

namespace {

int g_lWaiting = 0;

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

void RunKeepingPaint(const std::function<void()> &work)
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
    ++g_lWaiting;
    worker->start();
    // Paint, timers and the worker's boxes go on; keys and clicks wait until the work is done.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker->wait();
    --g_lWaiting;
    if (failure)
        std::rethrow_exception(failure);
}

bool Waiting()
{
    return g_lWaiting > 0;
}

} // namespace modStoreWait
