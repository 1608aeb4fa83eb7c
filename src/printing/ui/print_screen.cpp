/*
 * Runs the last step of a guest session: it uploads the photo, has the AI picture generated, shows
 * the result with a download code and prints it, then returns home. retry(), submitPrint() and
 * goHome() are coroutines that write their progress into m_state, while the photo, the composite
 * and any error stay in the WeddingProvider. rebuild() derives the whole view from those two and
 * from the HardwareProvider, so a handler changes state and leaves the widgets alone. A print
 * reports in two stages, handed over and then ended, and the first already starts the countdown
 * home. After each wait a coroutine checks its ScreenGuard before it touches the screen again.
 */
#include "printing/ui/print_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/app_paths.h"
#include "app/idle_timeout_wrapper.h"
#include "app/json_text.h"
#include "app/kiosk_button.h"
#include "app/log_service.h"
#include "app/write_failure.h"
#include "app/overlay_host.h"
#include "app/ui/kiosk_style.h"
#include "app/ui/print_controls.h"
#include "app/ui/result_backdrop.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "imaging/backdrop_blur.h"
#include "printing/hardware_provider.h"
#include "printing/printer_messages.h"
#include "printing/ui/print_icon.h"
#include "session/generation_result.h"
#include "session/wedding_provider.h"

namespace {

const QString kTag = QStringLiteral("[PrintScreen] ");

// Looks the language up at the moment of the call, so a text chosen after a wait follows the
// language in use by then.
QString pick(const QObject* context, const char* zh, const char* en) {
    return AppLocalizations::pick(AppLocalizations::of(context), zh, en);
}

// Without localizations this answers false, so printer messages then come out in Chinese or as
// they are.
bool english(const QObject* context) {
    const AppLocalizations* l10n = AppLocalizations::of(context);
    return l10n && l10n->isEnglish();
}

// Case is ignored, so an address in capitals counts too. An empty string or a plain file path does
// not.
bool isWebAddress(const QString& text) {
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

QLabel* makeLabel(QWidget* parent, double px, int weight, const QColor& colour) {
    auto* label = new QLabel(parent);
    // Plain text keeps QLabel from guessing at rich text: an error or printer name holding "<b>"
    // is shown as written instead of being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(KioskStyle::font(px, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

}  // namespace

PrintScreen::PrintScreen(QWidget* parent) : ScreenBase(parent) {
    setObjectName(QStringLiteral("PrintScreen"));
    // Without a context both providers stay null. The other methods test them before use, so the
    // screen then shows its ready page with printing disabled.
    if (AppContext* context = AppContext::of(this)) {
        m_wedding = context->weddingProvider();
        m_hardware = context->hardwareProvider();
    }

    m_backdrop = new PrintBackdrop(&blurredBackdrop, this);
    m_content = new QWidget;
    UsbKeyShortcutWrapper::Options keys;
    // The confirm key goes straight to submitPrint() and not through the main button's handler, so
    // submitPrint() has to repeat the checks on its own. After a print it does nothing, where the
    // button would go home.
    keys.onConfirm = [this] { submitPrint(); };
    keys.onBackPressed = [this] { goHome(); };
    m_idle = new IdleTimeoutWrapper(m_content, IdleTimeoutWrapper::kGuestIdleMs,
                                    [this] { onIdleTimeout(); });
    m_wrapper = new UsbKeyShortcutWrapper(m_idle, keys, this);

    auto* row = new QHBoxLayout(m_content);
    row->setContentsMargins(40, 40, 40, 40);
    row->setSpacing(32);
    auto* area = new QWidget(m_content);
    m_sidePanel = new QWidget(m_content);
    // The 2:1 split holds until the panel reaches this cap. At 1920 wide, 80 of margins and 32 of
    // spacing leave 1808; a third would be about 602, so the panel stops at 400 and the result
    // area takes 1408.
    m_sidePanel->setMaximumWidth(400);
    row->addWidget(area, 2);
    row->addWidget(m_sidePanel, 1);
    buildResultArea(area);
    buildSidePanel(m_sidePanel);
    // Both build methods must have run by here: the default focus and the tab order below need the
    // buttons they create.
    m_wrapper->setDefaultFocus(m_mainButton);

    // Focus runs through the result area first, then down the side panel.
    setTabOrder(m_retryButton, m_minus);
    // setTabOrder() places its second widget right after its first, so the pairs must follow one
    // another in chain order, or a later call would undo an earlier one.
    setTabOrder(m_minus, m_plus);
    setTabOrder(m_plus, m_mainButton);
    setTabOrder(m_mainButton, m_homeButton);

    // The provider's changes redraw the screen by themselves. That is how generation steps, the
    // finished composite and errors appear while retry() is still waiting.
    if (m_wedding)
        own(connect(m_wedding, &WeddingProvider::changed, this, [this] { requestRebuild(); }));
    if (m_hardware)
        own(connect(m_hardware, &HardwareProvider::changed, this, [this] { requestRebuild(); }));
    // The labels and buttons were created without text, so this first pass runs directly and fills
    // them before the screen is shown.
    rebuild();

    // After the first frame: the print button takes the focus and the
    // session's generation runs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Qt drops the queued call if the screen has been destroyed; this test covers a screen
            // that still exists but has already been left.
            if (!isMounted()) return;
            m_mainButton->setFocus(Qt::OtherFocusReason);
            // The first run and the retry button share one path. If a composite already exists,
            // retry() ends early and the screen just shows it.
            retry();
        },
        Qt::QueuedConnection);
}

PrintScreen::~PrintScreen() = default;

// Forgets the timer, so no later call here works on a pointer from before the release.
void PrintScreen::onRelease() { m_countdownTimer = nullptr; }

void PrintScreen::buildResultArea(QWidget* area) {
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    // The order in which pages are added is a contract: 0 busy, 1 composite, 2 error, 3 ready.
    // rebuild(), resultText() and resultPage() use these bare numbers, so a new page belongs at
    // the end, or all three must change.
    m_pages = new QStackedWidget(area);
    layout->addWidget(m_pages);

    auto* busy = new QWidget;
    auto* busyLayout = new QVBoxLayout(busy);
    busyLayout->addStretch();
    m_busySpinner = new PrintSpinner(64, KioskStyle::kCyan, busy);
    busyLayout->addWidget(m_busySpinner, 0, Qt::AlignHCenter);
    busyLayout->addSpacing(24);
    m_busyText = makeLabel(busy, 24, QFont::Medium, Qt::white);
    m_busyText->setAlignment(Qt::AlignCenter);
    m_busyText->setWordWrap(true);
    busyLayout->addWidget(m_busyText);
    busyLayout->addStretch();
    m_pages->addWidget(busy);

    // The pages are made without a parent; QStackedWidget takes ownership of each in addWidget().
    m_composite = new CompositeView(&dropShadow);
    m_pages->addWidget(m_composite);

    auto* error = new QWidget;
    auto* errorLayout = new QVBoxLayout(error);
    errorLayout->addStretch();
    errorLayout->addWidget(
        new PrintIcon(KioskStyle::Glyph::error, 72, KioskStyle::kRed, false, error), 0,
        Qt::AlignHCenter);
    errorLayout->addSpacing(16);
    m_errorText = makeLabel(error, 20, QFont::Normal, Qt::white);
    m_errorText->setAlignment(Qt::AlignCenter);
    m_errorText->setWordWrap(true);
    errorLayout->addWidget(m_errorText);
    errorLayout->addSpacing(24);
    m_retryButton = new KioskButton(QString(), KioskButton::Style::filled, error);
    m_retryButton->setObjectName(QStringLiteral("print_retry"));
    m_retryButton->setIconGlyph(KioskStyle::Glyph::refresh);
    connect(m_retryButton, &QAbstractButton::clicked, this, [this] { retry(); });
    errorLayout->addWidget(m_retryButton, 0, Qt::AlignHCenter);
    errorLayout->addStretch();
    m_pages->addWidget(error);

    auto* ready = new QWidget;
    auto* readyLayout = new QVBoxLayout(ready);
    m_readyText = makeLabel(ready, 28, QFont::Light, QColor(255, 255, 255, 200));
    m_readyText->setAlignment(Qt::AlignCenter);
    readyLayout->addWidget(m_readyText);
    m_pages->addWidget(ready);
}

void PrintScreen::buildSidePanel(QWidget* panel) {
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    // This stretch and the one at the end share the spare height, which keeps the block centred
    // vertically.
    layout->addStretch();
    m_title = makeLabel(panel, 30, QFont::Bold, Qt::white);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);
    m_subtitle = makeLabel(panel, 16, QFont::Normal, QColor(255, 255, 255, 170));
    m_subtitle->setWordWrap(true);
    layout->addWidget(m_subtitle);
    layout->addSpacing(12);

    // Code and caption sit in one widget so that rebuild() can hide both with a single call when
    // offline.
    m_qrBlock = new QWidget(panel);
    auto* qr = new QVBoxLayout(m_qrBlock);
    qr->setContentsMargins(0, 0, 0, 0);
    qr->setSpacing(8);
    m_qr = new QrCodeCard(m_qrBlock);
    // A note must not hide the code the guest is scanning.
    OverlayHost::keepClearOfSnackBars(m_qr);
    qr->addWidget(m_qr, 0, Qt::AlignHCenter);
    m_qrCaption = makeLabel(m_qrBlock, 13, QFont::Bold, QColor(255, 255, 255, 170));
    m_qrCaption->setAlignment(Qt::AlignCenter);
    qr->addWidget(m_qrCaption);
    layout->addWidget(m_qrBlock);
    layout->addSpacing(12);

    m_printerLabel = makeLabel(panel, 12, QFont::Bold, QColor(255, 255, 255, 140));
    layout->addWidget(m_printerLabel);
    auto* printerRow = new QHBoxLayout;
    printerRow->setSpacing(8);
    m_printerDot = new QLabel(panel);
    m_printerDot->setFixedSize(10, 10);
    printerRow->addWidget(m_printerDot);
    m_printerText = makeLabel(panel, 15, QFont::Medium, Qt::white);
    // An explicit minimum replaces the label's own minimum hint, which for unwrapped text is the
    // full text width. Without it a long printer name would push the panel wider instead of being
    // cut by rebuild().
    m_printerText->setMinimumWidth(50);
    printerRow->addWidget(m_printerText, 1);
    layout->addLayout(printerRow);
    layout->addSpacing(8);

    auto* copiesRow = new QHBoxLayout;
    m_copiesLabel = makeLabel(panel, 16, QFont::Medium, Qt::white);
    copiesRow->addWidget(m_copiesLabel, 1);
    m_minus = new PrintRoundButton(KioskStyle::Glyph::remove, panel);
    m_minus->setObjectName(QStringLiteral("print_copies_minus"));
    m_plus = new PrintRoundButton(KioskStyle::Glyph::add, panel);
    m_plus->setObjectName(QStringLiteral("print_copies_plus"));
    m_copiesValue = makeLabel(panel, 24, QFont::Bold, Qt::white);
    m_copiesValue->setAlignment(Qt::AlignCenter);
    // A fixed minimum keeps the two round buttons from shifting as the number changes width.
    m_copiesValue->setMinimumWidth(48);
    copiesRow->addWidget(m_minus);
    copiesRow->addWidget(m_copiesValue);
    copiesRow->addWidget(m_plus);
    connect(m_minus, &QAbstractButton::clicked, this, [this] { setCopies(m_state.copies - 1); });
    connect(m_plus, &QAbstractButton::clicked, this, [this] { setCopies(m_state.copies + 1); });
    layout->addLayout(copiesRow);
    layout->addSpacing(12);

    m_mainButton = new PrintMainButton(panel);
    m_mainButton->setObjectName(QStringLiteral("print_main_button"));
    connect(m_mainButton, &QAbstractButton::clicked, this, [this] { onMainButton(); });
    layout->addWidget(m_mainButton);
    m_homeButton = new KioskButton(QString(), KioskButton::Style::outlined, panel);
    m_homeButton->setObjectName(QStringLiteral("print_back_home"));
    m_homeButton->setIconGlyph(KioskStyle::Glyph::refresh);
    connect(m_homeButton, &QAbstractButton::clicked, this, [this] { goHome(); });
    layout->addWidget(m_homeButton);
    layout->addStretch();
}

void PrintScreen::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    // No layout manages these two children, so they get their size here. The backdrop is then
    // lowered again to stay behind the content and not cover the buttons.
    m_backdrop->setGeometry(rect());
    m_wrapper->setGeometry(rect());
    m_backdrop->lower();
    // The code's side length and the cut of the printer line depend on the size, so both have to
    // be worked out anew.
    requestRebuild();
}

// ---- state ----------------------------------------------------------------------------------

void PrintScreen::setCopies(int copies) {
    const int bounded = qBound(kMinCopies, copies, kMaxCopies);
    // At either limit a further press gives the same bounded value and ends here, without a
    // redraw.
    if (bounded == m_state.copies) return;
    setState(m_state.copies, bounded);
}

// Used both to draw the button and to judge a click, so a click that lands between a state change
// and the next redraw is still refused. An absent composite and an empty one both count as nothing
// to print.
bool PrintScreen::printActionEnabled() const {
    if (!m_wedding) return false;
    const bool mergeOk = m_wedding->isMergeDone() || m_wedding->isOfflineMode();
    const bool composite = m_wedding->stitchedBytes() && !m_wedding->stitchedBytes()->isEmpty();
    return !m_wedding->isGenerating() && mergeOk && composite && !m_state.isSending &&
           !m_state.isPrinted;
}

// One button has two roles: after a print it leads home, before that it prints. The printed state
// is tested first because printing is disabled by then.
void PrintScreen::onMainButton() {
    if (m_state.isPrinted) {
        goHome();
    } else if (printActionEnabled()) {
        submitPrint();
    }
}

void PrintScreen::showSnack(const QString& text, int ms, bool success, bool failure) {
    OverlayHost* host = rootNavigatorKey().currentContext();
    // Without an overlay host the note is dropped; callers have set their state independently of
    // it. If both flags were given, success would win over failure.
    if (!host) return;
    const SnackBarTone tone =
        success ? SnackBarTone::success : (failure ? SnackBarTone::error : SnackBarTone::neutral);
    host->showSnackBar(text, ms, tone);
}

bool PrintScreen::mayPop() {
    // Never from inside the router's question: leave right after it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMounted()) goHome();
        },
        Qt::QueuedConnection);
    // The router is refused its pop because goHome() navigates itself, after it has cancelled a
    // running generation and cleared the session. A plain pop would skip both.
    return false;
}

// ---- generation -----------------------------------------------------------------------------

QCoro::Task<> PrintScreen::retry() {
    if (!isMounted()) co_return;
    // A new run starts from a clean state, so a count of copies or a printed mark from before does
    // not carry over. The fields are set directly and one rebuild request covers them all.
    m_state.copies = 1;
    m_state.isSending = false;
    m_state.isPrinted = false;
    m_state.isBusy = true;
    m_state.status = PrintScreenState::Status::initializing;
    requestRebuild();
    QPointer<WeddingProvider> wedding = m_wedding;
    const ScreenGuard shown = guard();
    if (!wedding) co_return;
    // Without a captured photo there is nothing to upload or generate, so the guest is sent back
    // to the start.
    if (!wedding->photoBytes()) {
        m_state.isBusy = false;
        if (AppRouter* router = appRouter()) router->go(QStringLiteral("/home"));
        co_return;
    }
    // A composite that is already there is not generated again, and offline there is no backend to
    // ask. Either way the busy page just gives way to what the provider holds.
    if ((wedding->stitchedBytes() && !wedding->stitchedBytes()->isEmpty()) ||
        wedding->isOfflineMode()) {
        setState(m_state.isBusy, false);
        co_return;
    }
    setState(m_state.status, PrintScreenState::Status::uploading);
    // The upload id stays with the provider, so a retry after a failed generation skips the upload
    // and goes straight to generating.
    if (!wedding->uploadImageId()) {
        auto upload = wedding->uploadCapturedPhoto();
        const bool uploaded = co_await upload;
        if (!shown) co_return;
        // The provider is held by QPointer and may have gone during the wait, hence the second
        // test. After a failed upload the busy page ends, and rebuild() shows the provider's error
        // message if it has one.
        if (!uploaded || !wedding) {
            setState(m_state.isBusy, false);
            co_return;
        }
    }
    setState(m_state.status, PrintScreenState::Status::creating);
    auto generation = wedding->generateAiPhoto();
    co_await generation;
    if (!shown) co_return;
    // The outcome is not examined here: rebuild() picks the composite or the error page from what
    // the provider now holds.
    setState(m_state.isBusy, false);
}

// ---- printing -------------------------------------------------------------------------------

QCoro::Task<> PrintScreen::submitPrint() {
    QPointer<WeddingProvider> wedding = m_wedding;
    if (!isMounted() || !wedding) co_return;
    const bool offline = wedding->isOfflineMode();
    const bool mergeDone = wedding->isMergeDone();
    const QString resultId = wedding->resultId().value_or(QString());
    // An empty result id stops an online print, because the backend steps need it, but not an
    // offline one.
    if (!mergeDone || m_state.isSending || m_state.isPrinted || wedding->isGenerating() ||
        (!offline && resultId.isEmpty())) {
        // The waiting note is for a press that came before the merge was done with nothing else
        // going on. While generating, sending or already printed, the screen itself shows the
        // reason and the press is ignored silently.
        if (!mergeDone && !m_state.isBusy && !m_state.isSending && !m_state.isPrinted &&
            !wedding->isGenerating()) {
            showSnack(pick(this, "⌛ 正在同步资源，请稍后点击打印...",
                           "⌛ Syncing resource, please wait..."),
                      kFailureSnackMs, false, false);
        }
        co_return;
    }
    // Set before the first wait. A coroutine runs in one go up to there, so a second press of the
    // key or button already finds isSending and is turned away.
    setState(m_state.isSending, true);
    const ScreenGuard shown = guard();

    LocalPrintJob job;
    const QList<Json>& recent = wedding->recentResults();
    // The first recent result is taken as the one to print; with an empty list the record stays an
    // empty Json.
    job.record = recent.isEmpty() ? Json() : recent.first();
    job.resultId = resultId;
    job.drawId = wedding->drawId().value_or(QString());
    job.offline = offline;
    job.brand = m_hardware ? m_hardware->brand() : std::nullopt;
    job.copies = m_state.copies;
    const std::optional<Json> style = wedding->selectedStyle();
    // The pointer leads into the local copy of the style, which outlives this line. Without a
    // style or without the key, clipType keeps its default.
    if (const Json* clip = style ? presentValue(*style, "clipType") : nullptr) job.clipType = *clip;
    PrintChainRequest request = requestFor(job);
    request.printer = PrinterSeen::of(m_hardware);
    request.english = english(this);
    // The guest leaves on time: the screen counts home once the job is
    // with the printer (or waits for the one before it); the print runs on.
    QPointer<PrintScreen> self(this);
    // The callback holds a QPointer because the print may run on after the guest has left; a late
    // call then finds null or an unmounted screen and does nothing.
    request.onHandedOver = [self](bool waiting) {
        if (self && self->isMounted()) self->onHandedOver(waiting);
    };
    const PrintChainOutcome outcome = co_await PrintChain::print(std::move(request));
    // If the screen has gone, the outcome is dropped here, since there is nobody left to show it
    // to.
    if (!shown) co_return;
    onPrintEnded(outcome);
}

// Translates the job into a request from the job alone. The printer, the language and the
// handed-over callback are left for the caller to add.
PrintChainRequest PrintScreen::requestFor(const LocalPrintJob& job) {
    const GenerationResult record = GenerationResult::fromJson(job.record);
    PrintChainRequest request;
    request.logTag = kTag;
    request.flow = PrintFlow::guestPrint;
    // The record's bytes and its address are both passed on when present. An empty address ends up
    // in localPath as an empty string.
    if (record.stitchedBytes) request.bytes = *record.stitchedBytes;
    const QString url = record.imageUrl.value_or(QString());
    // Anything but a web address is a local result's composite file.
    (isWebAddress(url) ? request.address : request.localPath) = url;
    // The id becomes part of a file name, so it is sanitized first. An id of r7, unchanged by
    // that, gives the prefix download_print_r7_.
    request.downloadPrefix = QStringLiteral("download_print_") +
                             AppPaths::sanitizeFileName(job.resultId, QStringLiteral("result")) +
                             QLatin1Char('_');
    request.brand = job.brand;
    request.copies = job.copies;
    request.clipType = job.clipType;
    request.offline = job.offline;
    // Offline nothing is marked, submitted or reported.
    if (!job.offline) {
        request.resultId = job.resultId;
        request.drawId = job.drawId;
        request.record = PrintChainRequest::Record::inBackground;
    }
    return request;
}

void PrintScreen::onHandedOver(bool waiting) {
    if (!isMounted()) return;
    // Sending ends before printed begins, so the two states are not left set together. The note is
    // neutral in tone because the paper is not out yet.
    setState(m_state.isSending, false);
    onPrintSent(PrintChain::handedOverText(waiting, AppLocalizations::of(this)),
                SnackBarTone::neutral);
}

void PrintScreen::onPrintEnded(const PrintChainOutcome& outcome) {
    if (!isMounted()) return;
    // Usually cleared at the handover already, but a print that ended before it, for example for
    // want of an image, would otherwise leave the button on "sending".
    setState(m_state.isSending, false);
    // The note that the photo prints is stale once the print ended.
    if (OverlayHost* host = rootNavigatorKey().currentContext()) {
        const AppLocalizations* l10n = AppLocalizations::of(this);
        // The text is compared so that an unrelated note stays up. Both wordings are tried because
        // it is not remembered here which one was shown.
        const QString shown = host->currentSnackBarText();
        if (shown == PrintChain::handedOverText(false, l10n) ||
            shown == PrintChain::handedOverText(true, l10n))
            host->hideCurrentSnackBar();
    }
    if (outcome.queued()) {
        // In the backend's queue: another booth's printer prints it.
        onPrintSent(
            pick(this, "🖨️ 打印任务已成功发送！将由网络打印机自动执行",
                 "🖨️ Print task sent successfully! The network printer will handle it."),
            SnackBarTone::success);
        return;
    }
    if (outcome.printed()) {
        // On paper while the guest is still here.
        showSnack(pick(this, "🖨️ 打印任务已成功发送至打印机！",
                       "🖨️ Print task sent to printer successfully!"),
                  kSuccessSnackMs, true, false);
        return;
    }
    // The reason depends on the route: the backend's own message or a stock text for the cloud, a
    // fixed text when there was no image, and otherwise the printer's message made readable,
    // followed by a note on copies that did come out.
    QString reason;
    if (outcome.route == PrintRoute::cloud) {
        reason = outcome.message.isEmpty() ? pick(this, "API 提交失败", "API submission failed")
                                           : outcome.message;
    } else if (outcome.kind == PrintChainOutcome::Kind::noImage) {
        reason = pick(this, "没有可打印的图片", "No image to print");
    } else {
        reason = WriteFailure::shown(localizedPrinterText(friendlyPrintErrorMessage(outcome.message),
                                                          english(this)),
                                     AppLocalizations::of(this)) +
                 copiesPrintedNote(outcome.result, english(this));
    }
    // Not printed: the guest may try again.
    cancelTimer(m_countdownTimer);
    // The count goes back to full so that the next successful print does not start from the
    // seconds left over. Clearing isPrinted brings the print button back and lets the idle timeout
    // run again.
    m_state.returnCountdown = kReturnSeconds;
    setState(m_state.isPrinted, false);
    showSnack(pick(this, "打印失败: ", "Print failed: ") + reason, kFailureSnackMs, false, true);
}

void PrintScreen::onPrintSent(const QString& text, SnackBarTone tone) {
    if (!isMounted()) return;
    setState(m_state.isPrinted, true);
    if (OverlayHost* host = rootNavigatorKey().currentContext())
        host->showSnackBar(text, kSuccessSnackMs, tone);
    // This can run twice for one job, at the handover and again when the job was queued. The old
    // timer is stopped first so that two do not count at once, and the count goes on from where it
    // was.
    cancelTimer(m_countdownTimer);
    m_countdownTimer = startTimer(1000, true, [this] {
        if (!isMounted()) return;
        // From 3, the first two ticks show 2 and 1 and the third goes home, so the wait lasts as
        // many seconds as the count and 0 is not displayed.
        if (m_state.returnCountdown <= 1) {
            cancelTimer(m_countdownTimer);
            goHome();
            return;
        }
        setState(m_state.returnCountdown, m_state.returnCountdown - 1);
    });
}

QCoro::Task<> PrintScreen::goHome() {
    // The buttons, the back key, the countdown, the idle timeout and mayPop() can all lead here,
    // even during the wait below. The flag lets the first call through and turns the others away.
    if (!isMounted() || m_leaving) co_return;
    m_leaving = true;
    QPointer<WeddingProvider> wedding = m_wedding;
    const ScreenGuard shown = guard();
    if (m_state.isBusy && wedding) {
        debugPrint(QStringLiteral(
            "[UI] Start New Session clicked during generation. Triggering cancel..."));
        // The running generation is cancelled before the session is reset, so that the reset does
        // not happen underneath it.
        auto cancel = wedding->cancelGeneration();
        co_await cancel;
    }
    if (wedding) {
        wedding->resetSession();
        wedding->clearPhotos();
    }
    // This test comes after the reset on purpose: the guest's photos are cleared even if the
    // screen went away during the cancel, and just the navigation is skipped.
    if (!shown) co_return;
    if (AppRouter* router = appRouter()) router->go(QStringLiteral("/home"));
}

void PrintScreen::onIdleTimeout() {
    logInfo(kTag + QStringLiteral("180 秒无操作，返回首页"));
    goHome();
}

// ---- view -----------------------------------------------------------------------------------

QString PrintScreen::printerLine(const HardwareProvider& printer) {
    const QString line = printer.printerLine();
    return line.isEmpty() ? QStringLiteral("Auto Selection") : line;
}

// The screen's own stage, shown while busy until the provider names a generation step; from then
// on the step takes its place.
QString PrintScreen::statusText(const AppLocalizations* l10n) const {
    switch (m_state.status) {
        case PrintScreenState::Status::initializing:
            return AppLocalizations::pick(l10n, "初始化中...", "Initializing...");
        case PrintScreenState::Status::uploading:
            return AppLocalizations::pick(l10n, "上传照片中...", "Uploading Photo...");
        case PrintScreenState::Status::creating:
            return AppLocalizations::pick(l10n, "正在生成中...", "Creating Magic...");
        case PrintScreenState::Status::none:
            break;
    }
    return {};
}

void PrintScreen::rebuild() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    auto text = [l10n](const char* zh, const char* en) {
        return AppLocalizations::pick(l10n, zh, en);
    };
    const WeddingProvider* w = m_wedding;
    // A missing composite and an empty one become the same empty array, so one isEmpty() test
    // serves below. Copying a QByteArray shares its data, so this is cheap on each redraw.
    const QByteArray composite = w && w->stitchedBytes() ? *w->stitchedBytes() : QByteArray();
    const bool offline = w && w->isOfflineMode();

    m_backdrop->setComposite(composite);

    // Result area.
    if (m_state.isBusy) {
        // The pages have a fixed priority: busy, then composite, then error, then ready. A retry
        // therefore hides the old error at once, and an error does not cover a composite that
        // exists.
        const std::optional<QString> step = w ? w->generationStep() : std::nullopt;
        QString shown;
        if (!step) {
            shown = statusText(l10n);
        } else if (*step == QLatin1String("step_designing")) {
            shown = text("AI 正在设计中...", "AI is Designing...");
        } else if (*step == QLatin1String("step_processing")) {
            shown = text("AI生图处理中...", "AI processing...");
        } else if (*step == QLatin1String("step_compositing")) {
            shown = text("正在合成相框...", "Compositing frame...");
        } else {
            // An unknown step is shown as the provider wrote it, so a new one needs a translation
            // added above.
            shown = *step;
        }
        m_busyText->setText(shown);
        m_pages->setCurrentIndex(0);
    } else if (!composite.isEmpty()) {
        m_composite->setComposite(composite);
        m_pages->setCurrentIndex(1);
    } else if (w && w->errorMessage() && !w->errorMessage()->isEmpty()) {
        m_errorText->setText(*w->errorMessage());
        m_retryButton->setText(text("重试", "Try Again"));
        m_pages->setCurrentIndex(2);
    } else {
        m_readyText->setText(text("准备就绪", "Ready to create"));
        m_pages->setCurrentIndex(3);
    }

    // Side panel.
    m_title->setText(m_state.isBusy ? text("正在生成中...", "Creating Magic...")
                                    : text("您的照片已准备就绪", "Your Photo is Ready"));
    m_subtitle->setText(text("扫码下载电子照或打印留念", "Scan the code or print your memory"));
    m_subtitle->setVisible(!m_state.isBusy);

    m_qrBlock->setVisible(!offline);
    const int screenHeight = window() ? window()->height() : height();
    // A quarter of the window's height, kept between 160 and 220: a height of 600 gives 150 and so
    // 160, 800 gives 200, and 1080 gives 270 and so 220.
    m_qr->setSide(qBound(160, screenHeight / 4, 220));
    m_qr->setUrl(w ? w->qrcodeUrl() : std::nullopt);
    m_qrCaption->setText(text("扫码下载电子照", "SCAN TO DOWNLOAD"));

    m_printerLabel->setText(text("打印机状态", "PRINTER READY"));
    const bool connected = m_hardware && m_hardware->isConnected();
    // The radius is half of the dot's fixed size of 10, which makes it round; changing one means
    // changing the other.
    m_printerDot->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 5px;")
            .arg((connected ? KioskStyle::kGreen : KioskStyle::kAmber).name()));
    const QString line = m_hardware ? printerLine(*m_hardware) : QStringLiteral("Auto Selection");
    // The lower bound of 80 matters before the first layout, when the panel has no real width yet.
    // A panel of 400 leaves 376 for the text.
    m_printerText->setText(m_printerText->fontMetrics().elidedText(
        line, Qt::ElideRight, qMax(80, m_sidePanel->width() - 24)));
    // The tooltip keeps the full line that the label may show cut short; printerText() reads it
    // from here.
    m_printerText->setToolTip(line);

    m_copiesLabel->setText(text("打印份数", "Copies"));
    m_copiesValue->setText(QString::number(m_state.copies));
    m_minus->setEnabled(m_state.copies > kMinCopies);
    m_plus->setEnabled(m_state.copies < kMaxCopies);

    if (m_state.isPrinted) {
        m_mainButton->setLook(PrintMainButton::Look::printed,
                              text("返回主页 (", "Return Home (") +
                                  QString::number(m_state.returnCountdown) + QStringLiteral("s)"),
                              true);
    } else if (m_state.isSending) {
        m_mainButton->setLook(PrintMainButton::Look::sending,
                              text("正在发送任务...", "Sending Task..."), false);
    } else {
        m_mainButton->setLook(PrintMainButton::Look::print, text("打印照片", "Print Photo"),
                              printActionEnabled());
    }
    m_homeButton->setText(text("返回首页", "BACK TO HOME"));

    // A print being sent is the guest's, who waits for its answer; a print
    // handed over counts home on its own. A failed one lets the count run.
    m_idle->setHeld(m_state.isSending || m_state.isPrinted);
}

// The composite page has no text, so it gives an empty string like an unknown index.
QString PrintScreen::resultText() const {
    switch (m_pages->currentIndex()) {
        case 0:
            return m_busyText->text();
        case 2:
            return m_errorText->text();
        case 3:
            return m_readyText->text();
        default:
            return {};
    }
}

QString PrintScreen::resultPage() const {
    // The names stand in the order of the page indexes.
    static const char* names[] = {"busy", "composite", "error", "ready"};
    const int index = m_pages->currentIndex();
    return index >= 0 && index < 4 ? QString::fromLatin1(names[index]) : QString();
}

QString PrintScreen::titleText() const { return m_title->text(); }
QAbstractButton* PrintScreen::minusButton() const { return m_minus; }
QAbstractButton* PrintScreen::plusButton() const { return m_plus; }
QString PrintScreen::printerText() const { return m_printerText->toolTip(); }
QString PrintScreen::copiesText() const { return m_copiesValue->text(); }
