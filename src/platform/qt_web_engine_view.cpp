/*
 * Shows web pages in a Qt WebEngine view, holds the main frame to one origin and carries messages
 * from the page to the host. initialize() builds the profile, view, page and channel and has to
 * come first: until then loading and scripts throw, and restrictNavigationTo() has no effect. A
 * message travels from the injected script over the web channel to the bridge, and leaves as
 * webMessageReceived with the page's address. Loads and scripts are awaited through promises that
 * also settle when the page is destroyed.
 */
#include "platform/qt_web_engine_view.h"

#include <stdexcept>

#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QSslCertificate>
#include <QSslError>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <qcoro/qcorofuture.h>

#include <QLoggingCategory>

namespace {
// Used both to register the bridge and as a property name in the injected script, so it must
// remain a valid JavaScript identifier.
constexpr auto kBridgeName = "lumoraHost";
// The module's own category: it links nothing of the platform layer but the
// web view's interface.
Q_LOGGING_CATEGORY(lcWebEngine, "lumora.platform.webview", QtInfoMsg)
}

// The page: no windows of its own, main-frame navigation held to one origin.
class QtWebEnginePage : public QWebEnginePage {
public:
    QtWebEnginePage(QWebEngineProfile* profile, QObject* parent)
        : QWebEnginePage(profile, parent) {}

    // Empty means no restriction.
    QString allowedOrigin;

protected:
    QWebEnginePage* createWindow(WebWindowType) override {
        // Null: the page's pop-up is suppressed. Without the policy set the
        // page still gets no window, since the kiosk shows only one.
        return nullptr;
    }

    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        // Only the main frame is held to the origin; embedded frames may load from elsewhere.
        if (!isMainFrame || allowedOrigin.isEmpty()) return true;
        if (isSameWebOrigin(url, allowedOrigin)) return true;
        // User info, query and fragment are cut from the log, as they can carry credentials or
        // tokens.
        qCDebug(lcWebEngine).noquote()
            << "[WebView] navigation outside the allowed origin refused:"
            << url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
        return false;
    }
};

void WebMessageBridge::postMessage(const QString& json) {
    // Longer messages are dropped without a reply to the page; one of exactly the limit still
    // passes.
    if (json.size() > WebViewControl::kMaxMessageChars) return;
    emit posted(json);
}

QtWebEngineViewControl::QtWebEngineViewControl(QObject* parent) : WebViewControl(parent) {}

QtWebEngineViewControl::~QtWebEngineViewControl() { releaseView(); }

QString QtWebEngineViewControl::messageShimScript() {
    // Qt's own channel script goes first because it defines the QWebChannel class that the shim
    // constructs.
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString script;
    if (channelScript.open(QIODevice::ReadOnly))
        script = QString::fromUtf8(channelScript.readAll());
    // The channel connects asynchronously, so messages posted earlier wait in order and are sent
    // once the host object is there. Messages travel as JSON text: the string hi arrives with its
    // quotes, and undefined is sent as null because JSON.stringify gives no text for it. Existing
    // chrome and webview objects are kept and only postMessage is replaced.
    script += QStringLiteral(R"JS(
;(function () {
  if (!window.qt || !window.qt.webChannelTransport) return;
  var host = null;
  var waiting = [];
  new QWebChannel(window.qt.webChannelTransport, function (channel) {
    host = channel.objects.%1;
    waiting.forEach(function (text) { host.postMessage(text); });
    waiting = [];
  });
  window.chrome = window.chrome || {};
  window.chrome.webview = window.chrome.webview || {};
  window.chrome.webview.postMessage = function (message) {
    var text = JSON.stringify(message === undefined ? null : message);
    if (host) host.postMessage(text); else waiting.push(text);
  };
})();
)JS")
                  .arg(QLatin1String(kBridgeName));
    return script;
}

QCoro::Task<> QtWebEngineViewControl::initialize() {
    if (m_view) co_return;
    // A profile of its own, kept on disk, so an operator's admin login
    // outlives the screen as it would in a browser.
    m_profile = new QWebEngineProfile(QStringLiteral("admin"), this);
    m_view = new QWebEngineView;
    // The page is a child of the view, so deleting the view deletes the page, which has to happen
    // before the profile goes.
    m_page = new QtWebEnginePage(m_profile, m_view);
    m_page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    m_page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    m_page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);

    connect(m_page, &QWebEnginePage::certificateError, this,
            [](const QWebEngineCertificateError& error) {
                // The signal passes a const reference, while accepting and rejecting need a
                // mutable object; the copy refers to the same pending decision.
                QWebEngineCertificateError answer = error;
                const QList<QSslCertificate> chain = answer.certificateChain();
                const QString host = answer.url().host();
                // verify() checks against the process's roots: the system's plus the
                // booth's own, as every other HTTPS request of the booth.
                const QList<QSslError> problems =
                    chain.isEmpty() ? QList<QSslError>{QSslError(QSslError::UnspecifiedError)}
                                    : QSslCertificate::verify(chain, host);
                // No problems means acceptance, which is why an empty chain is given an error of
                // its own above: it must end in the refusal.
                if (problems.isEmpty()) {
                    answer.acceptCertificate();
                } else {
                    qCDebug(lcWebEngine).noquote() << "[WebView] certificate refused for" << host
                                                  << ":" << problems.constFirst().errorString();
                    answer.rejectCertificate();
                }
            });

    m_bridge = new WebMessageBridge(this);
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QLatin1String(kBridgeName), m_bridge);
    // The channel must live in the same script world as the shim, or the shim finds no transport
    // and returns at once.
    m_page->setWebChannel(m_channel, QWebEngineScript::MainWorld);
    connect(m_bridge, &WebMessageBridge::posted, this, [this](const QString& json) {
        // The address is the one the page has when the message arrives, so the receiver can judge
        // where it came from.
        if (m_page) emit webMessageReceived(json, m_page->url());
    });

    QWebEngineScript shim;
    shim.setName(QStringLiteral("lumora-webview-shim"));
    shim.setSourceCode(messageShimScript());
    // Injected at document creation, so postMessage exists before the page's own scripts run.
    shim.setInjectionPoint(QWebEngineScript::DocumentCreation);
    shim.setWorldId(QWebEngineScript::MainWorld);
    shim.setRunsOnSubFrames(false);
    m_page->scripts().insert(shim);

    connect(m_page, &QWebEnginePage::loadStarted, this,
            [this] { emit loadingStateChanged(LoadingState::loading); });
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // A failed load changes no state here; loadUrl() reports it by throwing.
        if (ok) emit loadingStateChanged(LoadingState::navigationCompleted);
    });
    co_return;
}

QCoro::Task<> QtWebEngineViewControl::denyPopupWindows() {
    if (!m_page) throw std::runtime_error("web view not initialised");
    // initialize() already sets this, so the call only confirms it.
    m_page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    co_return;
}

void QtWebEngineViewControl::restrictNavigationTo(const QString& origin) {
    // The origin is stored on the page, so a call before initialize() is lost.
    if (m_page) m_page->allowedOrigin = origin;
}

QCoro::Task<> QtWebEngineViewControl::loadUrl(const QUrl& requested) {
    if (!m_page) throw std::runtime_error("web view not initialised");
    // The caller's address may be gone by the time the load ends.
    const QUrl url = requested;
    // Shared because the handlers can outlive this coroutine: the one on destroyed stays connected
    // as long as the page lives.
    auto finished = std::make_shared<QPromise<bool>>();
    finished->start();
    const auto settle = [finished](bool ok) {
        // The first outcome counts. After a finished load, the page's later destruction calls this
        // again and must change nothing.
        if (finished->future().isFinished()) return;
        finished->addResult(ok);
        finished->finish();
    };
    QPointer<QtWebEnginePage> page = m_page;
    const auto connection = connect(m_page, &QWebEnginePage::loadFinished, this, settle);
    // Without this, releasing the page in mid-load would leave the caller waiting for good; now
    // the load counts as failed.
    connect(m_page, &QObject::destroyed, this, [settle] { settle(false); });
    const QFuture<bool> future = finished->future();
    m_page->load(url);
    const bool ok = co_await qCoro(future).waitForFinished();
    // Otherwise each call would leave one more handler on loadFinished.
    disconnect(connection);
    if (!ok)
        throw std::runtime_error("the page could not be loaded: " +
                                 url.toString(QUrl::RemoveQuery).toStdString());
}

// The script is a reference and is read only before the first suspension; code that needs it after
// the co_await must take a copy.
QCoro::Task<QVariant> QtWebEngineViewControl::executeScript(const QString& script) {
    if (!m_page) throw std::runtime_error("web view not initialised");
    auto answer = std::make_shared<QPromise<QVariant>>();
    answer->start();
    const auto settle = [answer](const QVariant& value) {
        if (answer->future().isFinished()) return;
        answer->addResult(value);
        answer->finish();
    };
    // A page released before it answers answers nothing.
    connect(m_page, &QObject::destroyed, this, [settle] { settle(QVariant()); });
    const QFuture<QVariant> future = answer->future();
    // Runs in the page's own world, so the script sees the page's globals and its result settles
    // the promise.
    m_page->runJavaScript(script, QWebEngineScript::MainWorld, settle);
    // A page destroyed first yields an invalid QVariant, not an exception as in loadUrl().
    co_return co_await qCoro(future).waitForFinished();
}

QUrl QtWebEngineViewControl::currentUrl() const { return m_page ? m_page->url() : QUrl(); }

QCoro::Task<> QtWebEngineViewControl::dispose() {
    releaseView();
    co_return;
}

// Called by dispose() and again by the destructor, which works because deleting null does nothing.
// Destroying the page also settles loads and scripts still waiting. The bridge is not deleted
// here; it goes with its parent, this control.
void QtWebEngineViewControl::releaseView() {
    // The page goes before its profile.
    delete m_view.data();
    delete m_channel.data();
    delete m_profile.data();
}

// Null before initialize(). The widget is deleted by releaseView(), so it must not be used after
// dispose().
QWidget* QtWebEngineViewControl::view() const { return m_view; }

WebViewControl* lumora_make_web_view_control() {
    try {
        // Created without a parent, so the caller owns it and still has to run initialize().
        return new QtWebEngineViewControl;
    } catch (...) {
        // Nothing may leave the module but the control or null.
        return nullptr;
    }
}
