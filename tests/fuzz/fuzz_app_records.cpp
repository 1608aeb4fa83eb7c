// The readers of the app backend's answers: the normalisers of the style,
// model, print-queue and gallery lists, the update record, the generation
// result and the live photo's upload status.
#include <memory>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "api/api_error.h"
#include "api/api_service.h"
#include "api/device_identity.h"
#include "api/update_info.h"
#include "app/json.h"
#include "app/preference_store.h"
#include "fuzz_support.h"
#include "session/generation_result.h"
#include "session/session_records.h"

namespace {

// Serves as both the app and the admin origin. It starts with "http", so a relative address joined
// to it meets the test in checkAddress.
const QString kOrigin = QStringLiteral("https://api.fuzz.example");

// A constant id keeps runs repeatable: the same input does not meet a different device.
class FixedIdentity : public DeviceIdentity {
public:
    QString deviceId() const override { return QStringLiteral("fuzz-device"); }
};

// Points to the static service made in LLVMFuzzerInitialize, which libFuzzer calls before the
// first input. It is not owned here, and the same service handles input after input.
ApiService* g_api = nullptr;

// An image address the guest flow can load: an absolute one or one made
// absolute against the app origin.
void checkAddress(const Json& item, const char* key) {
    const auto it = item.find(key);
    // The key must be there even when no address is known; null is the way to say so. An empty
    // string fails the prefix test below.
    FUZZ_CHECK(it != item.end());
    FUZZ_CHECK(it->is_null() || it->is_string());
    if (it->is_string())
        FUZZ_CHECK(jsonText(it->get<std::string>()).startsWith(QLatin1String("http")));
}

// The object entries of the lists an answer may carry: the answer itself
// when it is a list (bareList), its "data" list, or the "records", "list" or
// "content" list inside "data".
std::vector<const Json*> listItems(const Json& answer, bool bareList) {
    // The pointers refer into answer, so it must outlive the result and must not be changed while
    // they are in use.
    std::vector<const Json*> items;
    auto take = [&items](const Json& list) {
        for (const Json& entry : list) {
            if (entry.is_object()) items.push_back(&entry);
        }
    };
    if (bareList && answer.is_array()) take(answer);
    if (!answer.is_object()) return items;
    const auto data = answer.find("data");
    if (data == answer.end()) return items;
    if (data->is_array()) take(*data);
    if (data->is_object()) {
        for (const char* key : {"records", "list", "content"}) {
            const auto list = data->find(key);
            if (list != data->end() && list->is_array()) take(*list);
        }
    }
    return items;
}

void styleList(const Json& value) {
    // The normaliser works in place, so it gets a copy; queueItems and records still need the
    // value as it was parsed.
    Json answer = value;
    g_api->normalizeStyleListResponse(answer);
    for (const Json* item : listItems(answer, false)) {
        for (const char* key :
             {"styleImageUrl", "backImageUrl", "styleBackImageUrl", "exampleImageUrl"}) {
            checkAddress(*item, key);
        }
    }
}

void queueItems(const Json& value) {
    for (const Json* item : listItems(value, true)) {
        // normalizeModelItem changes its argument, so it gets a copy and the print-queue calls
        // below start from the untouched entry.
        Json model = *item;
        try {
            g_api->normalizeModelItem(model);
            checkAddress(model, "logoImageUrl");
            checkAddress(model, "modelImage");
        } catch (const ApiError&) {
        }
        // A second try block lets the print-queue checks run even when the model normaliser has
        // refused the entry. Exceptions other than ApiError escape and count as a finding.
        try {
            const Json queued = g_api->normalizePrintQueueItem(*item);
            checkAddress(queued, "imageUrl");
            checkAddress(queued, "coverUrl");
            const Json printable = g_api->normalizePrintableItem(*item);
            checkAddress(printable, "qrcodeUrl");
        } catch (const ApiError&) {
        }
        (void)g_api->extractImageUrl(*item, "imageUrl");
    }
}

void records(const Json& value) {
    // A value that is no object yields end(), so UpdateInfo is tried just on a "data" member that
    // exists, whatever its type.
    if (const auto data = value.is_object() ? value.find("data") : value.end();
        data != value.end()) {
        try {
            (void)UpdateInfo::fromJson(*data);
        } catch (const std::invalid_argument&) {
        }
    }
    // No try block surrounds this: the reader has to cope with whatever JSON it gets, and writing
    // its result and reading it back must give an equal one.
    const GenerationResult result = GenerationResult::fromJson(value);
    FUZZ_CHECK(GenerationResult::fromJson(result.toJson()) == result);
    try {
        const LivePhotoUploadStatus status = readLivePhotoUploadStatus(value);
        FUZZ_CHECK(readLivePhotoUploadStatus(writeLivePhotoUploadStatus(status)) == status);
    } catch (const RecordFormatError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    silenceQtMessages();
    // Static objects live on after this function returns, which matters because the service is
    // given plain pointers to the two stores. They are built in order of need: the folder before
    // the stores, the stores before the service.
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir folder;
    static PreferenceStore preferences(folder.filePath(QStringLiteral("preferences.json")));
    static PreferenceStore secrets(folder.filePath(QStringLiteral("secrets.json")));
    ApiService::Dependencies deps;
    deps.appOrigin = kOrigin;
    deps.adminOrigin = kOrigin;
    deps.deviceIdentity = std::make_shared<FixedIdentity>();
    deps.preferences = &preferences;
    deps.secrets = &secrets;
    static ApiService api(deps);
    g_api = &api;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Json value = parseJsonBytes(fuzzBytes(data, size));
    // Bytes that are no JSON end the run early with 0, which tells libFuzzer the input was handled
    // normally.
    if (value.is_discarded()) return 0;
    styleList(value);
    queueItems(value);
    records(value);
    return 0;
}
