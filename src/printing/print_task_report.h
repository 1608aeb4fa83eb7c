#pragma once

#include <exception>

#include "app/json.h"

// How a print task report ended, for deciding whether it may be sent again.
// By the booth's rule only a report the backend answered with an error code
// is repeated: one whose answer never came may have been taken, and the
// backend must not hear the same report twice.
enum class ReportOutcome {
    taken,       // answered with code 0
    refused,     // an envelope with a code other than 0, or an HTTP error status
    unanswered,  // no answer came (time-out, closed or reset connection), or one that tells nothing
    notSent,     // the connection was refused before anything was sent
};

ReportOutcome reportOutcomeOf(const Json& answer);
ReportOutcome reportOutcomeOf(const std::exception_ptr& error);

// Refused, or nothing reached the backend.
inline bool maySendAgain(ReportOutcome outcome) {
    return outcome == ReportOutcome::refused || outcome == ReportOutcome::notSent;
}
