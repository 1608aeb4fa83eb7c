#include "api/app_http_overrides.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include "app/log_service.h"

namespace lumora_generated {
extern const char kExtraRootCertificatePem[];
extern const char kExtraRootCertificateSource[];
}  // namespace lumora_generated

QByteArray AppHttpOverrides::builtInRootPem() {
    return QByteArray(lumora_generated::kExtraRootCertificatePem);
}

QString AppHttpOverrides::builtInRootSource() {
    return QString::fromUtf8(lumora_generated::kExtraRootCertificateSource);
}

QList<QSslCertificate> AppHttpOverrides::trustedRoots(const QByteArray& extraRootPem) {
    QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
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

void AppHttpOverrides::install() { install(builtInRootPem()); }

void AppHttpOverrides::install(const QByteArray& extraRootPem) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(trustedRoots(extraRootPem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setProtocol(QSsl::SecureProtocols);
    QSslConfiguration::setDefaultConfiguration(configuration);
}
