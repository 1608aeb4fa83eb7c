#pragma once

#include <QPointer>

#include "platform/web_view_control.h"

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
class QtWebEnginePage;

// Receives what the page's window.chrome.webview.postMessage sends over the
// web channel.
class WebMessageBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void postMessage(const QString& json);

signals:
    void posted(const QString& json);
};

// The web view on Qt WebEngine. QtWebEngine does its own TLS and never sees
// the booth's HTTP set-up, so a certificate error is accepted only when the
// booth's roots accept the chain for the page's host.
class QtWebEngineViewControl : public WebViewControl {
    Q_OBJECT
public:
    explicit QtWebEngineViewControl(QObject* parent = nullptr);
    ~QtWebEngineViewControl() override;

    QCoro::Task<> initialize() override;
    QCoro::Task<> denyPopupWindows() override;
    void restrictNavigationTo(const QString& origin) override;
    QCoro::Task<> loadUrl(const QUrl& url) override;
    QCoro::Task<QVariant> executeScript(const QString& script) override;
    QUrl currentUrl() const override;
    QCoro::Task<> dispose() override;
    QWidget* view() const override;

    // The script that gives every document window.chrome.webview.postMessage
    // before the page's own scripts run.
    static QString messageShimScript();

private:
    void releaseView();

    QPointer<QWebEngineView> m_view;
    QPointer<QtWebEnginePage> m_page;
    QPointer<QWebEngineProfile> m_profile;
    QPointer<QWebChannel> m_channel;
    QPointer<WebMessageBridge> m_bridge;
};

// The module's one entry point (see web_view_module.h): a new control on Qt
// WebEngine, owned by the caller, or null when it cannot be made.
extern "C" Q_DECL_EXPORT WebViewControl* lumora_make_web_view_control();
