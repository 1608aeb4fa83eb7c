/*
 * Paints the round status controls of the home panel and turns camera and printer state into their
 * dots and texts. Change signals from the camera feed and the printer provider lead to rebuild(),
 * which reads both states afresh, maps them through cameraLook() and printerLook() and hands the
 * results to the controls. Camera changes also pass through scheduleProbeIfOff(), which queues a
 * coroutine that starts a camera found off. Taps open dialogs, start a probe or change the route.
 * The layout code wraps the controls into rows, and its height calculation and its placement have
 * to agree on how many fit in one.
 */
#include "guest/ui/home_status_bar.h"

#include <cmath>

#include <QKeyEvent>
#include <QPainter>

#include "app/app_localizations.h"
#include "app/app_router.h"
#include "app/input_modality.h"
#include "app/log_service.h"
#include "app/overlay_host.h"
#include "guest/ui/camera_status_dialog.h"
#include "app/ui/focus_tween.h"
#include "app/ui/kiosk_style.h"
#include "printing/ui/printer_connection_dialog.h"
#include "printing/hardware_provider.h"
#include "printing/printer_messages.h"

namespace {

// Red stands for disconnected, yellow for connecting or not ready, green for ready and blue for
// printing.
const QColor kRed(0xF4, 0x43, 0x36);
const QColor kYellow(0xFF, 0xC1, 0x07);
const QColor kGreen(0x4C, 0xAF, 0x50);
const QColor kBlue(0x21, 0x96, 0xF3);

// Vertical space between wrapped rows; unlike the controls, it does not grow with the scale.
constexpr int kRunGap = 24;

}  // namespace

// ---- StatusControl -----------------------------------------------------------------------

StatusControl::StatusControl(const QString& objectName, char16_t glyph, QWidget* parent)
    : QAbstractButton(parent), m_glyph(glyph) {
    setObjectName(objectName);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_focus = new FocusTween(this, 200);
    setScale(1.0);
}

// rebuild() calls this on each pass, so an unchanged look returns early and costs no repaint.
void StatusControl::setStatus(const QColor& dot, const QString& text) {
    if (dot == m_dot && text == m_status) return;
    m_dot = dot;
    m_status = text;
    update();
}

// The fixed size comes from sizeHint(), which reads m_scale, so the scale has to be stored first.
void StatusControl::setScale(double scale) {
    m_scale = scale;
    setFixedSize(sizeHint());
    update();
}

QSize StatusControl::sizeHint() const {
    // Room for the button drawn 1.15 times larger while it has the focus.
    return {int(std::lround(kWidth * m_scale)), int(std::lround(100 * m_scale))};
}

// Paints from the focus tween's value t, where 0 is the resting look and 1 the focused one. The
// button grows around a fixed centre, and the label is placed from the full 1.15 size, so the text
// stays put while the button swells. At scale 1 the side goes from 48 to 55.2, the centre stays at
// y = 31.6 and the label starts at 63.2.
void StatusControl::paintEvent(QPaintEvent*) {
    const double t = m_focus->value();
    const double s = m_scale;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = kButton * s * (1 + 0.15 * t);
    const QPointF centre(width() / 2.0, 4 * s + kButton * s * 1.15 / 2);
    const QRectF button(centre.x() - side / 2, centre.y() - side / 2, side, side);

    if (t > 0) {
        // The glow is three discs drawn from the largest to the smallest. They overlap, so the
        // light builds up towards the button: at t = 1 the alphas are 10, 15 and 30, at 6, 4 and 2
        // pixels beyond its edge.
        for (int i = 3; i >= 1; --i) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, int(30 * t / i)));
            p.drawEllipse(button.adjusted(-2.0 * i, -2.0 * i, 2.0 * i, 2.0 * i));
        }
    }
    // Blends linearly from a to b, alpha included, so the translucent fill can turn into solid
    // white.
    auto mix = [](const QColor& a, const QColor& b, double k) {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * k),
                                float(a.greenF() + (b.greenF() - a.greenF()) * k),
                                float(a.blueF() + (b.blueF() - a.blueF()) * k),
                                float(a.alphaF() + (b.alphaF() - a.alphaF()) * k));
    };
    p.setBrush(mix(QColor(255, 255, 255, isDown() ? 56 : 30), QColor(255, 255, 255), t));
    p.setPen(t > 0 ? QPen(QColor(255, 255, 255, int(255 * t)), 3)
                   : QPen(QColor(255, 255, 255, 51), 1));
    p.drawEllipse(button);
    // The icon darkens from white to black as the fill turns white, which keeps it readable at
    // full focus.
    p.setPen(mix(QColor(255, 255, 255), QColor(0, 0, 0), t));
    p.setFont(KioskStyle::iconFont(int(20 * s * (1 + 0.15 * t))));
    p.drawText(button, Qt::AlignCenter, QString(QChar(m_glyph)));

    if (m_dot.isValid()) {
        // The state's dot at the button's top right corner.
        const double dot = 12 * s;
        // 0.354 is half the side times the cosine of 45 degrees, which puts the dot's centre on
        // the circle's rim. For a side of 48 that is about 17 pixels right of and above the
        // centre, and the dot follows the button as it grows.
        const QPointF at(button.center().x() + side * 0.354, button.center().y() - side * 0.354);
        p.setPen(QPen(Qt::black, 1.5));
        p.setBrush(m_dot);
        p.drawEllipse(at, dot / 2, dot / 2);
    }

    double y = centre.y() + kButton * s * 1.15 / 2 + 4 * s;
    const QFont labelFont = KioskStyle::monoFont(11 * s, t > 0.5 ? QFont::Bold : QFont::Medium);
    const QFontMetrics labelMetrics(labelFont);
    p.setPen(QColor(255, 255, 255, 230));
    p.setFont(labelFont);
    p.drawText(QRectF(0, y, width(), labelMetrics.height()), Qt::AlignHCenter | Qt::AlignTop,
               labelMetrics.elidedText(text(), Qt::ElideRight, width()));
    y += labelMetrics.height();
    if (!m_status.isEmpty()) {
        const QFont statusFont = KioskStyle::font(9.5 * s);
        const QFontMetrics statusMetrics(statusFont);
        p.setPen(QColor(255, 255, 255, 140));
        p.setFont(statusFont);
        p.drawText(QRectF(0, y, width(), statusMetrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                   statusMetrics.elidedText(m_status, Qt::ElideRight, width()));
    }
}

// Ignoring the key events stops QAbstractButton from turning Space into a click and lets them
// travel on to the parent widgets.
void StatusControl::keyPressEvent(QKeyEvent* event) { event->ignore(); }
void StatusControl::keyReleaseEvent(QKeyEvent* event) { event->ignore(); }

void StatusControl::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    m_focus->sync();
}

void StatusControl::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    m_focus->sync();
}

// ---- HomeStatusBar ---------------------------------------------------------------------------

HomeStatusBar::HomeStatusBar(CameraStatusFeed* camera, HardwareProvider* printer, QWidget* parent)
    : ScreenBase(parent), m_camera(camera), m_printer(printer) {
    setObjectName(QStringLiteral("home_status_bar"));
    // The order matters: cameraControl(), printerControl(), historyControl() and exitControl()
    // pick their control by its index in this list.
    m_controls = {
        new StatusControl(QStringLiteral("status_camera"), KioskStyle::Glyph::photoCamera, this),
        new StatusControl(QStringLiteral("status_printer"), KioskStyle::Glyph::print, this),
        new StatusControl(QStringLiteral("status_history"), KioskStyle::Glyph::history, this),
        new StatusControl(QStringLiteral("status_exit"), KioskStyle::Glyph::logout, this)};
    connect(cameraControl(), &QAbstractButton::clicked, this, &HomeStatusBar::onCameraTap);
    connect(printerControl(), &QAbstractButton::clicked, this, &HomeStatusBar::onPrinterTap);
    connect(historyControl(), &QAbstractButton::clicked, this, [] {
        if (AppRouter* router = appRouter()) router->go(QStringLiteral("/history"));
    });
    connect(exitControl(), &QAbstractButton::clicked, this, [] {
        if (AppRouter* router = appRouter()) router->go(QStringLiteral("/login"));
    });
    if (m_camera) {
        own(connect(m_camera, &CameraStatusFeed::statusChanged, this, [this] {
            requestRebuild();
            scheduleProbeIfOff();
        }));
    }
    if (m_printer)
        own(connect(m_printer, &HardwareProvider::changed, this, [this] { requestRebuild(); }));
    // The first look is set here without waiting for a signal. The controls must already exist,
    // since rebuild() writes to all four.
    rebuild();
    scheduleProbeIfOff();
}

// A ready camera of a type not listed here still gets green with a general text. Off and error
// leave the switch and share the red look.
StatusLook HomeStatusBar::cameraLook(const CameraFeedStatus& status, const AppLocalizations* l10n) {
    switch (status.state) {
        case CameraState::initializing:
            return {kYellow, AppLocalizations::pick(l10n, "正在连接", "Connecting")};
        case CameraState::ready:
            if (status.type == CameraType::dslr)
                return {kGreen, AppLocalizations::pick(l10n, "数码相机", "DSLR Camera")};
            if (status.type == CameraType::uvc)
                return {kGreen, AppLocalizations::pick(l10n, "USB摄像头", "USB Camera")};
            if (status.type == CameraType::internal)
                return {kGreen, AppLocalizations::pick(l10n, "内置摄像头", "Built-in Camera")};
            return {kGreen, AppLocalizations::pick(l10n, "已连接", "Connected")};
        case CameraState::off:
        case CameraState::error:
            break;
    }
    return {kRed, AppLocalizations::pick(l10n, "未连接相机", "Disconnected")};
}

// The order of the checks decides the look. Disconnected wins over whatever the message says, and
// printing is tested before readiness, so a printer that is busy and therefore not ready shows
// blue instead of yellow. The printing test looks for the Chinese words in the provider's message,
// whatever language the screen uses.
StatusLook HomeStatusBar::printerLook(const HardwareProvider& printer,
                                      const AppLocalizations* l10n) {
    if (!printer.isConnected())
        return {kRed, AppLocalizations::pick(l10n, "未连接", "Disconnected")};
    const QString message = printer.statusMessage().value_or(QString());
    if (message.contains(QStringLiteral("正在打印")))
        return {kBlue, AppLocalizations::pick(l10n, "正在打印", "Printing")};
    if (!printer.isReady()) {
        return {kYellow, message.isEmpty()
                             ? AppLocalizations::pick(l10n, "未就绪", "Not Ready")
                             : localizedPrinterText(message, l10n && l10n->isEnglish())};
    }
    // A ready printer shows its brand as the status text, or a general one when the brand is
    // missing or empty.
    const QString brand = printer.brand().value_or(QString());
    return {kGreen, brand.isEmpty() ? AppLocalizations::pick(l10n, "已连接", "Connected") : brand};
}

void HomeStatusBar::scheduleProbeIfOff() {
    // A probe passes through off on its way: not a reason for another.
    if (!m_camera || !m_camera->canProbe() || m_probeRunning || m_tapProbeRunning) return;
    // Only off starts a probe by itself; after an error the camera waits for a tap.
    if (m_camera->status().state != CameraState::off) return;
    // Set before the call is queued, so that several status changes in the same turn queue a
    // single probe.
    m_probeRunning = true;
    // Queued: never from inside a build or a paint.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMounted()) probeCamera();
        },
        Qt::QueuedConnection);
}

// Awaits the feed's start and drops its result, because the look is read from the feed's status in
// rebuild(). A standard exception is logged and does not leave the coroutine, so the running flag
// is cleared after a failure too.
QCoro::Task<> HomeStatusBar::probeCamera() {
    const ScreenGuard alive = guard();
    QPointer<CameraStatusFeed> camera = m_camera;
    if (!camera) co_return;
    try {
        QCoro::Task<bool> starting = camera->start();
        co_await starting;
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[HomeStatusBar] camera probe failed: ") +
                   QString::fromUtf8(e.what()));
    }
    // The bar may have been destroyed during the await, so the guard is tested before a member is
    // touched.
    if (alive) m_probeRunning = false;
}

// A camera that is ready or connecting opens the dialog. In the off and error states the tap tries
// to start it, provided the feed can probe.
void HomeStatusBar::onCameraTap() {
    if (!m_camera) return;
    const CameraState state = m_camera->status().state;
    if (state == CameraState::ready || state == CameraState::initializing) {
        showCameraStatusDialog();
        return;
    }
    if (m_camera->canProbe()) tapProbe();
}

// Needs a live camera, which onCameraTap() has checked: a QCoro task runs at once up to its first
// suspension, so the pointer is used in the same turn. Its flag is separate from m_probeRunning,
// so isCameraProbeRunning() reports just the bar's own probes, while scheduleProbeIfOff() holds
// back for either kind.
QCoro::Task<> HomeStatusBar::tapProbe() {
    const ScreenGuard alive = guard();
    QPointer<CameraStatusFeed> camera = m_camera;
    m_tapProbeRunning = true;
    try {
        QCoro::Task<bool> starting = camera->start();
        co_await starting;
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("[HomeStatusBar] camera probe failed: ") +
                   QString::fromUtf8(e.what()));
    }
    if (alive) m_tapProbeRunning = false;
}

void HomeStatusBar::showCameraStatusDialog() {
    OverlayHost* host = rootNavigatorKey().currentContext();
    if (!isMounted() || !host || !m_camera) return;
    // The close callback is needed to build the dialog, but the route exists only once
    // showDialog() returns. The shared holder bridges that gap: it is filled afterwards, and its
    // QPointer turns null when the route is destroyed, so a late close does nothing.
    auto route = std::make_shared<QPointer<DialogRoute>>();
    auto* dialog = new CameraStatusDialog(m_camera->status(), [route] {
        if (*route) (*route)->close();
    });
    DialogOptions options;
    options.barrierLabel = QStringLiteral("CameraStatus");
    *route = host->showDialog(dialog, options);
}

void HomeStatusBar::onPrinterTap() {
    if (m_printer) {
        // The scan and the refresh are requested before the dialog is built, and also when there
        // is no host to show it.
        m_printer->scanAndConnectPrinters();
        m_printer->refreshPrinterStatus();
    }
    OverlayHost* host = rootNavigatorKey().currentContext();
    if (!isMounted() || !host) return;
    auto route = std::make_shared<QPointer<DialogRoute>>();
    auto* dialog = new PrinterConnectionDialog(m_printer, [route] {
        if (*route) (*route)->close();
    });
    DialogOptions options;
    options.barrierLabel = QStringLiteral("PrinterConnection");
    *route = host->showDialog(dialog, options);
}

void HomeStatusBar::rebuild() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    cameraControl()->setText(AppLocalizations::pick(l10n, "相机", "Camera"));
    printerControl()->setText(AppLocalizations::pick(l10n, "打印机", "Printer"));
    historyControl()->setText(AppLocalizations::pick(l10n, "历史", "History"));
    exitControl()->setText(AppLocalizations::pick(l10n, "退出", "Exit"));
    // Without a feed, a default-constructed status supplies the camera's look. History and Exit
    // are given no status here, so their dot colour stays invalid and neither dot nor status text
    // is painted.
    const StatusLook camera = cameraLook(m_camera ? m_camera->status() : CameraFeedStatus{}, l10n);
    cameraControl()->setStatus(camera.dot, camera.text);
    if (m_printer) {
        const StatusLook printer = printerLook(*m_printer, l10n);
        printerControl()->setStatus(printer.dot, printer.text);
    } else {
        printerControl()->setStatus(kRed, AppLocalizations::pick(l10n, "未连接", "Disconnected"));
    }
}

void HomeStatusBar::setMinimumGap(int gap) {
    m_minimumGap = gap;
    placeControls();
    // Another gap can change the number of rows, so the parent layout has to ask for the height
    // again.
    updateGeometry();
}

void HomeStatusBar::setScale(double scale) {
    m_scale = scale;
    // The controls are scaled first, because placeControls() takes its measurements from the first
    // control's sizeHint().
    for (StatusControl* control : m_controls) control->setScale(scale);
    placeControls();
    updateGeometry();
}

// n controls need n widths and n - 1 gaps, so adding one gap to the available width makes a plain
// division give the count. At scale 1 with a gap of 8, a width of 300 gives 308 / 84 = 3 per row,
// and rounding up makes 2 rows. A width too small for one control still counts as one per row,
// which avoids a division by zero.
int HomeStatusBar::rowsFor(int width) const {
    const int w = int(std::lround(StatusControl::kWidth * m_scale));
    const int perRow = std::max(1, (width + m_minimumGap) / (w + m_minimumGap));
    return int((m_controls.size() + perRow - 1) / perRow);
}

// Two rows at scale 1 take 2 * 100 + 24 = 224 pixels.
int HomeStatusBar::heightForWidth(int width) const {
    const int h = m_controls.first()->sizeHint().height();
    const int rows = rowsFor(width);
    return rows * h + (rows - 1) * kRunGap;
}

// Asks for the width that holds all the controls in one row at the least gap: 4 * 76 + 3 * 8 = 328
// at scale 1.
QSize HomeStatusBar::sizeHint() const {
    const int w = int(std::lround(StatusControl::kWidth * m_scale));
    const int width = int(m_controls.size()) * w + int(m_controls.size() - 1) * m_minimumGap;
    return {width, heightForWidth(width)};
}

void HomeStatusBar::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    placeControls();
}

void HomeStatusBar::placeControls() {
    if (m_controls.isEmpty()) return;
    const QSize control = m_controls.first()->sizeHint();
    // Must stay the same calculation as in rowsFor(), or the rows placed here would not match the
    // height that heightForWidth() reports.
    const int perRow = std::max(1, (width() + m_minimumGap) / (control.width() + m_minimumGap));
    for (qsizetype i = 0; i < m_controls.size(); ++i) {
        const int row = int(i) / perRow;
        const int column = int(i) % perRow;
        const int inRow =
            int(std::min<qsizetype>(perRow, m_controls.size() - qsizetype(row) * perRow));
        // Equal space between the controls of a run, from edge to edge.
        const double gap = inRow > 1 ? double(width() - inRow * control.width()) / (inRow - 1) : 0;
        // The gap stays fractional and each position is rounded by itself, so rounding errors do
        // not add up along the row. A lone control is centred. At a width of 300 and scale 1, the
        // first three land at x = 0, 112 and 224, and the fourth sits alone at x = 112, y = 124.
        const int x = inRow > 1 ? int(std::lround(column * (control.width() + gap)))
                                : (width() - control.width()) / 2;
        m_controls[i]->move(x, row * (control.height() + kRunGap));
    }
}
