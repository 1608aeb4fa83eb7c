#include "console/upload_answer.h"

#include "api/json_values.h"

namespace UploadAnswer {

std::optional<QString> storedName(const Json& data) {
    const auto given = [](std::optional<QString> text) {
        return text && !text->isEmpty() ? text : std::nullopt;
    };
    if (data.is_object()) {
        if (auto key = given(JsonValues::optionalText(data, "key"))) return key;
        return given(JsonValues::optionalText(data, "url"));
    }
    if (data.is_null()) return std::nullopt;
    return given(jsonTextForm(data));
}

}  // namespace UploadAnswer
