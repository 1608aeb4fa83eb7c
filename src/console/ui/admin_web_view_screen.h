#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "app/app_router.h"
#include "app/file_picker.h"
#include "app/screen_base.h"
#include "platform/web_view_control.h"

class ProgressRing;
class QAbstractButton;
class QStackedLayout;

// A file picked for a page, as it goes into the page.
struct AdminPageFile {
    QString name;
    QString type;
    QByteArray bytes;
};

// The admin web view's rules, apart from the page.
namespace AdminWebViewRules {

// The largest file handed into a page (it travels as base64 in a script).
constexpr qint64 kMaxFileBytes = 50LL * 1024 * 1024;
// The largest decoded picture turned into a PNG, in megabytes.
constexpr int kImageAllocationLimitMb = 512;

// The admin origin + "/activities/manager".
QUrl defaultPage(const QString& adminOrigin);
// The address the route names: its extra's "url" taken as text. No "url",
// a null one, one that is no address, or one outside the admin origin gives
// the default page.
QUrl addressFor(const QVariantMap& extra, const QString& adminOrigin);
// Whether the page's JSON message asks for the file picker (a map whose
// "action" is "file_picker"); anything else, malformed text included, is
// ignored.
bool isFilePickerRequest(const QString& json);
// name with its last extension (a dot and no "/" or "." after it at the
// end) replaced by ".png": photo.JPG → photo.png, scan → scan.png,
// a.tar.gz → a.tar.png.
QString pngName(const QString& name);
// The picked file as the page gets it: a PNG unchanged as "image/png";
// another picture decoded and encoded as a real PNG under pngName; any
// other file (a video) unchanged with its own type. Throws
// std::runtime_error with the reason when the file cannot be read, is
// larger than kMaxFileBytes, or a picture cannot be decoded.
AdminPageFile pageFileFor(const QString& path);
// The script that puts file into the input the page marked.
QString fileScript(const AdminPageFile& file);
// The script run in every admin page after each completed navigation.
QString pageScript();

}  // namespace AdminWebViewRules

// The web view wrapper: starts the control, loads the address once, runs
// the page script after every completed navigation of an admin page, and
// answers an admin page's file-input request with the booth's picker.
// Pages of any other origin get no script, no answer and no navigation.
class AdminWebView : public ScreenBase {
    Q_OBJECT
public:
    using ControlFactory = std::function<std::unique_ptr<WebViewControl>()>;

    // factory unset: the booth's Qt WebEngine control. The control is made
    // and started on the next event-loop turn.
    AdminWebView(QUrl url, QString adminOrigin, ControlFactory factory = {},
                 QWidget* parent = nullptr);
    ~AdminWebView() override;

    void setFilePicker(FilePicker picker) { m_picker = std::move(picker); }

    bool isInitialized() const { return m_initialized; }
    bool isPicking() const { return m_picking; }
    WebViewControl* control() const { return m_control.get(); }

signals:
    void loadStarted();
    void loaded();
    // A file went into the page (tests).
    void fileDelivered(const QString& name, const QString& type);

protected:
    void onRelease() override;

private:
    QCoro::Task<> initWebView();
    void injectPageScript(WebViewControl::LoadingState state);
    QCoro::Task<> onWebMessage(QString json, QUrl source);
    QCoro::Task<std::optional<QString>> pickMedia();
    void disposeController();

    QUrl m_url;
    QString m_adminOrigin;
    ControlFactory m_factory;
    FilePicker m_picker;
    std::unique_ptr<WebViewControl> m_control;
    QStackedLayout* m_stack;
    ProgressRing* m_spinner;
    bool m_initialized = false;
    bool m_picking = false;
};

// "/admin_webview": an admin page of the backend inside the kiosk, with a
// loading indicator and a round close button. The kiosk window leaves
// always-on-top while it is open, so the web view's own windows can show,
// and goes back on top when it closes. Going back closes it.
class AdminWebViewScreen : public ScreenBase, public BackGuard {
    Q_OBJECT
public:
    explicit AdminWebViewScreen(const QVariantMap& extra, QWidget* parent = nullptr,
                                AdminWebView::ControlFactory factory = {});

    QUrl address() const { return m_address; }
    bool isLoading() const { return m_loading; }
    AdminWebView* webView() const { return m_webView; }
    QAbstractButton* closeButton() const { return m_close; }

    // Pops the route when something lies below, else goes to "/home".
    void closeScreen();
    bool mayPop() override;

protected:
    void rebuild() override;
    void onRelease() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QUrl m_address;
    bool m_loading = true;
    bool m_closing = false;
    AdminWebView* m_webView;
    ProgressRing* m_spinner;
    QAbstractButton* m_close;
};
