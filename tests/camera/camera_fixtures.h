/*
 * Lets plain test code drive coroutines and replaces the camera's surroundings with scripted ones.
 * A task given to start() leaves its outcome in a state shared with the returned Running, and
 * wait() turns the event loop through spinUntil() until that state is done. The fake SDK, the gate
 * and the controller are set up by the test beforehand and read back afterwards through their
 * counters. Waiting is measured in real time and needs a QCoreApplication.
 */
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>
#include <qcoro/qcorotask.h>

#include <dlfcn.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "app/log_service.h"
#include "app/print_poller_gate.h"
#include "camera/dslr_controller.h"
#include "platform/fake_edsdk/fake_edsdk_control.h"

using Json = nlohmann::json;

inline QString dump(const Json& value) { return QString::fromStdString(value.dump()); }

// Processes events in real time until done holds; the booth's FakeClock
// (when installed) does not move.
inline bool spinUntil(const std::function<bool()>& done, int realMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds returns true without
    // handling any event, and one met in the last pass still counts.
    while (!done()) {
        if (timer.elapsed() > realMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents() alone does not carry out deleteLater() calls made at this loop level, so
        // they are sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::usleep(300);
    }
    return true;
}

// A task started now whose outcome the test reads later.
template <typename T>
struct Running {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
    };
    // Owned by both this handle and the coroutine, so a Running may be copied or dropped while its
    // task is still going.
    std::shared_ptr<State> state = std::make_shared<State>();

    bool done() const { return state->done; }
    const std::optional<T>& value() const { return state->value; }
    std::exception_ptr error() const { return state->error; }
    // Waits (real time) for the end; the value, or none on failure or time-out.
    std::optional<T> wait(int realMs = 10000) const {
        spinUntil([s = state] { return s->done; }, realMs);
        // None can mean a failure or a time-out: done() is true after a failure and false after a
        // time-out.
        return state->value;
    }
};

template <typename T>
Running<T> start(QCoro::Task<T> task) {
    Running<T> running;
    // The task and the state are parameters, not captures. Parameters are kept in the coroutine's
    // frame, while captures would die with the temporary lambda at the end of this statement, with
    // the coroutine perhaps still suspended.
    [](QCoro::Task<T> t, std::shared_ptr<typename Running<T>::State> s) -> QCoro::Task<> {
        try {
            s->value = co_await std::move(t);
        } catch (...) {
            s->error = std::current_exception();
        }
        // Set last and on both paths, so whoever sees done also finds the value or the error in
        // place.
        s->done = true;
    }(std::move(task), running.state);
    return running;
}

// A task without a result gets true as its value, so wait() can tell success from failure here
// too.
inline Running<bool> start(QCoro::Task<> task) {
    Running<bool> running;
    [](QCoro::Task<> t, std::shared_ptr<Running<bool>::State> s) -> QCoro::Task<> {
        try {
            co_await std::move(t);
            s->value = true;
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
    }(std::move(task), running.state);
    return running;
}

// A null pointer gives an empty text. Something thrown that is not a std::exception passes on to
// the caller.
inline QString errorText(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Lines of the day's log file (LogService must have been initialised).
inline QStringList logLines() {
    QFile file(LogService::instance().logFilePath());
    // A log that cannot be opened gives no lines, so logCount() then answers 0, as it does when
    // nothing matches.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline int logCount(const QString& text) {
    int count = 0;
    for (const QString& line : logLines()) count += line.contains(text) ? 1 : 0;
    return count;
}

// The fake camera SDK, opened at the same path the booth loads, so this
// control and the booth's CanonEdsdk::load share one state.
class FakeEdsdk {
public:
    static QString path() { return QStringLiteral(FAKE_EDSDK_PATH); }
    static QString incompletePath() { return QStringLiteral(FAKE_EDSDK_INCOMPLETE_PATH); }

    FakeEdsdk() {
        m_handle = dlopen(FAKE_EDSDK_PATH, RTLD_NOW);
        if (!m_handle) qFatal("cannot open the fake SDK: %s", dlerror());
        m_configure = reinterpret_cast<FakeEdsdkConfigure>(dlsym(m_handle, "fake_edsdk_configure"));
        m_report = reinterpret_cast<FakeEdsdkReport>(dlsym(m_handle, "fake_edsdk_report"));
        m_queue = reinterpret_cast<FakeEdsdkQueueEvent>(dlsym(m_handle, "fake_edsdk_queue_event"));
        m_release =
            reinterpret_cast<FakeEdsdkReleaseHang>(dlsym(m_handle, "fake_edsdk_release_hang"));
        // The library stays loaded from one FakeEdsdk to the next, so an empty scenario is sent
        // before the test sets its own.
        configure();
    }
    ~FakeEdsdk() {
        releaseHang();
        // Kept open: a worker left behind may still be inside.
    }
    FakeEdsdk(const FakeEdsdk&) = delete;
    FakeEdsdk& operator=(const FakeEdsdk&) = delete;

    void configure(const Json& scenario = Json::object()) { m_configure(scenario.dump().c_str()); }
    Json report() const { return Json::parse(m_report()); }
    // A report without the count gives -1, which cannot be mistaken for zero references left.
    int liveRefs() const { return report().value("liveRefs", -1); }
    int calls(const char* function) const { return report()["calls"].value(function, 0); }
    void queueButtonPicture() { m_queue(0x208); }
    void releaseHang() { m_release(); }

private:
    void* m_handle = nullptr;
    FakeEdsdkConfigure m_configure = nullptr;
    FakeEdsdkReport m_report = nullptr;
    FakeEdsdkQueueEvent m_queue = nullptr;
    FakeEdsdkReleaseHang m_release = nullptr;
};

// A poller gate that counts holds and resumes; busy while the predicate says so.
class CountingGate : public PrintPollerGate {
public:
    std::function<bool()> processing = [] { return false; };
    int holds = 0;
    int resumes = 0;

    bool isProcessing() const override { return processing(); }
    PollerPauseHold holdPause() override {
        ++holds;
        // The hold points back at this gate, so the gate must outlive the holds it gives out.
        return PollerPauseHold([this] { ++resumes; });
    }
    // Holds may overlap: after two holds and one resume, 2 > 1 still means paused.
    bool paused() const { return holds > resumes; }
};

// A scripted stand-in for the Canon worker's UI side.
class ScriptedDslrController : public DslrController {
public:
    bool connected = true;
    bool sessionOpens = true;
    // The capture's answer; throws when captureThrows is set.
    std::optional<QString> capturePath;
    bool captureThrows = false;
    std::function<void()> onCapture;
    int initializeCalls = 0, startLiveViewCalls = 0, captureCalls = 0, disposeCalls = 0;
    bool initialized = false;

    // An open session counts as connected even after the test sets connected to false.
    QCoro::Task<bool> isPhysicalConnected() override { co_return initialized || connected; }
    QCoro::Task<bool> initialize() override {
        ++initializeCalls;
        initialized = sessionOpens;
        co_return sessionOpens;
    }
    QCoro::Task<bool> startLiveView() override {
        ++startLiveViewCalls;
        co_return initialized;
    }
    QCoro::Task<std::optional<QString>> capture() override {
        ++captureCalls;
        // Runs before the answer is chosen, so the hook can still change captureThrows or
        // capturePath for this very capture.
        if (onCapture) onCapture();
        if (captureThrows) throw std::runtime_error("scripted capture failure");
        co_return capturePath;
    }
    QCoro::Task<> dispose() override {
        ++disposeCalls;
        initialized = false;
        // The session is marked closed first, so a slot called by this signal finds an empty frame
        // and no session.
        setFrame({});
        co_return;
    }
    QByteArray liveViewFrame() const override { return m_frame; }
    void setFrame(const QByteArray& frame) {
        // Stored before the signal, so a slot that reads liveViewFrame() gets the new frame.
        // Setting an equal frame again signals again.
        m_frame = frame;
        emit liveViewFrameChanged();
    }

private:
    QByteArray m_frame;
};
