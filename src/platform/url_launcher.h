#pragma once

#include <QObject>
#include <QUrl>

// Opens an address in the platform's default way (the system browser).
class UrlLauncher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether launch may be tried for the address.
    virtual bool canLaunch(const QUrl& url) const = 0;
    // False when the platform could not open it.
    virtual bool launch(const QUrl& url) = 0;

    static UrlLauncher& instance();
    // Null puts the desktop's back.
    static void setInstance(UrlLauncher* launcher);
};

// QDesktopServices: web addresses with a host only.
class DesktopUrlLauncher : public UrlLauncher {
    Q_OBJECT
public:
    using UrlLauncher::UrlLauncher;
    bool canLaunch(const QUrl& url) const override;
    bool launch(const QUrl& url) override;
};
