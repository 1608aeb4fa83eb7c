// One poll of a render job: the backend's answer to the draw list, read by
// the API service through its HTTP client (the answer as the socket would
// bring it), the candidate for the wanted result picked and its state and
// addresses read.
#include <QCoreApplication>

#include "api/api_error.h"
#include "api/json_values.h"
#include "app/json.h"
#include "fuzz_network.h"
#include "fuzz_support.h"

namespace {

FuzzApi* g_api = nullptr;
const QString kWanted = QStringLiteral("42");

void checkAddress(const Json& item, const char* key) {
    const Json* value = JsonValues::member(item, key);
    if (!value || value->is_null()) return;
    if (std::string_view(key) == "imageUrl") {
        FUZZ_CHECK(value->is_string());
        FUZZ_CHECK(jsonText(value->get<std::string>()).startsWith(QLatin1String("http")));
    }
}

void checkResult(const Json& result) {
    FUZZ_CHECK(result.is_object());
    if (!JsonValues::isCodeZero(result)) return;
    const Json* data = JsonValues::member(result, "data");
    if (!data || !data->is_object()) return;
    // The waiting answer made here.
    if (data->size() == 1 && data->contains("drawStatus") && !result.contains("message")) return;
    // Running or finished: always the wanted result, never another one.
    FUZZ_CHECK(JsonValues::optionalText(*data, "resultId") == kWanted ||
               JsonValues::optionalText(*data, "id") == kWanted);
    if (result.contains("message")) {
        checkAddress(*data, "imageUrl");
        FUZZ_CHECK(data->contains("targetImage") && data->contains("qrcodeUrl"));
    }
}

// The poll, its failure caught inside a coroutine (an exception must not
// leave the task QCoro::waitFor runs). Only the service's own error may end
// a poll; anything else would escape the generation flow.
QCoro::Task<std::optional<Json>> poll() {
    try {
        co_return co_await g_api->api->checkGenerationStatus(Json("upload-1"), 1, kWanted, Json(7));
    } catch (const ApiError&) {
        // An answer that is no JSON map, or too large: the poll's failure.
        co_return std::nullopt;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unexpected exception: %s\n", e.what());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    silenceQtMessages();
    static QCoreApplication app(*argc, *argv);
    g_api = new FuzzApi();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_api->network.body = fuzzBytes(data, size);
    g_api->network.requests = 0;
    if (const std::optional<Json> result = QCoro::waitFor(poll())) checkResult(*result);
    // The retry rules bound the requests one poll sends.
    FUZZ_CHECK(g_api->network.requests >= 1 && g_api->network.requests <= 8);
    return 0;
}
