// The cloud print task of a pull answer's "data", read as the print task
// service reads it (with the API service's address fixer), and its log line.
#include <QCoreApplication>
#include <QUrl>

#include "app/json.h"
#include "app/json_text.h"
#include "fuzz_network.h"
#include "fuzz_support.h"
#include "printing/cloud_print_task.h"

namespace {

FuzzApi* g_api = nullptr;

void checkTask(const Json& data) {
    const CloudPrintTask task = CloudPrintTask::read(
        data, [](const std::optional<QString>& url) { return g_api->api->fixUrl(url); });
    // The service prints from this address or reports the task failed.
    FUZZ_CHECK(task.imageUrl.isEmpty() || task.imageUrl.startsWith(QLatin1String("http")));
    if (task.cutMode) {
        FUZZ_CHECK(*task.cutMode == QLatin1String("TWO_INCH_CUT") ||
                   *task.cutMode == QLatin1String("HORIZONTAL_HALF"));
    }
    // An id the backend gave as an integer is the one reported back.
    if (data.is_object()) {
        const auto id = data.find("printId");
        if (id != data.end() && id->is_number_integer() && !id->is_number_unsigned())
            FUZZ_CHECK(task.printId == id->get<qint64>());
        if (id == data.end() || id->is_null()) FUZZ_CHECK(!task.printId);
    }

    // The log line is a JSON text of the keys read, and an address in it
    // has lost its query (a signature may be in it).
    const QString line = CloudPrintTask::describeForLog(data);
    if (data.is_object()) {
        const Json logged = parseJsonBytes(line.toUtf8());
        FUZZ_CHECK(logged.is_object());
        const auto url = logged.find("imageUrl");
        if (url != logged.end() && url->is_string())
            FUZZ_CHECK(!QUrl(jsonText(url->get<std::string>())).hasQuery());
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
    const Json envelope = parseJsonBytes(fuzzBytes(data, size));
    if (envelope.is_discarded()) return 0;
    // The service reads the task under "data"; the bare value is read too.
    checkTask(envelope);
    if (const Json* task = envelope.is_object() ? presentValue(envelope, "data") : nullptr)
        checkTask(*task);
    return 0;
}
