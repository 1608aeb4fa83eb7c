/*
 * Shows a finished photo strip with its QR code, copy count and print button, and carries a print
 * through until the screen leaves for home. The strip, its upload and the submitting and sent
 * flags live in the MultiGridProvider; a change there or in the HardwareProvider requests a
 * rebuild, and rebuild() derives texts and looks from that state. A print goes through
 * printStrip(), which picks a route: a cloud task starts the countdown itself, while a local job
 * reports through onHandedOver() and, if it did not print, onPrintFailed(). The ways out meet in
 * goHome(), which resets the strip before changing the route.
 */
#include "multigrid/ui/multi_grid_result_screen.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/clock.h"
#include "app/idle_timeout_wrapper.h"
#include "app/keyboard_navigation.h"
#include "app/kiosk_button.h"
#include "app/log_service.h"
#include "app/write_failure.h"
#include "app/overlay_host.h"
#include "app/ui/busy_ring.h"
#include "app/ui/print_controls.h"
#include "app/ui/result_backdrop.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "app/ui/kiosk_style.h"
#include "imaging/backdrop_blur.h"
#include "multigrid/multi_grid_provider.h"
#include "multigrid/ui/strip_finish_widgets.h"
#include "printing/hardware_provider.h"
#include "printing/print_chain.h"
#include "printing/printer_messages.h"
#include "session/wedding_provider.h"

namespace {

const QString kTag = QStringLiteral("[MultiGridResultScreen] ");

// The label belongs to its parent. Plain text format keeps printer names and other outside strings
// from being read as rich text, and the colour goes through the palette, so no style sheet is
// involved.
QLabel* makeLabel(QWidget* parent, double px, int weight, const QColor& colour) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(KioskStyle::font(px, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// The template's cut layout as the clip code the print chain maps.
Json clipCodeOf(const std::optional<MultiGridTemplate>& layout) {
    if (!layout) return Json();
    switch (layout->clipType) {
        case ClipType::vertical:
            return Json("VERTICAL");
        case ClipType::horizontal:
            return Json("HORIZONTAL");
        // Any other cut layout gives the same null value as a strip without a template.
        default:
            return Json();
    }
}

}  // namespace

// The QR panel: the code once the backend named it, a scanner icon before
// a run, a spinner with the stage while one runs, the offline note offline.
class StripQrPanel : public QWidget {
public:
    explicit StripQrPanel(QWidget* parent)
        : QWidget(parent),
          m_card(new QrCodeCard(this)),
          m_ring(new BusyRing(40, QColor(0x60, 0xA5, 0xFA), 4, this)) {
        // Both children start hidden to match the initial idle mode, which is drawn by
        // paintEvent() alone.
        m_card->hide();
        m_ring->hide();
    }
    enum class Mode { code, idle, uploading, offline };
    // Replaces the whole state of the panel in one call, so the caller hands over every value each
    // time. Card and ring are child widgets and are switched by visibility; the other modes are
    // painted, hence the update() at the end.
    void set(Mode mode, const std::optional<QString>& url, const QString& stage,
             const QString& offlineText, int side) {
        m_mode = mode;
        m_stage = stage;
        m_offlineText = offlineText;
        setFixedSize(side, side);
        m_card->setSide(side);
        m_card->setGeometry(0, 0, side, side);
        m_card->setVisible(mode == Mode::code);
        // The card takes a new address only in code mode; in the other modes it is hidden and
        // keeps what it had.
        if (mode == Mode::code) m_card->setUrl(url);
        m_ring->setVisible(mode == Mode::uploading);
        // Centred across, with its lower edge 4 above the middle: at side 200 a ring 40 high
        // starts at 100 - 40 - 4 = 56. The stage text begins 8 below the middle, so the two never
        // overlap.
        m_ring->move((side - m_ring->width()) / 2, side / 2 - m_ring->height() - 4);
        update();
    }
    Mode mode() const { return m_mode; }
    QString stage() const { return m_stage; }

protected:
    void paintEvent(QPaintEvent*) override {
        // In code mode the card fills the whole square, so there is nothing to paint under it.
        if (m_mode == Mode::code) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 255, 255, 50), 1.2));
        p.setBrush(QColor(255, 255, 255, 18));
        // Inset by 1 on each side so that the 1.2 wide outline is not cut off at the widget's
        // edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 16, 16);
        p.setPen(QColor(255, 255, 255, 170));
        if (m_mode == Mode::offline) {
            p.setFont(KioskStyle::iconFont(44));
            p.drawText(QRectF(0, 0, width(), height() * 0.5), Qt::AlignHCenter | Qt::AlignBottom,
                       QString(QChar(StripFinishStyle::kWifiOff)));
            p.setFont(KioskStyle::font(13));
            p.drawText(QRectF(8, height() * 0.55, width() - 16, height() * 0.4),
                       Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_offlineText);
        } else if (m_mode == Mode::idle) {
            p.setFont(KioskStyle::iconFont(64));
            p.drawText(rect(), Qt::AlignCenter, QString(QChar(StripFinishStyle::kQrCode)));
        } else if (!m_stage.isEmpty()) {
            p.setFont(KioskStyle::font(13));
            p.drawText(QRectF(8, height() / 2.0 + 8, width() - 16, height() / 2.0 - 12),
                       Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_stage);
        }
    }

private:
    QrCodeCard* m_card;
    BusyRing* m_ring;
    Mode m_mode = Mode::idle;
    QString m_stage;
    QString m_offlineText;
};

MultiGridResultScreen::MultiGridResultScreen(QWidget* parent) : ScreenBase(parent) {
    setObjectName(QStringLiteral("MultiGridResultScreen"));
    // Without an AppContext the three provider pointers stay null; the screen then counts as
    // online, shows the text for a missing result and refuses to print.
    if (AppContext* context = AppContext::of(this)) {
        m_strip = context->multiGridProvider();
        m_hardware = context->hardwareProvider();
        m_wedding = context->weddingProvider();
    }
    m_backdrop = new PrintBackdrop(&blurredBackdrop, this);
    // Created without a parent and then nested: the idle wrapper gets the content, the key wrapper
    // gets the idle wrapper. Only the key wrapper is a direct child that resizeEvent() has to
    // size.
    m_content = new QWidget;
    UsbKeyShortcutWrapper::Options keys;
    // The confirm key goes straight to the print flow and not through onPrintButton(), so after a
    // sent print it does nothing where a tap would go home. The returned task is dropped; the
    // coroutine runs on by itself.
    keys.onConfirm = [this] { printStrip(); };
    keys.onBackPressed = [this] { goHome(); };
    keys.backspaceIsBack = true;
    m_idle = new IdleTimeoutWrapper(m_content, IdleTimeoutWrapper::kGuestIdleMs,
                                    [this] { onIdleTimeout(); });
    m_wrapper = new UsbKeyShortcutWrapper(m_idle, keys, this);

    auto* row = new QHBoxLayout(m_content);
    row->setContentsMargins(40, 40, 40, 40);
    row->setSpacing(32);
    auto* area = new QWidget(m_content);
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    m_strip_view = new CompositeView(&dropShadow, area);
    m_strip_view->setObjectName(QStringLiteral("strip_result_view"));
    areaLayout->addWidget(m_strip_view);
    m_noResult = makeLabel(area, 22, QFont::Normal, QColor(255, 255, 255, 170));
    m_noResult->setAlignment(Qt::AlignCenter);
    areaLayout->addWidget(m_noResult);
    m_panel = new QWidget(m_content);
    m_panel->setMaximumWidth(400);
    row->addWidget(area, 2);
    row->addWidget(m_panel, 1);

    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addStretch();
    m_title = makeLabel(m_panel, 30, QFont::Bold, Qt::white);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);
    m_subtitle = makeLabel(m_panel, 16, QFont::Normal, QColor(255, 255, 255, 170));
    m_subtitle->setWordWrap(true);
    layout->addWidget(m_subtitle);
    layout->addSpacing(12);
    m_qr = new StripQrPanel(m_panel);
    layout->addWidget(m_qr, 0, Qt::AlignHCenter);
    m_qrCaption = makeLabel(m_panel, 13, QFont::Bold, QColor(255, 255, 255, 170));
    m_qrCaption->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_qrCaption);
    layout->addSpacing(12);

    auto* printerRow = new QHBoxLayout;
    printerRow->setSpacing(8);
    m_printerLabel = makeLabel(m_panel, 13, QFont::Bold, QColor(255, 255, 255, 150));
    printerRow->addWidget(m_printerLabel);
    printerRow->addStretch();
    m_printerDot = new QLabel(m_panel);
    m_printerDot->setFixedSize(10, 10);
    printerRow->addWidget(m_printerDot);
    m_printerText = makeLabel(m_panel, 14, QFont::Medium, Qt::white);
    m_printerText->setMinimumWidth(60);
    printerRow->addWidget(m_printerText);
    layout->addLayout(printerRow);
    layout->addSpacing(4);

    auto* copiesRow = new QHBoxLayout;
    m_copiesLabel = makeLabel(m_panel, 16, QFont::Medium, Qt::white);
    copiesRow->addWidget(m_copiesLabel, 1);
    m_minus = new PrintRoundButton(KioskStyle::Glyph::remove, m_panel);
    m_minus->setObjectName(QStringLiteral("strip_copies_minus"));
    m_plus = new PrintRoundButton(KioskStyle::Glyph::add, m_panel);
    m_plus->setObjectName(QStringLiteral("strip_copies_plus"));
    m_copiesValue = makeLabel(m_panel, 24, QFont::Bold, Qt::white);
    m_copiesValue->setAlignment(Qt::AlignCenter);
    m_copiesValue->setMinimumWidth(48);
    copiesRow->addWidget(m_minus);
    copiesRow->addWidget(m_copiesValue);
    copiesRow->addWidget(m_plus);
    connect(m_minus, &QAbstractButton::clicked, this, [this] { setCopies(m_copies - 1); });
    connect(m_plus, &QAbstractButton::clicked, this, [this] { setCopies(m_copies + 1); });
    layout->addLayout(copiesRow);
    layout->addSpacing(12);

    m_print = new PrintMainButton(m_panel);
    m_print->setObjectName(QStringLiteral("strip_print_button"));
    // The filter sees an activating key before the button does. Without it the key would become a
    // click and take the path of onPrintButton().
    m_print->installEventFilter(this);
    connect(m_print, &QAbstractButton::clicked, this, [this] { onPrintButton(); });
    layout->addWidget(m_print);
    m_home = new KioskButton(QString(), KioskButton::Style::outlined, m_panel);
    m_home->setObjectName(QStringLiteral("strip_back_home"));
    m_home->setIconGlyph(KioskStyle::Glyph::refresh);
    connect(m_home, &QAbstractButton::clicked, this, [this] { goHome(); });
    layout->addWidget(m_home);
    layout->addStretch();
    m_wrapper->setDefaultFocus(m_print);
    // Each call places its second widget directly after its first, so the chain has to be built in
    // this order: minus, plus, print, home.
    setTabOrder(m_minus, m_plus);
    setTabOrder(m_plus, m_print);
    setTabOrder(m_print, m_home);

    if (m_strip)
        own(connect(m_strip, &MultiGridProvider::changed, this, [this] { requestRebuild(); }));
    if (m_hardware)
        own(connect(m_hardware, &HardwareProvider::changed, this, [this] { requestRebuild(); }));
    // Fills in the texts and looks right away, because the labels were created empty and a changed
    // signal may not come for a while.
    rebuild();
    // Runs from the event loop once the constructor has returned, so focus and upload do not start
    // on a half-built screen. The screen may have left by then, hence the isMounted() check.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!isMounted()) return;
            m_print->setFocus(Qt::OtherFocusReason);
            ensureUpload();
        },
        Qt::QueuedConnection);
}

MultiGridResultScreen::~MultiGridResultScreen() = default;

// A missing wedding provider counts as online.
bool MultiGridResultScreen::isOnline() const { return !(m_wedding && m_wedding->isOfflineMode()); }

// Decides only how the button looks in rebuild(); printStrip() makes its own checks. Online an
// unsynced strip gives false, offline the same strip gives true, and in both cases a print being
// sent or already sent gives false.
bool MultiGridResultScreen::printEnabled() const {
    if (!m_strip) return false;
    return !(!m_strip->synced() && isOnline()) && !m_strip->isSubmittingPrint() &&
           !m_strip->printSent();
}

void MultiGridResultScreen::ensureUpload() {
    if (!m_strip) return;
    if (!isOnline()) {
        // Nothing is sent offline, so the strip is marked as synced at once and does not wait for
        // an upload that will not start.
        m_strip->setSynced(true);
        return;
    }
    // The ids stay with the shots, so this only sends what is missing: the
    // strip after a render that ended before the result, or after a failed
    // strip upload.
    if (!m_strip->synced() && !m_strip->isUploading()) m_strip->uploadAndSubmit();
}

QVariantMap MultiGridResultScreen::printParamsFor(const std::optional<QString>& brand,
                                                  const QString& epsonMediaType) {
    // Compares in lower case and by substring, so a brand that merely contains the word in any
    // spelling of case counts. A missing brand gives the empty map.
    if (brand && brand->toLower().contains(QLatin1String("epson")))
        return QVariantMap{{QStringLiteral("mediaType"), epsonMediaType}};
    return {};
}

QString MultiGridResultScreen::printerLine(const HardwareProvider& printer,
                                           const AppLocalizations* l10n) {
    const QString line = printer.printerLine();
    return line.isEmpty() ? AppLocalizations::pick(l10n, "自动选择打印机", "Auto select printer")
                          : line;
}

// Looks for the step's token anywhere in the status, so text around it does no harm, and the first
// match wins. A status with none of the tokens is shown as it came.
QString MultiGridResultScreen::stageText(const QString& status, const AppLocalizations* l10n) {
    if (status.contains(QLatin1String("step_designing")))
        return AppLocalizations::pick(l10n, "AI 正在设计中...", "AI is Designing...");
    if (status.contains(QLatin1String("step_processing")))
        return AppLocalizations::pick(l10n, "AI生图处理中...", "AI processing...");
    if (status.contains(QLatin1String("step_compositing")))
        return AppLocalizations::pick(l10n, "正在合成相框...", "Compositing frame...");
    return status;
}

// Clamps first and compares after: at five copies a request for six is bounded to five, equals the
// present value and returns without a state change. Callers can therefore pass a count one step
// out of range.
void MultiGridResultScreen::setCopies(int copies) {
    const int bounded = qBound(kMinCopies, copies, kMaxCopies);
    if (bounded == m_copies) return;
    setState(m_copies, bounded);
}

// The tone travels as an int and is cast back here, which keeps the SnackBarTone type out of the
// header. Without an overlay host the message is dropped.
void MultiGridResultScreen::showSnack(const QString& text, int ms, int tone) {
    OverlayHost* host = rootNavigatorKey().currentContext();
    if (host) host->showSnackBar(text, ms, SnackBarTone(tone));
}

bool MultiGridResultScreen::eventFilter(QObject* watched, QEvent* event) {
    // The keypad on the print button runs the print flow, whose guards
    // refuse it once the print was sent; only a tap then goes home.
    if (watched == m_print && event->type() == QEvent::KeyPress &&
        KeyboardNavigation::isActivateKey(static_cast<QKeyEvent*>(event))) {
        printStrip();
        // Returning true ends the event here, so the button does not also turn the key into a
        // click.
        return true;
    }
    return ScreenBase::eventFilter(watched, event);
}

// One button with several answers, tested in this order: after a sent print it is the way home,
// during a submit or an upload it does nothing, otherwise it starts the print flow.
void MultiGridResultScreen::onPrintButton() {
    if (!m_strip) return;
    if (m_strip->printSent()) {
        goHome();
        return;
    }
    if (m_strip->isSubmittingPrint() || m_strip->isUploading()) return;
    // A grey button still answers: the guest hears why, and a failed strip
    // upload is tried again.
    printStrip();
}

// The print flow as a coroutine: refuse what cannot print yet, build the request, let the print
// chain choose a route, then await the cloud task or the local job. State is checked again after
// each await, since the guest may have gone home meanwhile.
QCoro::Task<> MultiGridResultScreen::printStrip() {
    QPointer<MultiGridProvider> strip = m_strip;
    if (!isMounted() || !strip) co_return;
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const bool online = isOnline();
    if ((online && !strip->resultId()) || (online && !strip->synced()) ||
        strip->isSubmittingPrint() || strip->printSent()) {
        // Of the refused cases only the unsynced strip gets a message; a print already running or
        // sent is turned away silently.
        if (online && !strip->synced() && !strip->isSubmittingPrint() && !strip->printSent()) {
            showSnack(AppLocalizations::pick(l10n, "⌛ 正在同步资源，请稍后点击打印...",
                                             "⌛ Syncing resource, please wait..."),
                      4000, int(SnackBarTone::warning));
            // One network hiccup must not cost the guest the print.
            if (!strip->isUploading()) strip->uploadAndSubmit();
        }
        co_return;
    }
    // Tells after an await whether this screen is still there. Members may be touched only after
    // it has been tested, because the screen can be destroyed while the coroutine is suspended.
    const ScreenGuard shown = guard();
    PrintChainRequest request;
    request.logTag = kTag;
    request.flow = PrintFlow::stripPrint;
    request.printer = PrinterSeen::of(m_hardware);
    request.offline = !online;
    // The ids exist for the backend's sake; an offline request carries none and keeps the default
    // way of recording.
    if (online) {
        request.resultId = strip->resultId();
        request.drawId = strip->drawId().value_or(QString());
        request.record = PrintChainRequest::Record::inBackground;
    }
    // The route depends only on what is filled in so far. Image, brand, copies and cut are added
    // further down, for the local route alone.
    const PrintRoute route = PrintChain::routeFor(request);
    if (route == PrintRoute::cloud) {
        auto submit = strip->submitPrintTask(m_copies);
        const bool sent = co_await submit;
        if (!sent || !shown) co_return;
        logInfo(kTag +
                AppLocalizations::pick(
                    l10n, "本地未连接打印机，已退回至云端任务派发模式，任务已提交发往服务器",
                    "本地未连接打印机，已退回至云端任务派发模式，任务已提交发往服务器 (EN)"));
        showSnack(
            AppLocalizations::pick(
                l10n, "🖨️ 打印任务已成功发送！将由网络打印机自动执行",
                "🖨️ Print task sent successfully! The network printer will handle it."),
            2000, int(SnackBarTone::success));
        // A cloud task has no local job to wait for, so the countdown starts as soon as the task
        // was accepted.
        startAutoReturn();
        co_return;
    }
    if (route == PrintRoute::none) {
        showSnack(AppLocalizations::pick(l10n, "❌ 离线模式必须连接本地打印机，否则无法打印",
                                         "❌ Offline mode requires a local printer to print."),
                  4000, int(SnackBarTone::error));
        // No route means nothing was started, so both flags go back to the state in which the
        // guest can try again.
        strip->setSubmittingPrint(false);
        strip->setPrintSent(false);
        co_return;
    }

    strip->setErrorMessage(std::nullopt);
    // Raised before the first await of the local route: the check at the top then turns away a
    // second tap or key while this job is being sent. onHandedOver() or onPrintFailed() takes it
    // down again.
    strip->setSubmittingPrint(true);
    if (!strip->resultBytes() || strip->resultBytes()->isEmpty()) {
        onPrintFailed(
            AppLocalizations::pick(l10n, "大头贴合成图片数据为空", "Empty composited photo data"));
        co_return;
    }
    request.bytes = *strip->resultBytes();
    // The strip is PNG.
    request.bytesSuffix = QStringLiteral(".png");
    request.brand = m_hardware->brand();
    request.copies = m_copies;
    request.clipType = clipCodeOf(strip->selectedTemplate());
    request.params = printParamsFor(request.brand, m_hardware->epsonPrintType());
    // The guest leaves on time: the screen counts home once the strip is with
    // the printer (or waits for the job before it); the print runs on.
    QPointer<MultiGridResultScreen> self(this);
    // The print can outlive the screen, so the callback holds a QPointer, which turns null when
    // the screen is destroyed, and isMounted() covers a screen that has already left.
    request.onHandedOver = [self](bool waiting) {
        if (self && self->isMounted()) self->onHandedOver(waiting);
    };
    const PrintChainOutcome outcome = co_await PrintChain::printHere(std::move(request));
    // With the guest gone there is nobody to tell, and neither the success nor the failure below
    // may touch this screen.
    if (!shown) co_return;
    // The note that the strip prints is stale once the print ended.
    if (OverlayHost* host = rootNavigatorKey().currentContext()) {
        // Fetched again, as the language may have changed during the print. Both wordings of the
        // note are compared with the text on show, so that a different message is left alone.
        const AppLocalizations* now = AppLocalizations::of(this);
        const QString note = host->currentSnackBarText();
        if (note == PrintChain::handedOverText(false, now) ||
            note == PrintChain::handedOverText(true, now))
            host->hideCurrentSnackBar();
    }
    if (outcome.printed()) {
        // On paper while the guest is still here.
        showSnack(AppLocalizations::pick(AppLocalizations::of(this),
                                         "🖨️ 打印任务已成功发送至打印机！",
                                         "🖨️ Print task sent to printer successfully!"),
                  2000, int(SnackBarTone::success));
        co_return;
    }
    // Everything that is not a finished print ends here. The result map goes along for the note on
    // copies.
    onPrintFailed(outcome.message, outcome.result);
}

void MultiGridResultScreen::onHandedOver(bool waiting) {
    if (!isMounted() || !m_strip) return;
    showSnack(PrintChain::handedOverText(waiting, AppLocalizations::of(this)), 2000,
              int(SnackBarTone::neutral));
    // Sent goes up before submitting comes down, so there is no moment at which both are false and
    // printStrip() would let a second print in.
    m_strip->setPrintSent(true);
    m_strip->setSubmittingPrint(false);
    startAutoReturn();
}

// Undoes what the print flow has set so far, wherever it stopped: before the job, with empty image
// data, or after the hand-over, when the countdown may already be running.
void MultiGridResultScreen::onPrintFailed(const QString& message, const QVariantMap& result) {
    if (!isMounted() || !m_strip) return;
    const AppLocalizations* l10n = AppLocalizations::of(this);
    logError(kTag + QStringLiteral("本地异步物理打印发起错误: ") + message);
    // Not on paper: the guest stays and may print again.
    cancelTimer(m_autoReturn);
    // The next countdown begins at three again and not where this one was stopped.
    m_autoReturnSeconds = kReturnSeconds;
    m_strip->setPrintSent(false);
    m_strip->setSubmittingPrint(false);
    showSnack(AppLocalizations::pick(l10n, "❌ 打印发起失败: ", "❌ Print failed to start: ") +
                  WriteFailure::shown(localizedPrinterText(friendlyPrintErrorMessage(message),
                                                           l10n && l10n->isEnglish()),
                                      l10n) +
                  copiesPrintedNote(result, l10n && l10n->isEnglish()),
              5000, int(SnackBarTone::error));
}

// Counts down once a second: the button shows 3, the first tick makes it 2, the second 1, and the
// third finds a value below 2 and goes home, three seconds after the start.
void MultiGridResultScreen::startAutoReturn() {
    if (!isMounted()) return;
    // A timer still running from an earlier call would count along and halve the time.
    cancelTimer(m_autoReturn);
    m_autoReturn = startTimer(1000, true, [this] {
        if (!isMounted()) return;
        if (m_autoReturnSeconds < 2) {
            cancelTimer(m_autoReturn);
            goHome();
            return;
        }
        setState(m_autoReturnSeconds, m_autoReturnSeconds - 1);
    });
    requestRebuild();
}

void MultiGridResultScreen::goHome() {
    if (!isMounted() || m_leaving) return;
    // Button, back key, countdown, idle timeout and mayPop() can all arrive here, even shortly
    // after one another. The latch lets only the first one reset the strip and change the route.
    m_leaving = true;
    cancelTimer(m_autoReturn);
    if (m_strip) m_strip->reset();
    if (AppRouter* router = appRouter()) router->go(QStringLiteral("/home"));
}

void MultiGridResultScreen::onIdleTimeout() {
    logInfo(kTag + QStringLiteral("180 秒无操作，返回首页"));
    goHome();
}

// Refuses every pop and goes home instead. The trip is queued so that the route does not change
// while the router is still asking.
bool MultiGridResultScreen::mayPop() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMounted()) goHome();
        },
        Qt::QueuedConnection);
    return false;
}

QString MultiGridResultScreen::printButtonText() const { return m_print->text(); }
// The label holds the shortened text; the full line is kept in its tooltip.
QString MultiGridResultScreen::printerText() const { return m_printerText->toolTip(); }
QString MultiGridResultScreen::qrCaption() const { return m_qrCaption->text(); }

// Brings every widget in line with the present state and changes nothing in the providers, so it
// can run any number of times.
void MultiGridResultScreen::rebuild() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    auto text = [l10n](const char* zh, const char* en) {
        return AppLocalizations::pick(l10n, zh, en);
    };
    const MultiGridProvider* s = m_strip;
    const QByteArray strip = s && s->resultBytes() ? *s->resultBytes() : QByteArray();
    m_backdrop->setComposite(strip);
    m_strip_view->setComposite(strip);
    m_strip_view->setVisible(!strip.isEmpty());
    m_noResult->setText(text("暂无生成结果", "No generated result"));
    m_noResult->setVisible(strip.isEmpty());

    m_title->setText(text("您的照片已准备就绪", "Your Photo is Ready"));
    m_subtitle->setText(text("扫描下方二维码即可保存或打印您的照片",
                             "Scan the QR code below to save or print your photo"));

    const bool online = isOnline();
    const int screenHeight = window() ? window()->height() : height();
    // The QR square takes 22 percent of the window height within 140 to 200: a window 1080 high
    // gives 237 and so 200, one of 768 gives 168, one of 600 gives 132 and so 140.
    const int side = qBound(140, int(screenHeight * 0.22), 200);
    const std::optional<QString> url = s ? s->qrCodeUrl() : std::nullopt;
    const bool uploading = s && s->isUploading();
    // Offline wins over everything, and a code that is already known wins over a running upload,
    // so the guest can scan while the rest is still being sent. The caption then says that it is
    // syncing.
    StripQrPanel::Mode mode = StripQrPanel::Mode::idle;
    if (!online)
        mode = StripQrPanel::Mode::offline;
    else if (url && !url->isEmpty())
        mode = StripQrPanel::Mode::code;
    else if (uploading)
        mode = StripQrPanel::Mode::uploading;
    // Code mode is chosen only for a url that is present and not empty, which makes the
    // dereference valid.
    if (mode == StripQrPanel::Mode::code)
        debugPrint(QStringLiteral("[ResultScreen] Rendering QR Code: ") + *url);
    const QString stage =
        s && s->uploadStatusText() ? stageText(*s->uploadStatusText(), l10n) : QString();
    m_qr->set(
        mode, url, stage,
        text("离线模式暂不支持\n扫码分享", "QR code sharing is not supported\nin offline mode"),
        side);
    m_qrCaption->setVisible(online);
    m_qrCaption->setText(uploading && url ? text("正在同步资源...", "Syncing resources...")
                                          : text("扫码保存", "Scan to save"));

    m_printerLabel->setText(text("打印机已准备就绪", "Printer is ready"));
    const bool connected = m_hardware && m_hardware->isConnected();
    m_printerDot->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 5px;")
            .arg((connected ? KioskStyle::kGreen : KioskStyle::kAmber).name()));
    const QString line =
        m_hardware ? printerLine(*m_hardware, l10n) : text("自动选择打印机", "Auto select printer");
    m_printerText->setToolTip(line);
    m_printerText->setText(m_printerText->fontMetrics().elidedText(line, Qt::ElideRight, 220));

    m_copiesLabel->setText(text("打印份数", "Copies"));
    m_copiesValue->setText(QString::number(m_copies));
    m_minus->setEnabled(m_copies > kMinCopies);
    m_plus->setEnabled(m_copies < kMaxCopies);

    // The order matters: sent is tested before submitting, because onHandedOver() raises the first
    // while the second is still up.
    if (s && s->printSent()) {
        m_print->setLook(PrintMainButton::Look::printed,
                         QStringLiteral("返回主页 (") + QString::number(m_autoReturnSeconds) +
                             QStringLiteral("s)"),
                         true);
    } else if (s && s->isSubmittingPrint()) {
        m_print->setLook(PrintMainButton::Look::sending, text("正在发送任务...", "Sending Task..."),
                         false);
    } else if (!uploading) {
        // No upload is running here. An online strip that is still unsynced, as after a failed
        // upload, shows a grey button, and a tap on it tries the upload again.
        m_print->setLook(PrintMainButton::Look::print, text("打印照片", "Print Photo"),
                         printEnabled());
    } else {
        m_print->setLook(PrintMainButton::Look::sending,
                         text("等待资源确认...", "Waiting for resource confirmation..."), false);
    }
    m_home->setText(text("返回首页", "BACK TO HOME"));

    // Home resets the strip session, which drops a running upload: the
    // guest's download would lack the strip. A print being sent waits for
    // its answer, and one handed over counts home on its own.
    m_idle->setHeld(s && (uploading || s->isSubmittingPrint() || s->printSent()));
}

void MultiGridResultScreen::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    // Backdrop and wrapper are in no layout and have to follow the screen by hand; lower() keeps
    // the backdrop behind the content. The rebuild is needed because the QR square depends on the
    // window height.
    m_backdrop->setGeometry(rect());
    m_wrapper->setGeometry(rect());
    m_backdrop->lower();
    requestRebuild();
}
