#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include <QList>
#include <QString>

#include "app/json.h"
#include "frames/multi_grid_template.h"

// An answer of the backend that does not have the shape the strip flow
// relies on (a "message" that is no text, "data" that is no map).
class StripAnswerError : public std::runtime_error {
public:
    explicit StripAnswerError(const std::string& message) : std::runtime_error(message) {}
};

// Readers of the backend's answers for the strip session.
namespace StripAnswers {

// The style list of a successful answer: "data" when it is a list, else the
// first list among its "records", "list" and "content", else empty. A record
// the template reader rejects is left out with a warning naming it.
QList<MultiGridTemplate> templatesFrom(const Json& envelope);

// The answer's "message" text, or fallback when it has none. Throws
// StripAnswerError when it is present but no text.
QString envelopeMessage(const Json& envelope, const QString& fallback);

// The "message" for a console line: its text form, or "null".
QString messageForLog(const Json& envelope);

// "data" as a map; throws StripAnswerError when it is another value.
const Json& dataMap(const Json& envelope);

}  // namespace StripAnswers
