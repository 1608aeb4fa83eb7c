/*
 * Reads the parts of a backend answer that the strip session needs, each from the envelope's
 * "data" or "message". The readers differ in strictness: templatesFrom settles for an empty list,
 * while envelopeMessage and dataMap throw StripAnswerError on a wrong type.
 */
#include "multigrid/strip_answers.h"

#include "api/json_values.h"
#include "app/json_text.h"

namespace StripAnswers {

// A key whose value is no array is passed over, so {"data": {"records": {}, "list": [...]}} yields
// the entries of "list".
QList<MultiGridTemplate> templatesFrom(const Json& envelope) {
    const Json* data = presentValue(envelope, "data");
    const Json* list = nullptr;
    if (data && data->is_array()) {
        list = data;
    } else if (data && data->is_object()) {
        for (const char* key : {"records", "list", "content"}) {
            const Json* candidate = presentValue(*data, key);
            if (candidate && candidate->is_array()) {
                list = candidate;
                break;
            }
        }
    }
    QList<MultiGridTemplate> templates;
    if (!list) return templates;
    for (const ListedTemplate& listed :
         readTemplateList(*list, QStringLiteral("[MultiGridProvider] ")))
        templates.append(listed.layout);
    return templates;
}

QString envelopeMessage(const Json& envelope, const QString& fallback) {
    const Json* message = presentValue(envelope, "message");
    if (!message) return fallback;
    if (!message->is_string()) throw StripAnswerError("服务器返回了无法识别的数据");
    return jsonText(message->get<std::string>());
}

QString messageForLog(const Json& envelope) {
    return JsonValues::optionalText(envelope, "message").value_or(QStringLiteral("null"));
}

// Returns a reference and makes no copy, so the envelope must outlive its use; do not pass a
// temporary and keep the result.
const Json& dataMap(const Json& envelope) {
    const Json* data = presentValue(envelope, "data");
    if (!data || !data->is_object()) throw StripAnswerError("服务器返回了无法识别的数据");
    return *data;
}

}  // namespace StripAnswers
