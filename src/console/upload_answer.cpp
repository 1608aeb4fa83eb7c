#include "console/upload_answer.h"

#include "api/json_values.h"
#include "app/app_localizations.h"

namespace UploadAnswer {

namespace {
// Only a text names a file: a number, a list or a map under "key" would be
// stored as its JSON form and point nowhere.
std::optional<QString> nonBlankText(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    const QString text = jsonTextForm(*value);
    if (text.trimmed().isEmpty()) return std::nullopt;
    return text;
}
}  // namespace

std::optional<StoredPicture> storedPicture(const Json& answer) {
    if (!JsonValues::isCodeZero(answer)) return std::nullopt;
    const Json* data = JsonValues::member(answer, "data");
    if (!data) return std::nullopt;
    if (data->is_object()) {
        const std::optional<QString> key = nonBlankText(JsonValues::member(*data, "key"));
        const std::optional<QString> url = nonBlankText(JsonValues::member(*data, "url"));
        if (!key && !url) return std::nullopt;
        return StoredPicture{key ? *key : *url, url};
    }
    if (const auto name = nonBlankText(data)) return StoredPicture{*name, std::nullopt};
    return std::nullopt;
}

QString namesNoPictureText(const AppLocalizations* l10n) {
    return AppLocalizations::pick(l10n, "服务器未返回图片地址", "the server returned no picture address");
}

}  // namespace UploadAnswer
