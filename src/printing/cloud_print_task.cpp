/*
 * Turns a cloud task's loosely typed JSON into a CloudPrintTask, and renders tasks and addresses
 * for the log with only chosen parts kept. read() takes numbers either as JSON integers or as
 * decimal text, and leaves a field empty or at a default where its value cannot be used. The cut
 * mode is looked for in the task itself and then in its nested maps before cutModeForClipType
 * translates it.
 */
#include "printing/cloud_print_task.h"

#include <limits>

#include <QRegularExpression>
#include <QUrl>

#include "app/json_text.h"
#include "printing/clip_cut_mode.h"

namespace {

const char* const kCutKeys[] = {"clipType", "ClipType", "cutMode"};

// A decimal integer as text, with an optional sign and blanks around it.
bool isDecimalText(const QString& text) {
    // The pattern itself takes no blanks, so callers trim the text first.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    return decimal.match(text).hasMatch();
}

// The copy count: like wholeNumber, but a decimal integer beyond 64 bits
// counts as the largest of its sign.
std::optional<qint64> copyCount(const Json& value) {
    // Handled first, because wholeNumber refuses an unsigned value above the signed maximum.
    if (value.is_number_unsigned() &&
        value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    if (const std::optional<qint64> number = CloudPrintTask::wholeNumber(value)) return number;
    if (value.is_number()) return std::nullopt;
    const QString text = jsonTextForm(value).trimmed();
    if (!isDecimalText(text)) return std::nullopt;
    // Decimal text that wholeNumber refused can only be out of range, so "99999999999999999999"
    // becomes the largest qint64.
    return text.startsWith(QLatin1Char('-')) ? std::numeric_limits<qint64>::min()
                                             : std::numeric_limits<qint64>::max();
}

std::optional<QString> textOf(const Json& task, const char* key) {
    const Json* value = presentValue(task, key);
    if (!value) return std::nullopt;
    return jsonTextForm(*value);
}

// The value the cut mode search stops at, or null.
const Json* cutValue(const Json& task) {
    // The first value present ends the search even if it maps to no cut: with clipType "1" on the
    // task, a cutMode "3" under options is not reached.
    for (const char* key : kCutKeys) {
        if (const Json* value = presentValue(task, key)) return value;
    }
    for (const char* holder : {"options", "style"}) {
        const Json* map = presentValue(task, holder);
        if (!map || !map->is_object()) continue;
        for (const char* key : kCutKeys) {
            if (const Json* value = presentValue(*map, key)) return value;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<qint64> CloudPrintTask::wholeNumber(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const quint64 number = value.get<quint64>();
            if (number > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
            return qint64(number);
        }
        return value.get<qint64>();
    }
    // Floating-point numbers are refused even when whole: 2.0 gives nothing, while the text "2"
    // gives 2.
    if (value.is_number() || value.is_null()) return std::nullopt;
    const QString text = jsonTextForm(value).trimmed();
    if (!isDecimalText(text)) return std::nullopt;
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

std::optional<QString> CloudPrintTask::cutModeOf(const Json& task) {
    const Json* value = cutValue(task);
    return value ? cutModeForClipType(*value) : std::nullopt;
}

CloudPrintTask CloudPrintTask::read(const Json& task, const UrlFixer& fixUrl) {
    CloudPrintTask read;
    if (const Json* id = presentValue(task, "printId")) read.printId = wholeNumber(*id);
    read.resultId = textOf(task, "resultId");
    if (!read.resultId) read.resultId = textOf(task, "recordId");
    // A count that is present but unreadable, such as "abc" or 2.5, gives one copy.
    if (const Json* pages = presentValue(task, "printPages"))
        read.copies = copyCount(*pages).value_or(1);
    read.imageUrl = fixUrl(textOf(task, "imageUrl")).value_or(QString());
    read.cutMode = cutModeOf(task);
    return read;
}

QString CloudPrintTask::addressForLog(const QString& url) {
    const QUrl parsed(url);
    if (!parsed.isValid()) return QStringLiteral("<unreadable address>");
    // Queries and user info can carry access tokens or passwords, which must not reach the log.
    return parsed.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString();
}

QString CloudPrintTask::describeForLog(const Json& task) {
    if (!task.is_object()) return jsonTextForm(task).left(200);
    Json shown = Json::object();
    // Keys are copied from a fixed list, so a field the list does not name stays out of the log.
    for (const char* key :
         {"printId", "resultId", "recordId", "printPages", "clipType", "ClipType", "cutMode"}) {
        const auto it = task.find(key);
        if (it != task.end()) shown[key] = *it;
    }
    const auto url = task.find("imageUrl");
    if (url != task.end())
        shown["imageUrl"] =
            url->is_null() ? *url : Json(addressForLog(jsonTextForm(*url)).toStdString());
    for (const char* holder : {"options", "style"}) {
        const auto map = task.find(holder);
        if (map == task.end() || !map->is_object()) continue;
        Json kept = Json::object();
        for (const char* key : kCutKeys) {
            const auto it = map->find(key);
            if (it != map->end()) kept[key] = *it;
        }
        shown[holder] = kept;
    }
    return jsonTextForm(shown);
}
