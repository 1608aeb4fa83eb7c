#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>

// The process-wide HTTP set-up, installed first at start-up: every HTTP
// client made by the process trusts the system's root certificates plus one
// extra root certificate held in the program. Peer verification and
// host-name checks stay on; no TLS error is ever ignored.
class AppHttpOverrides {
public:
    // The default TLS configuration with the built-in extra root.
    static void install();
    // The same with another extra root: tests trust their throw-away CA this
    // way. An empty text installs the system roots alone.
    static void install(const QByteArray& extraRootPem);

    // The extra root embedded at build time (PEM text).
    static QByteArray builtInRootPem();
    // Where the build took it from.
    static QString builtInRootSource();
    // The system roots plus the certificates of extraRootPem.
    static QList<QSslCertificate> trustedRoots(const QByteArray& extraRootPem);
};
