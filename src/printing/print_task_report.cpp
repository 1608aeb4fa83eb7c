/*
 * Sorts a report's answer or thrown error into the ReportOutcome that decides whether it may be
 * repeated.
 */
#include "printing/print_task_report.h"

#include "api/api_error.h"
#include "api/json_values.h"

ReportOutcome reportOutcomeOf(const Json& answer) {
    return JsonValues::isCodeZero(answer) ? ReportOutcome::taken : ReportOutcome::refused;
}

ReportOutcome reportOutcomeOf(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const ApiError& e) {
        if (e.reach() == ApiError::Reach::notSent) return ReportOutcome::notSent;
        // A 2xx other than 200 tells nothing of a refusal.
        if (e.reach() == ApiError::Reach::answered && e.status() &&
            (*e.status() < 200 || *e.status() > 299))
            return ReportOutcome::refused;
    } catch (...) {
    }
    // A null error, another exception type or a status such as 204 ends here, and maySendAgain
    // then forbids a repeat.
    return ReportOutcome::unanswered;
}
