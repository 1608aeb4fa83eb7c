// The secrets file as start-up reads it: the session cookies, the access
// code and its authorisation record, the admin account, and the device id
// that must be read whatever the file holds. The stores read the bytes in
// memory as they read their files.
#include <memory>

#include <QCoreApplication>

#include "api/api_service.h"
#include "app/json.h"
#include "app/preference_store.h"
#include "fuzz_network.h"
#include "fuzz_support.h"

namespace {

std::optional<QString> textOrAbsent(const PreferenceStore& store, const QString& key) {
    try {
        return store.getString(key);
    } catch (const PreferenceTypeError&) {
        return std::nullopt;
    }
}

FuzzNetwork* g_network = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    silenceQtMessages();
    static QCoreApplication app(*argc, *argv);
    g_network = new FuzzNetwork();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PreferenceStore secrets(PreferenceStore::InMemory{}, fuzzBytes(data, size));
    PreferenceStore preferences(PreferenceStore::InMemory{}, QByteArray());
    ApiService::Dependencies deps;
    deps.appOrigin = QStringLiteral("https://api.fuzz.example");
    deps.adminOrigin = QStringLiteral("https://admin.fuzz.example");
    deps.deviceIdentity = std::make_shared<FixedIdentity>();
    deps.preferences = &preferences;
    deps.secrets = &secrets;
    deps.network = g_network;
    ApiService api(deps);

    // init() does not wait on anything, so it has finished when it returns;
    // whatever the secrets hold, the device id is read.
    (void)api.init();
    FUZZ_CHECK(api.deviceId() == FixedIdentity::kId);
    (void)api.adminAccount();
    (void)api.adminCookieOptions();

    const QString code = textOrAbsent(secrets, QStringLiteral("loginCode")).value_or(QString());
    if (!code.isEmpty()) {
        if (const auto stored = textOrAbsent(secrets, QStringLiteral("auth_info_") + code)) {
            const Json authInfo = parseJsonBytes(stored->toUtf8());
            if (authInfo.is_object()) (void)dumpJson(authInfo);
        }
    }
    // No request went out: start-up only reads.
    FUZZ_CHECK(g_network->requests == 0);
    return 0;
}
