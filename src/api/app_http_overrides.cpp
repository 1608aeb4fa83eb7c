#include "api/app_http_overrides.h"

#include <atomic>
#include <future>
#include <mutex>
#include <optional>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QSslSocket>

#include "app/log_service.h"
#include "app/network_image_cache.h"

namespace lumora_generated {
extern const char kExtraRootCertificatePem[];
extern const char kExtraRootCertificateSource[];
}  // namespace lumora_generated

namespace {

std::mutex g_mutex;
std::shared_future<void> g_background;
std::optional<QByteArray> g_installedPem;
// Raised whenever another set of roots is installed.
std::atomic<int> g_generation{0};

const QList<QSslCertificate>& systemRoots() {
    static const QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
    return roots;
}

// Callers hold g_mutex.
void installLocked(const QByteArray& extraRootPem) {
    if (g_installedPem && *g_installedPem == extraRootPem) return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(AppHttpOverrides::trustedRoots(extraRootPem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setProtocol(QSsl::SecureProtocols);
    QSslConfiguration::setDefaultConfiguration(configuration);
    g_installedPem = extraRootPem;
    ++g_generation;
}

// Qt takes a request's roots from the default configuration, but a
// connection it caches keeps the roots it was opened with and serves later
// requests to the same host and port. So connections opened under another
// set are dropped before the next request; requests still running on them
// end by their own time-outs.
class TrustingNetworkAccessManager : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override {
        AppHttpOverrides::waitUntilInstalled();
        const int generation = g_generation.load();
        if (generation != m_generation) {
            clearConnectionCache();
            m_generation = generation;
        }
        return QNetworkAccessManager::createRequest(operation, request, outgoingData);
    }

private:
    int m_generation = g_generation.load();
};

// Image loads go through the same managers as every other request.
void routeImageLoads() {
    NetworkImageCache::setManagerFactory(&AppHttpOverrides::createNetworkAccessManager);
}

}  // namespace

QByteArray AppHttpOverrides::builtInRootPem() {
    return QByteArray(lumora_generated::kExtraRootCertificatePem);
}

QString AppHttpOverrides::builtInRootSource() {
    return QString::fromUtf8(lumora_generated::kExtraRootCertificateSource);
}

QList<QSslCertificate> AppHttpOverrides::trustedRoots(const QByteArray& extraRootPem) {
    QList<QSslCertificate> roots = systemRoots();
    if (extraRootPem.trimmed().isEmpty()) return roots;
    const QList<QSslCertificate> extra = QSslCertificate::fromData(extraRootPem, QSsl::Pem);
    if (extra.isEmpty()) {
        debugPrint(QStringLiteral("[AppHttpOverrides] the extra root certificate is not a PEM certificate"));
    }
    for (const QSslCertificate& certificate : extra) {
        if (!certificate.isNull() && !roots.contains(certificate)) roots.append(certificate);
    }
    return roots;
}

QNetworkAccessManager* AppHttpOverrides::createNetworkAccessManager(QObject* parent) {
    return new TrustingNetworkAccessManager(parent);
}

void AppHttpOverrides::installInBackground() {
    routeImageLoads();
    {
        std::lock_guard lock(g_mutex);
        if (g_background.valid() || g_installedPem) return;
        g_background = std::async(std::launch::async, [] {
                           std::lock_guard inner(g_mutex);
                           installLocked(builtInRootPem());
                       }).share();
    }
    // A run that ends at once must not leave the worker using Qt after the
    // application object is gone.
    if (QCoreApplication::instance()) qAddPostRoutine(&AppHttpOverrides::waitUntilInstalled);
}

void AppHttpOverrides::waitUntilInstalled() {
    std::shared_future<void> pending;
    {
        std::lock_guard lock(g_mutex);
        pending = g_background;
    }
    if (pending.valid()) pending.wait();
}

void AppHttpOverrides::install() { install(builtInRootPem()); }

void AppHttpOverrides::install(const QByteArray& extraRootPem) {
    routeImageLoads();
    // A background installation must not land after this one.
    waitUntilInstalled();
    std::lock_guard lock(g_mutex);
    installLocked(extraRootPem);
}
