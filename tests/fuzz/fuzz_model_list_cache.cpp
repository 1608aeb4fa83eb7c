// The admin model pages kept in the preferences: an entry as the model
// picker's request reads it back (served alone while fresh, else after the
// backend failed), and the cache's own write, read and clear.
#include <QCoreApplication>

#include "api/model_list_cache.h"
#include "app/json.h"
#include "fuzz_network.h"
#include "fuzz_support.h"

namespace {

FuzzApi* g_api = nullptr;
const QString kAccount = QStringLiteral("operator_1");
const QString kName = QStringLiteral("portrait");
constexpr int kCategory = 2;
constexpr int kPage = 1;
const QString kOther = QStringLiteral("unrelated");

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    silenceQtMessages();
    static QCoreApplication app(*argc, *argv);
    g_api = new FuzzApi();
    FUZZ_CHECK(g_api->secrets.setString(QStringLiteral("admin_session_account"), kAccount));
    // Every request to the backend fails: a stale entry is served then.
    g_api->network.status = 503;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PreferenceStore& store = g_api->preferences;
    const QString key = ModelListCache::key(kAccount, kName, kCategory, kPage);
    const QString text = QString::fromUtf8(fuzzBytes(data, size));
    FUZZ_CHECK(store.setString(key, text));
    FUZZ_CHECK(store.setString(kOther, QStringLiteral("kept")));

    const AdminPage<AppModel> page =
        QCoro::waitFor(g_api->api->getAppModelList(kCategory, kName, kPage));
    (void)page;

    ModelListCache cache(store);
    if (const std::optional<ModelListCache::Entry> entry = cache.read(key)) {
        // What the cache writes it reads back as it was.
        FUZZ_CHECK(cache.write(key, entry->data, entry->savedAtMs));
        const std::optional<ModelListCache::Entry> again = cache.read(key);
        FUZZ_CHECK(again && again->data == entry->data && again->savedAtMs == entry->savedAtMs);
    }
    FUZZ_CHECK(cache.clear());
    FUZZ_CHECK(!store.contains(key));
    FUZZ_CHECK(store.getString(kOther) == QStringLiteral("kept"));
    return 0;
}
