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
// posted to it is dropped with it.
JobCreatedRelay::~JobCreatedRelay() { m_state->context.reset(); }

JobCreatedGate JobCreatedRelay::gate() const {
    if (!m_state->onCreated) return {};
    QObject* context = m_state->context.get();
    return [state = m_state, context](int jobId) {
        QMetaObject::invokeMethod(
            context,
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
        std::unique_lock lock(state->mutex);
        if (state->answered.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                     [&] { return state->taken.has_value(); }))
            return *state->taken;
        state->abandoned = true;
        qCWarning(lcPlatform).noquote()
            << "[PrintSpooler] job" << jobId << "was not taken within" << kWaitMs << "ms";
        return false;
    };
}
