#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <qcoro/qcorotask.h>

class QWidget;

// What the booth needs of an embedded web view: start it, keep the pages it
// shows from opening windows or leaving their origin, load an address, run
// a script in the page, hear what the page posts with
// window.chrome.webview.postMessage, and release it. Made only where a page
// is shown, never at start-up.
class WebViewControl : public QObject {
    Q_OBJECT
public:
    enum class LoadingState { loading, navigationCompleted };
    Q_ENUM(LoadingState)

    // The largest message a page may post; longer ones are dropped.
    static constexpr qsizetype kMaxMessageChars = 64 * 1024;

    using QObject::QObject;

    // Completes once the control can load pages; throws when it cannot start.
    virtual QCoro::Task<> initialize() = 0;
    // Windows the page tries to open (window.open, target="_blank") are
    // suppressed.
    virtual QCoro::Task<> denyPopupWindows() = 0;
    // Main-frame navigations to any other origin ("https://host:port") are
    // refused. Empty: any address may be shown.
    virtual void restrictNavigationTo(const QString& origin) = 0;
    // Loads url; completes when the page finished loading, throws when it
    // could not be loaded.
    virtual QCoro::Task<> loadUrl(const QUrl& url) = 0;
    // Runs script in the page; completes with its result.
    virtual QCoro::Task<QVariant> executeScript(const QString& script) = 0;
    // The address of the page shown now.
    virtual QUrl currentUrl() const = 0;
    // Releases the page; the control shows nothing afterwards.
    virtual QCoro::Task<> dispose() = 0;
    // The widget that shows the page (owned by the control).
    virtual QWidget* view() const = 0;

signals:
    // A message the page posted, as JSON text, with the address of the page
    // that posted it.
    void webMessageReceived(const QString& json, const QUrl& source);
    void loadingStateChanged(WebViewControl::LoadingState state);
};

// "https://host:port" of an address (the default port made explicit), empty
// for an address that is not http or https with a host. Two addresses are of
// one origin when these are equal.
QString webOriginOf(const QUrl& url);
bool isSameWebOrigin(const QUrl& url, const QString& origin);
