// The secrets file as start-up reads it: the session cookies, the access
// code and its authorisation record, the admin account, and the device id
// that must be read whatever the file holds.
#include <memory>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "api/api_service.h"
#include "api/device_identity.h"
#include "app/json.h"
#include "app/preference_store.h"
#include "fuzz_support.h"
#include "preference_file.h"

namespace {

const QString kDeviceId = QStringLiteral("fuzz-device");

class FixedIdentity : public DeviceIdentity {
public:
    QString deviceId() const override { return kDeviceId; }
};

QTemporaryDir* g_folder = nullptr;

std::optional<QString> textOrAbsent(const PreferenceStore& store, const QString& key) {
    try {
        return store.getString(key);
    } catch (const PreferenceTypeError&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    silenceQtMessages();
    static QCoreApplication app(*argc, *argv);
    g_folder = new QTemporaryDir();
    return g_folder->isValid() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString secretsPath = g_folder->filePath(QStringLiteral("secrets.json"));
    const QString preferencesPath = g_folder->filePath(QStringLiteral("preferences.json"));
    placeStoreFile(secretsPath, fuzzBytes(data, size));
    QFile::remove(preferencesPath);

    PreferenceStore secrets(secretsPath);
    PreferenceStore preferences(preferencesPath);
    ApiService::Dependencies deps;
    deps.appOrigin = QStringLiteral("https://api.fuzz.example");
    deps.adminOrigin = QStringLiteral("https://admin.fuzz.example");
    deps.deviceIdentity = std::make_shared<FixedIdentity>();
    deps.preferences = &preferences;
    deps.secrets = &secrets;
    ApiService api(deps);

    // init() does not wait on anything, so it has finished when it returns;
    // whatever the secrets hold, the device id is read.
    (void)api.init();
    FUZZ_CHECK(api.deviceId() == kDeviceId);
    (void)api.adminAccount();

    const QString code = textOrAbsent(secrets, QStringLiteral("loginCode")).value_or(QString());
    if (!code.isEmpty()) {
        if (const auto stored = textOrAbsent(secrets, QStringLiteral("auth_info_") + code)) {
            const Json authInfo = parseJsonBytes(stored->toUtf8());
            if (authInfo.is_object()) (void)dumpJson(authInfo);
        }
    }
    return 0;
}
