/*
 * Turns the data of an update check into an UpdateInfo, where absent texts become empty strings
 * and a version code that does not fit an int becomes 0.
 */
#include "api/update_info.h"

#include <limits>
#include <stdexcept>

#include "api/json_values.h"

int UpdateInfo::parseVersionNumber(const QString& text) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    // The text is read in 64 bits first, so "3000000000" parses and is then turned into 0 by the
    // range check instead of wrapping.
    if (!ok || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return 0;
    }
    return int(value);
}

UpdateInfo UpdateInfo::fromJson(const Json& data) {
    if (!data.is_object()) throw std::invalid_argument("update data is not an object");
    UpdateInfo info;
    info.versionName = JsonValues::optionalText(data, "versionName").value_or(QString());
    if (const Json* code = JsonValues::member(data, "versionCode"); code && !code->is_null()) {
        if (code->is_number_integer()) {
            const auto value = code->get<qint64>();
            info.versionCode = (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
                                   ? 0
                                   : int(value);
        } else {
            // A code that is not a JSON integer, such as a quoted number, is read through its text
            // form.
            info.versionCode = parseVersionNumber(jsonTextForm(*code));
        }
    }
    info.content = JsonValues::optionalText(data, "content").value_or(QString());
    info.downloadUrl = JsonValues::optionalText(data, "downloadUrl").value_or(QString());
    if (const Json* force = JsonValues::member(data, "forceUpdate")) {
        // Only true or a number equal to 1 forces the update; the text "true" does not.
        info.forceUpdate = (force->is_boolean() && force->get<bool>()) || (force->is_number() && *force == 1);
    }
    return info;
}
