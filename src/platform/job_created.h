#pragma once

#include <functional>
#include <memory>

// Told the id of a print job the moment CUPS made it, before its document
// is sent: a booth stopped while the document goes knows the job all the
// same. Runs on the thread that asked for the job.
using JobCreated = std::function<void(int jobId)>;

// The same on the print I/O thread, within the blocking call that makes the
// job: false when the id could not be taken, and then the job is cancelled
// before its document goes.
using JobCreatedGate = std::function<bool(int jobId)>;

// Carries the id of a job CUPS just made from the print I/O thread to the
// thread that asked for the job, and holds the I/O thread until onCreated
// ran there. Made on the asking thread, kept while the job is made.
class JobCreatedRelay {
public:
    // Bound of the hold: a thread that stopped turning its event loop (one
    // quitting, waiting for the print I/O thread) never holds that thread
    // for good. The job whose id was not taken by then is not sent.
    static constexpr int kWaitMs = 5000;

    explicit JobCreatedRelay(JobCreated onCreated);
    ~JobCreatedRelay();
    JobCreatedRelay(const JobCreatedRelay&) = delete;
    JobCreatedRelay& operator=(const JobCreatedRelay&) = delete;

    // The gate to hand to the blocking call; an empty one without onCreated.
    JobCreatedGate gate() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
