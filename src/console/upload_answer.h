#pragma once

#include <optional>

#include <QString>

#include "app/json.h"

namespace UploadAnswer {

// The stored file an upload answer's "data" names: its "key", else its
// "url" when it is a map, else the text of data itself; nothing when it
// names none, empty texts included. A "code" 0 without one stored nothing.
std::optional<QString> storedName(const Json& data);

}  // namespace UploadAnswer
