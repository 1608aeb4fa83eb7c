#include "platform/job_created.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include <QObject>

#include "platform/platform_log.h"

struct JobCreatedRelay::State {
    std::mutex mutex;
    std::condition_variable answered;
    // Whether onCreated took the id; none while it has not run.
    std::optional<bool> taken;
    // The I/O thread stopped waiting: a call that comes later does nothing.
    bool abandoned = false;
    JobCreated onCreated;
    // On the asking thread, the receiver of the call; it outlives every post
    // of the gate (the relay outlives the blocking call).
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
};

JobCreatedRelay::JobCreatedRelay(JobCreated onCreated) : m_state(std::make_shared<State>()) {
    m_state->onCreated = std::move(onCreated);
}

// The context goes with the relay, on the asking thread; a call still
// posted to it is dropped with it. Under the lock: a gate on the I/O thread
// posts to the context only while it stands, and stops waiting at once.
JobCreatedRelay::~JobCreatedRelay() {
    std::lock_guard lock(m_state->mutex);
    m_state->abandoned = true;
    m_state->context.reset();
    m_state->answered.notify_all();
}

JobCreatedGate JobCreatedRelay::gate() const {
    if (!m_state->onCreated) return {};
    return [state = m_state](int jobId) {
        std::unique_lock lock(state->mutex);
        // The relay is gone (the asking side was torn down): nobody keeps
        // the id, so the job is not sent.
        if (state->abandoned) return false;
        QMetaObject::invokeMethod(
            state->context.get(),
            [state, jobId] {
                // Under the lock: the I/O thread either sees it done or
                // gave up before it began.
                std::lock_guard lock(state->mutex);
                if (state->abandoned) return;
                try {
                    state->onCreated(jobId);
                    state->taken = true;
                } catch (const std::exception& e) {
                    qCWarning(lcPlatform).noquote()
                        << "[PrintSpooler] job" << jobId << "not taken:" << e.what();
                    state->taken = false;
                }
                state->answered.notify_all();
            },
            Qt::QueuedConnection);
        if (state->answered.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
                return state->taken.has_value() || state->abandoned;
            }) && state->taken.has_value())
            return *state->taken;
        state->abandoned = true;
        qCWarning(lcPlatform).noquote()
            << "[PrintSpooler] job" << jobId << "was not taken within" << kWaitMs << "ms";
        return false;
    };
}
