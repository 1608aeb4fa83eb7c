#include "shell/font_warm_up.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <QFontDatabase>
#include <QGuiApplication>

#include <fontconfig/fontconfig.h>

namespace {

// pending: no application yet; ready: the worker may use it; filling: the
// worker is filling Qt's font database; gone: the worker must not use Qt.
enum class Application { pending, ready, filling, gone };

class WarmUp {
public:
    // A process that ends without the application's end (exit()) still
    // joins the worker instead of terminating on it.
    ~WarmUp() { finish(true); }

    void start() {
        std::lock_guard lock(m_mutex);
        if (m_worker.joinable() || m_application != Application::pending) return;
        m_worker = std::thread([this] { run(); });
    }

    bool applicationReady() {
        {
            std::lock_guard lock(m_mutex);
            if (!m_worker.joinable() || m_application != Application::pending) return false;
            if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
            m_application = Application::ready;
        }
        m_changed.notify_all();
        return true;
    }

    // Joins the worker. Without an application it has nothing left to do
    // after the configuration; one that is ending is not used any more
    // unless the worker is already filling the database (it outlives that).
    void finish(bool applicationEnds) {
        std::thread worker;
        {
            std::lock_guard lock(m_mutex);
            if (m_application == Application::pending ||
                (applicationEnds && m_application == Application::ready)) {
                m_application = Application::gone;
            }
            worker = std::move(m_worker);
        }
        m_changed.notify_all();
        if (worker.joinable()) worker.join();
    }

private:
    void run() {
        // fontconfig keeps one configuration per process: Qt's own FcInit
        // finds it made.
        FcInit();
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_application != Application::pending; });
        if (m_application != Application::ready) return;
        m_application = Application::filling;
        lock.unlock();
        // Qt fills its whole database at the first question.
        QFontDatabase::families();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Application m_application = Application::pending;
    std::thread m_worker;
};

WarmUp& warmUp() {
    static WarmUp state;
    return state;
}

}  // namespace

namespace FontWarmUp {

void start() { warmUp().start(); }

void applicationReady() {
    // Post routines run before the application's platform side goes away.
    if (warmUp().applicationReady()) qAddPostRoutine([] { warmUp().finish(true); });
}

void wait() { warmUp().finish(false); }

}  // namespace FontWarmUp
