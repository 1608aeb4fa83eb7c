#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>

class QNetworkAccessManager;
class QObject;

// The process-wide HTTP set-up, installed first at start-up: every HTTP
// client made by the process trusts the system's root certificates plus one
// extra root certificate held in the program. Peer verification and
// host-name checks stay on; no TLS error is ever ignored.
//
// Reading the system roots takes a large share of a start-up, so the booth
// does it on a worker thread while the first screen is built; every request
// waits for it. The system roots are read once per process and kept.
//
// Every network access manager of the process comes from
// createNetworkAccessManager (the image cache's too, once installation has
// started), so no request goes out before the roots are in place, and none
// reuses a connection opened while another set was installed: Qt keeps the
// trust a connection was opened with for as long as it stays cached.
class AppHttpOverrides {
public:
    // Starts installing the default TLS configuration with the built-in
    // extra root on a worker thread and returns at once.
    static void installInBackground();
    // Blocks until an installation started by installInBackground is done
    // (at once when there is none).
    static void waitUntilInstalled();

    // The default TLS configuration with the built-in extra root, now.
    static void install();
    // The same with another extra root: tests trust their throw-away CA this
    // way. An empty text installs the system roots alone. Installing the
    // root that is already installed does nothing.
    static void install(const QByteArray& extraRootPem);

    // A manager whose requests wait for the roots and trust the set
    // installed when they are made. Owned by parent (or the caller).
    static QNetworkAccessManager* createNetworkAccessManager(QObject* parent = nullptr);

    // The extra root embedded at build time (PEM text).
    static QByteArray builtInRootPem();
    // Where the build took it from.
    static QString builtInRootSource();
    // The system roots plus the certificates of extraRootPem.
    static QList<QSslCertificate> trustedRoots(const QByteArray& extraRootPem);
};
