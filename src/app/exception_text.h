#pragma once

#include <exception>

#include <QString>

// The message of a caught failure for a log line or an error field;
// "unknown error" for anything that is not a std::exception (or no failure).
inline QString exceptionText(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}
