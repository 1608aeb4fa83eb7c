#pragma once

#include "api/admin_records.h"
#include "api/json_values.h"

// The AdminResult of an admin call that did not succeed, for the endpoints.
namespace AdminResults {

// The backend refused: its message (fallback when it gave none) and its code.
template <typename T>
AdminResult<T> refused(const Json& answer, const QString& fallback) {
    AdminResult<T> result;
    result.message = JsonValues::optionalText(answer, "message").value_or(fallback);
    // Kept apart from code, which stays -1: callers tell a lost session by it.
    result.refusalCode = JsonValues::integerCode(answer);
    return result;
}

// No answer came.
template <typename T>
AdminResult<T> failed(const QString& message) {
    AdminResult<T> result;
    result.message = message;
    return result;
}

}  // namespace AdminResults
