// The strip session's answers: the submit answer of a strip (message, data
// map, QR address, result and draw ids), the upload and print answers'
// messages, and the style list.
#include <QCoreApplication>

#include "api/json_values.h"
#include "app/json.h"
#include "fuzz_network.h"
#include "fuzz_support.h"
#include "multigrid/strip_answers.h"

namespace {

FuzzApi* g_api = nullptr;

// An id read from the answer is what the backend sent: a text as it stands
// or a number as written, never the JSON text of a map or a list.
void checkId(const Json& data, const char* key) {
    std::optional<QString> id;
    try {
        id = JsonValues::optionalId(data, key);
    } catch (const JsonValues::MalformedIdError&) {
        const Json* value = presentValue(data, key);
        FUZZ_CHECK(value && !value->is_string() && !value->is_number());
        return;
    }
    const Json* value = presentValue(data, key);
    FUZZ_CHECK(id.has_value() == (value != nullptr));
    if (value && value->is_string()) FUZZ_CHECK(*id == jsonText(value->get<std::string>()));
    if (value && value->is_number()) FUZZ_CHECK(!id->isEmpty());
}

void readSubmitAnswer(const Json& answer) {
    (void)StripAnswers::messageForLog(answer);
    if (!JsonValues::isCodeZero(answer) || !JsonValues::hasData(answer)) {
        try {
            (void)StripAnswers::envelopeMessage(answer, QStringLiteral("fallback"));
        } catch (const StripAnswerError&) {
            FUZZ_CHECK(!presentValue(answer, "message")->is_string());
        }
        return;
    }
    const Json* data = nullptr;
    try {
        data = &StripAnswers::dataMap(answer);
    } catch (const StripAnswerError&) {
        return;
    }
    FUZZ_CHECK(data->is_object());
    if (const Json* qrcode = presentValue(*data, "qrcode"); qrcode && qrcode->is_object()) {
        const std::optional<QString> url =
            g_api->api->fixUrl(JsonValues::optionalText(*qrcode, "url"));
        FUZZ_CHECK(!url || url->startsWith(QLatin1String("http")));
    }
    checkId(*data, "resultId");
    checkId(*data, "drawId");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    silenceQtMessages();
    static QCoreApplication app(*argc, *argv);
    g_api = new FuzzApi();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Json answer = parseJsonBytes(fuzzBytes(data, size));
    if (answer.is_discarded()) return 0;
    readSubmitAnswer(answer);
    try {
        (void)StripAnswers::templatesFrom(answer);
    } catch (const TemplateTypeError&) {
    }
    return 0;
}
