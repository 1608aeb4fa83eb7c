/*
 * Shows a page of the admin origin in a web view that fills the screen, and hands that page files
 * the operator picks. The screen settles the address and builds an AdminWebView, which creates its
 * control one event-loop turn later, limits where it may navigate and then loads the page. A
 * completed navigation on the admin origin gets the page script, and a file_picker message from
 * there opens the picker, whose file returns as a script call. Both initWebView and onWebMessage
 * test a ScreenGuard after their waits, before touching members again.
 */
#include "console/ui/admin_web_view_screen.h"

#include <stdexcept>

#include <QAbstractButton>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMimeDatabase>
#include <QPainter>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "api/api_service.h"
#include "api/backend_settings.h"
#include "app/exception_text.h"
#include "app/input_modality.h"
#include "app/log_service.h"
#include "app/progress_ring.h"
#include "console/ui/console_style.h"
#include "platform/web_view_module.h"
#include "platform/window_control.h"

namespace AdminWebViewRules {

namespace {
// A path that cannot be opened gives an empty text, not an error, so a missing resource shows only
// as a script without effect.
QString resourceText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}
}  // namespace

QUrl defaultPage(const QString& adminOrigin) {
    return QUrl(BackendSettings::normalizedOrigin(adminOrigin) +
                QStringLiteral("/activities/manager"));
}

// A missing or null url gives the default page silently. Any other value has to pass the origin
// test; one that fails is replaced by the default page, and logged unless it was empty.
QUrl addressFor(const QVariantMap& extra, const QString& adminOrigin) {
    const auto it = extra.constFind(QStringLiteral("url"));
    if (it == extra.cend() || it->isNull()) return defaultPage(adminOrigin);
    // Strict parsing leaves a malformed address invalid, where the tolerant mode would try to
    // repair it into something the operator's caller never wrote.
    const QUrl address(it->toString().trimmed(), QUrl::StrictMode);
    if (!isSameWebOrigin(address, adminOrigin)) {
        if (!it->toString().isEmpty()) {
            // User info, query and fragment are cut off so that credentials or tokens in the
            // address stay out of the log.
            logWarning(
                QStringLiteral(
                    "[AdminWebView] address outside the admin origin, default page shown: ") +
                address.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
        }
        return defaultPage(adminOrigin);
    }
    return address;
}

// The length is tested first, so an oversized message is never converted or parsed. Comparing with
// a QJsonValue also covers the type: {"action":"file_picker"} gives true, while {"action":1} or a
// missing action gives false.
bool isFilePickerRequest(const QString& json) {
    if (json.size() > WebViewControl::kMaxMessageChars) return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
    return document.object().value(QStringLiteral("action")) ==
           QJsonValue(QStringLiteral("file_picker"));
}

// Only the last extension is replaced: "a.b.jpg" becomes "a.b.png", and "photo" without one
// becomes "photo.png".
QString pngName(const QString& name) {
    static const QRegularExpression lastExtension(QStringLiteral("\\.[^/.]*$"));
    QString base = name;
    base.remove(lastExtension);
    return base + QStringLiteral(".png");
}

// PNGs and files that are no picture keep their bytes; any other picture is decoded and encoded
// again as PNG. Each failure is thrown as a runtime_error, which onWebMessage catches and logs.
AdminPageFile pageFileFor(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    if (file.size() > kMaxFileBytes) throw std::runtime_error("the file is larger than 50 MB");
    // The file may have grown since the size test. Asking for one byte beyond the limit tells a
    // file that is too large from one of exactly the limit, without reading the rest.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes) throw std::runtime_error("the file is larger than 50 MB");
    file.close();

    const QString name = QFileInfo(path).fileName();
    QBuffer source;
    source.setData(bytes);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    // The bytes decide, not the name: a JPEG called "scan.png" is recognised as a JPEG and
    // converted.
    reader.setDecideFormatFromContent(true);
    // A small file can unpack into a huge picture. Beyond this limit the reader refuses, and the
    // null picture from read() below becomes an exception.
    reader.setAllocationLimit(kImageAllocationLimitMb);
    const QByteArray format = reader.format();
    if (format.isEmpty()) {
        // Not a picture (a video): as it is, with its own type.
        const QString type = QMimeDatabase().mimeTypeForFileNameAndData(name, bytes).name();
        return {name, type, bytes};
    }
    const bool keepsName = name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive);
    // A PNG is passed on without decoding and only its name is corrected: "scan.jpg" holding a PNG
    // goes out as "scan.png", while "A.PNG" stays as it is.
    if (format == "png")
        return {keepsName ? name : pngName(name), QStringLiteral("image/png"), bytes};
    const QImage picture = reader.read();
    if (picture.isNull()) {
        throw std::runtime_error("the picture cannot be read: " +
                                 reader.errorString().toStdString());
    }
    QByteArray png;
    QBuffer target(&png);
    target.open(QIODevice::WriteOnly);
    if (!picture.save(&target, "PNG")) throw std::runtime_error("the picture cannot be made a PNG");
    // The limit is tested again because a lossless PNG can be far larger than the compressed
    // picture it came from.
    if (png.size() > kMaxFileBytes) throw std::runtime_error("the PNG is larger than 50 MB");
    return {pngName(name), QStringLiteral("image/png"), png};
}

// The argument list is put directly behind the resource text, so that text must be an expression
// that can be called. Building the argument as JSON escapes quotes and backslashes in the file
// name. Base64 turns 3 bytes into 4 characters, so a 30 MB file makes a script of about 40 MB.
QString fileScript(const AdminPageFile& file) {
    QJsonObject argument;
    argument.insert(QStringLiteral("name"), file.name);
    argument.insert(QStringLiteral("type"), file.type);
    argument.insert(QStringLiteral("data"), QString::fromLatin1(file.bytes.toBase64()));
    const QString call = QString::fromUtf8(QJsonDocument(argument).toJson(QJsonDocument::Compact));
    return resourceText(QStringLiteral(":/console/admin_web_view_file.js")) + QLatin1Char('(') +
           call + QStringLiteral(");");
}

QString pageScript() { return resourceText(QStringLiteral(":/console/admin_web_view_page.js")); }

}  // namespace AdminWebViewRules

// ---- AdminWebView ------------------------------------------------------------

AdminWebView::AdminWebView(QUrl url, QString adminOrigin, ControlFactory factory, QWidget* parent)
    : ScreenBase(parent),
      m_url(std::move(url)),
      m_adminOrigin(std::move(adminOrigin)),
      m_factory(std::move(factory)) {
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    auto* waiting = new QWidget(this);
    auto* centre = new QVBoxLayout(waiting);
    m_spinner = new ProgressRing(waiting, 48);
    centre->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(waiting);
    // Queued so that the constructor has returned and the owner has connected its signals before
    // the control is made.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMounted()) initWebView();
        },
        Qt::QueuedConnection);
}

// The control may be disposed here a second time, since onRelease leaves m_control set.
AdminWebView::~AdminWebView() {
    disposeController();
    // A load or script of the control may still wait for its answer, which
    // the released page posts; the control goes after it has been delivered.
    if (m_control) m_control.release()->deleteLater();
}

// Waits in turn for the control to start, for popups to be denied and for the page to load. An
// exception on the way is logged; m_initialized then stays false and loaded is not emitted.
QCoro::Task<> AdminWebView::initWebView() {
    const ScreenGuard shown = guard();
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMounted()) emit loadStarted();
        },
        Qt::QueuedConnection);
    try {
        QString reason;
        m_control = m_factory ? m_factory() : WebViewModule::makeControl(&reason);
        if (!m_control)
            throw std::runtime_error(reason.isEmpty() ? std::string("no web view control")
                                                      : reason.toStdString());
        WebViewControl* control = m_control.get();
        auto starting = control->initialize();
        co_await starting;
        if (!shown) co_return;
        auto denying = control->denyPopupWindows();
        co_await denying;
        if (!shown) co_return;
        // The restriction and both connections come before loadUrl so that they cover the first
        // page too. Connected later, its navigationCompleted could pass unnoticed and the page
        // would lack the script.
        control->restrictNavigationTo(m_adminOrigin);
        connect(control, &WebViewControl::webMessageReceived, this,
                [this](const QString& json, const QUrl& source) { onWebMessage(json, source); });
        connect(control, &WebViewControl::loadingStateChanged, this,
                &AdminWebView::injectPageScript);
        QWidget* view = control->view();
        if (view) m_stack->addWidget(view);
        auto loading = control->loadUrl(m_url);
        co_await loading;
        if (!shown) co_return;
        m_initialized = true;
        // The view joined the stack before the load but becomes current only now, so the spinner
        // page is what shows in the meantime.
        if (view) m_stack->setCurrentWidget(view);
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isMounted()) emit loaded();
            },
            Qt::QueuedConnection);
    } catch (...) {
        debugPrint(QStringLiteral("WebView initialization failed: ") +
                   exceptionText(std::current_exception()));
    }
}

// Runs for each completed navigation, because a new document keeps nothing of a script run in the
// one before. The address is read from the control, as the page may have left m_url.
void AdminWebView::injectPageScript(WebViewControl::LoadingState state) {
    if (state != WebViewControl::LoadingState::navigationCompleted || !m_control || !isMounted())
        return;
    // Only admin pages get the script (and with it the picker).
    if (!isSameWebOrigin(m_control->currentUrl(), m_adminOrigin)) return;
    m_control->executeScript(AdminWebViewRules::pageScript());
}

// Without an injected picker the real one runs. An injected one is still wrapped in the lowering
// of the kiosk window when there is such a window, and is called directly otherwise.
QCoro::Task<std::optional<QString>> AdminWebView::pickMedia() {
    if (!m_picker) {
        auto picking = pickFileLoweringTopmost(PickFileType::media);
        co_return co_await picking;
    }
    WindowControl* window = kioskWindowControl();
    if (window) {
        auto picking = pickFileLoweringTopmost(*window, m_picker, PickFileType::media, {});
        co_return co_await picking;
    }
    auto picking = m_picker(PickFileType::media, {});
    co_return co_await picking;
}

// The parameters are taken by value because the coroutine outlives the signal's references. A
// cancelled pick sends nothing to the page.
QCoro::Task<> AdminWebView::onWebMessage(QString json, QUrl source) {
    if (!isSameWebOrigin(source, m_adminOrigin)) {
        debugPrint(QStringLiteral("[AdminWebView] message from outside the admin origin ignored"));
        co_return;
    }
    if (!AdminWebViewRules::isFilePickerRequest(json)) co_return;
    // One picker at a time: its dialog is the only thing the operator sees.
    if (m_picking) co_return;
    const ScreenGuard shown = guard();
    // Set before the first wait, so a second request arriving while the dialog is open ends at the
    // test above.
    m_picking = true;
    try {
        auto picking = pickMedia();
        const std::optional<QString> picked = co_await picking;
        if (!shown) co_return;
        // Cleared once the dialog has answered, not after delivery: the page may ask again while
        // the script below is still running.
        m_picking = false;
        if (!picked || picked->isEmpty()) co_return;
        const AdminPageFile file = AdminWebViewRules::pageFileFor(*picked);
        // The page may have gone elsewhere while the picker was open.
        if (!m_control || !isSameWebOrigin(m_control->currentUrl(), m_adminOrigin)) co_return;
        auto running = m_control->executeScript(AdminWebViewRules::fileScript(file));
        co_await running;
        if (!shown) co_return;
        emit fileDelivered(file.name, file.type);
    } catch (...) {
        // The exception may arrive after the widget is gone, so the member is touched only while
        // the guard holds.
        if (shown) m_picking = false;
        debugPrint(QStringLiteral("File picker or JS injection failed: ") +
                   exceptionText(std::current_exception()));
    }
}

// No exception may leave, since the destructor calls this and one escaping there would end the
// program. m_control stays set, so testing it for null does not tell whether the page was
// released.
void AdminWebView::disposeController() {
    if (!m_control) return;
    try {
        // Released now; the control object itself lives on with this
        // wrapper, so a call of it still waiting ends without a page.
        m_control->dispose();
    } catch (...) {
        debugPrint(QStringLiteral("WebView controller dispose error: ") +
                   exceptionText(std::current_exception()));
    }
}

void AdminWebView::onRelease() { disposeController(); }

// ---- AdminWebViewScreen ----------------------------------------------------------

namespace {

// Round, 48 x 48: black at 60 % with a white cross, white with a blue ring
// and a black cross while it has the keyboard focus.
class RoundCloseButton : public QAbstractButton {
public:
    explicit RoundCloseButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(48, 48);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("adminWebViewClose"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool focused = showsFocusFrame(this);
        // The inset is half the 3 pixel pen: a 45 pixel circle plus 1.5 on either side keeps the
        // ring within the 48 pixel button.
        const QRectF circle = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        p.setPen(focused ? QPen(ConsoleStyle::kBlue, 3) : Qt::NoPen);
        p.setBrush(focused ? QColor(Qt::white) : QColor(0, 0, 0, 153));
        p.drawEllipse(circle);
        p.setPen(focused ? Qt::black : Qt::white);
        p.setFont(ConsoleStyle::iconFont(26));
        p.drawText(rect(), Qt::AlignCenter, ConsoleStyle::glyph(ConsoleStyle::Icon::close));
    }
    // The booth's key bindings run it (activate keys), as every console button.
    void keyPressEvent(QKeyEvent* event) override { event->ignore(); }
    // QAbstractButton clicks when Space is released, so the release has to be ignored as well as
    // the press.
    void keyReleaseEvent(QKeyEvent* event) override { event->ignore(); }
    void focusInEvent(QFocusEvent* event) override {
        QAbstractButton::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QAbstractButton::focusOutEvent(event);
        update();
    }
};

}  // namespace

AdminWebViewScreen::AdminWebViewScreen(const QVariantMap& extra, QWidget* parent,
                                       AdminWebView::ControlFactory factory)
    : ScreenBase(parent) {
    setObjectName(QStringLiteral("adminWebViewScreen"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);

    const QString adminOrigin = ApiService::instance().adminOrigin();
    // The same origin string picks the start address and goes to the web view for its later
    // checks, so the two agree for the life of the screen.
    m_address = AdminWebViewRules::addressFor(extra, adminOrigin);
    m_webView = new AdminWebView(m_address, adminOrigin, std::move(factory), this);
    connect(m_webView, &AdminWebView::loadStarted, this, [this] { setState(m_loading, true); });
    connect(m_webView, &AdminWebView::loaded, this, [this] { setState(m_loading, false); });
    m_spinner = new ProgressRing(this, 48);
    m_close = new RoundCloseButton(this);
    connect(m_close, &QAbstractButton::clicked, this, &AdminWebViewScreen::closeScreen);

    // The web view's own windows (the file picker) must be able to show.
    if (WindowControl* window = kioskWindowControl()) window->setAlwaysOnTop(false);
    rebuild();
}

// The close button is raised last so that it lies above both the web view and the spinner.
void AdminWebViewScreen::rebuild() {
    m_spinner->setVisible(m_loading);
    m_spinner->raise();
    m_close->raise();
}

// No layout manages these children, so they are placed by hand. At a width of 1080 the button's
// left edge is at 1080 - 16 - 48 = 1016.
void AdminWebViewScreen::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    m_webView->setGeometry(rect());
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
    m_close->move(width() - 16 - m_close->width(), 16);
}

// m_closing is set before pop because mayPop refuses while it is false. When there is nothing to
// pop, or pop reports false, the router goes to /home instead.
void AdminWebViewScreen::closeScreen() {
    AppRouter* router = appRouter();
    if (!router) return;
    m_closing = true;
    if (router->canPop()) {
        if (router->pop()) return;
    }
    router->go(QStringLiteral("/home"));
}

// A pop that did not start in closeScreen is refused, and closeScreen is queued in its place. It
// runs after the refused pop has returned, and so brings the /home fallback to that way out too.
bool AdminWebViewScreen::mayPop() {
    if (m_closing) return true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMounted()) closeScreen();
        },
        Qt::QueuedConnection);
    return false;
}

// Counterpart of the setAlwaysOnTop(false) in the constructor; without a kiosk window both are
// skipped.
void AdminWebViewScreen::onRelease() {
    // Back on top of every other window once the web view is gone.
    if (WindowControl* window = kioskWindowControl()) window->setAlwaysOnTop(true);
}
