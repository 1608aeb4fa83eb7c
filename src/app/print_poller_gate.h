#pragma once

#include <functional>
#include <utility>

// A pause of the cloud print poller, held for as long as this object lives
// (or until release()). Move-only: the poller resumes exactly once per hold.
class PollerPauseHold {
public:
    PollerPauseHold() = default;
    explicit PollerPauseHold(std::function<void()> release) : m_release(std::move(release)) {}
    PollerPauseHold(PollerPauseHold&& other) noexcept
        : m_release(std::exchange(other.m_release, {})) {}
    PollerPauseHold& operator=(PollerPauseHold&& other) noexcept {
        if (this != &other) {
            release();
            m_release = std::exchange(other.m_release, {});
        }
        return *this;
    }
    PollerPauseHold(const PollerPauseHold&) = delete;
    PollerPauseHold& operator=(const PollerPauseHold&) = delete;
    ~PollerPauseHold() { release(); }

    bool isHeld() const { return bool(m_release); }
    void release() {
        if (auto fn = std::exchange(m_release, {})) fn();
    }

private:
    std::function<void()> m_release;
};

// What the camera side needs of the cloud print poller, so that camera and
// printing never include each other: the poller pulls no task while anyone
// holds a pause, and it tells whether a task is being processed right now
// (the DSLR and the photo printers share the USB bus).
class PrintPollerGate {
public:
    virtual ~PrintPollerGate() = default;

    virtual bool isProcessing() const = 0;
    virtual PollerPauseHold holdPause() = 0;

    // The gate registered at start-up, or null (no poller in this process).
    static PrintPollerGate* instance();
    static void setInstance(PrintPollerGate* gate);
};
