/*
 * Keeps one drawing task on screen, from waiting to picture or failure, and lets a finished
 * picture be viewed and saved. m_task is the shared state: a timed poll merges its answer into it
 * and asks for a rebuild, and rebuild derives the page, the chip, the texts and the overlay
 * positions from it. The viewer holds no task; its download button signals back to the card, so
 * both buttons run the same coroutine under the same busy flag. The coroutines take a ScreenGuard
 * before they wait and test it on resuming, before they touch a member.
 */
#include "console/ui/ai_frame_task_card.h"

#include <QEvent>
#include <QGestureEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPinchGesture>
#include <QStackedWidget>
#include <QWheelEvent>

#include "api/api_service.h"
#include "app/app_localizations.h"
#include "app/clock.h"
#include "app/overlay_host.h"
#include "app/write_failure.h"
#include "console/admin_session_rules.h"
#include "console/ai_frame_task_rules.h"
#include "console/ui/admin_console_dialog.h"
#include "console/ui/console_style.h"
#include "console/ui/console_widgets.h"
#include "console/ui/network_image_view.h"

using namespace ConsoleStyle;
namespace Rules = AiFrameTaskRules;

// The pages go into m_area as 0 picture, 1 waiting, 2 failure; rebuild and paintEvent use these
// numbers, so a new page belongs at the end. The style label, the chip and the download button are
// children of the holder but in no layout: rebuild places them by hand.
AiFrameTaskCard::AiFrameTaskCard(TenantImageDrawTask task, std::function<void()> onRefresh,
                                 QWidget* parent)
    : ScreenBase(parent), m_task(std::move(task)), m_onRefresh(std::move(onRefresh)) {
    setObjectName(QStringLiteral("AiFrameTaskCard"));
    setMinimumSize(200, 250);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 10);
    column->setSpacing(8);
    auto* holder = new QWidget(this);
    m_area = new QStackedWidget(holder);
    auto* holderBox = new QVBoxLayout(holder);
    holderBox->setContentsMargins(0, 0, 0, 0);
    holderBox->addWidget(m_area);

    m_picture = new NetworkImageView(QSize(300, 300), m_area);
    m_picture->setMinimumSize(1, 1);
    m_picture->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_picture->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_picture->setRadius(14);
    m_picture->setGlyphs(Icon::brokenImage, Icon::brokenImage, 40);
    m_picture->setFocusPolicy(Qt::StrongFocus);
    m_picture->setCursor(Qt::PointingHandCursor);
    m_picture->installEventFilter(this);
    m_area->addWidget(m_picture);

    auto* waiting = new QWidget(m_area);
    auto* waitBox = new QVBoxLayout(waiting);
    waitBox->addStretch(1);
    m_ring = new ProgressRing(waiting, 36, kAccent.lighter(140));
    waitBox->addWidget(m_ring, 0, Qt::AlignHCenter);
    m_progress = new QLabel(waiting);
    m_progress->setWordWrap(true);
    m_progress->setAlignment(Qt::AlignCenter);
    m_progress->setFont(ConsoleStyle::font(13));
    setTextColor(m_progress, kMuted);
    waitBox->addWidget(m_progress);
    waitBox->addStretch(1);
    m_area->addWidget(waiting);

    auto* failed = new QWidget(m_area);
    auto* failBox = new QVBoxLayout(failed);
    failBox->addStretch(1);
    auto* icon = new QLabel(glyph(Icon::error), failed);
    icon->setFont(iconFont(40));
    setTextColor(icon, kError);
    failBox->addWidget(icon, 0, Qt::AlignHCenter);
    m_failure = new QLabel(failed);
    m_failure->setWordWrap(true);
    m_failure->setAlignment(Qt::AlignCenter);
    m_failure->setFont(ConsoleStyle::font(13));
    m_failure->setMaximumHeight(QFontMetrics(m_failure->font()).lineSpacing() * 3 + 4);
    setTextColor(m_failure, kError);
    failBox->addWidget(m_failure);
    failBox->addStretch(1);
    m_area->addWidget(failed);

    // The overlays on the picture area.
    m_styleRatio = new QLabel(holder);
    m_styleRatio->setFont(ConsoleStyle::font(12));
    m_styleRatio->setStyleSheet(QStringLiteral(
        "background: rgba(0,0,0,160); color: white; border-radius: 6px; padding: 3px 8px;"));
    m_chip = new QLabel(holder);
    m_chip->setFont(ConsoleStyle::font(12, QFont::Bold));
    m_download = new ConsoleButton(QString(), ConsoleButton::Style::filled, holder);
    m_download->setObjectName(QStringLiteral("downloadButton"));
    m_download->setGlyph(Icon::download, 18);
    m_download->setHeight(36);
    m_download->setTextSize(13);
    connect(m_download, &QAbstractButton::clicked, this, [this] { downloadFrameImage(); });
    // Needed for the overlays: no layout moves them when the holder changes size, so the filter
    // calls rebuild to do it.
    holder->installEventFilter(this);
    column->addWidget(holder, 1);

    m_prompt = new QLabel(this);
    m_prompt->setWordWrap(true);
    m_prompt->setFont(ConsoleStyle::font(13));
    m_prompt->setMaximumHeight(QFontMetrics(m_prompt->font()).lineSpacing() * 2 + 2);
    m_prompt->setContentsMargins(10, 0, 10, 0);
    setTextColor(m_prompt, kText);
    column->addWidget(m_prompt);

    startPolling();
    rebuild();
}

QString AiFrameTaskCard::localText(const char* zh, const char* en) const {
    return AppLocalizations::pick(AppLocalizations::of(this), zh, en);
}

void AiFrameTaskCard::snack(const QString& text, int ms, int tone) {
    if (!isMounted()) return;
    if (OverlayHost* host = rootNavigatorKey().currentContext())
        host->showSnackBar(text, ms, SnackBarTone(tone));
}

// A task whose status is not polled gets no timer. For the others an older timer is cancelled
// first, so calling this twice cannot leave two timers running.
void AiFrameTaskCard::startPolling() {
    if (!Rules::isPolled(m_task.drawStatus)) return;
    stopPolling();
    m_pollTimer = startTimer(Rules::kPollMs, true, [this] {
        // One poll at a time: a slow answer is waited for, not overtaken.
        if (!m_pollInFlight) pollTaskResult();
    });
}

void AiFrameTaskCard::stopPolling() {
    if (m_pollTimer) cancelTimer(m_pollTimer);
    m_pollTimer = nullptr;
}

// One round of polling, started by the timer or called directly. It returns at once without a task
// id, after a final answer, or while another round is open. m_pollInFlight stays set through the
// wait for a verification as well, so timer ticks in that time send nothing.
QCoro::Task<> AiFrameTaskCard::pollTaskResult() {
    if (!m_task.id || m_finished || m_pollInFlight) co_return;
    m_pollInFlight = true;
    const ScreenGuard shown = guard();
    // Read before the request goes out: the verification must be told the session that was
    // refused, and by the time the answer is here a new one may have taken its place.
    const std::optional<QString> session = ApiService::instance().adminSessionCookie();
    auto polling = ApiService::instance().pollTenantImageDrawResult(*m_task.id);
    const AdminResult<TenantImageDrawTask> answer = co_await polling;
    if (!shown) co_return;
    if (!m_finished && AdminSessionRules::isSessionLost(answer.refusalCode, answer.message)) {
        // No miss: the poll waits for the verification (one for all the
        // cards) and goes on once verified. Left unverified, it stops and
        // the card says why.
        const bool verified = co_await AdminConsoleDialog::verifyAgain(session);
        // Verifying was a second wait, in which the card can go away too, so the guard is tested
        // again before the flag is cleared.
        if (!shown) co_return;
        m_pollInFlight = false;
        if (!verified) {
            m_loginLost = true;
            stopPolling();
            requestRebuild();
        }
        co_return;
    }
    m_pollInFlight = false;
    if (m_finished) co_return;
    if (!answer.ok()) {
        // Counts failures in a row, as a good answer sets it back to 0. Below the limit the timer
        // runs on and a later tick tries again; at the limit polling stops and the card keeps its
        // last known state.
        if (++m_misses >= Rules::kMaxMisses) stopPolling();
        co_return;
    }
    m_misses = 0;
    m_task = Rules::merge(m_task, answer.data);
    requestRebuild();
    if (Rules::isFinal(m_task.drawStatus)) {
        // The card is marked finished and its timer stopped before the callback runs, so code
        // called from there already finds it at rest. The callback stays last: no member is used
        // after it.
        m_finished = true;
        stopPolling();
        if (m_onRefresh) m_onRefresh();
    }
}

// Serves the card's button and the viewer's. A second request while one runs, or a task without a
// picture address, ends here without a message.
QCoro::Task<> AiFrameTaskCard::downloadFrameImage() {
    if (m_downloading || !m_task.targetImageUrl || m_task.targetImageUrl->isEmpty()) co_return;
    m_downloading = true;
    rebuild();
    const ScreenGuard shown = guard();
    snack(localText("⏳ 正在后台下载相框图片...", "⏳ Downloading frame image in background..."),
          1000, int(SnackBarTone::neutral));
    std::optional<QString> failure;
    const QUrl url(ApiService::instance().fixUrl(m_task.targetImageUrl).value_or(QString()));
    try {
        auto saving = FrameImageDownload::saveToDocuments(
            url, Clock::instance().nowMillis(),
            m_fetch ? m_fetch : FrameImageDownload::defaultFetch());
        co_await saving;
    } catch (...) {
        // The error is only kept here, so that success and failure share the guard test and the
        // reset of m_downloading below. Left set, the flag would keep the button disabled and
        // refuse later downloads.
        failure = ApiService::errorText(std::current_exception());
    }
    if (!shown) co_return;
    m_downloading = false;
    rebuild();
    if (failure) {
        snack(localText("❌ 保存相册失败：", "❌ Failed to save to album: ") +
                  WriteFailure::shown(*failure, AppLocalizations::of(this)),
              4000,
              int(SnackBarTone::error));
    } else {
        snack(localText("✅ 图片已成功下载保存至系统相册！",
                        "✅ Image downloaded and saved to album successfully!"),
              4000, int(SnackBarTone::success));
    }
}

ScreenBase* AiFrameTaskCard::openViewer() {
    if (!Rules::showsPicture(m_task)) return nullptr;
    OverlayHost* host = rootNavigatorKey().currentContext();
    if (!host) return nullptr;
    auto* viewer = new FrameImageViewer(
        ApiService::instance().fixUrl(m_task.targetImageUrl).value_or(QString()));
    // The card is the context object, so Qt drops this connection when the card is destroyed; a
    // viewer still open then signals to nobody.
    connect(viewer, &FrameImageViewer::downloadRequested, this, [this] { downloadFrameImage(); });
    DialogOptions options;
    options.fillHost = true;
    options.barrierColor = QColor(0, 0, 0, 200);
    host->showDialog(viewer, std::move(options));
    return viewer;
}

QString AiFrameTaskCard::chipText() const { return m_chip->text(); }
QString AiFrameTaskCard::progressText() const {
    if (m_loginLost) return AdminSessionRules::sessionLostText(AppLocalizations::of(this));
    return Rules::progressText(m_task, AppLocalizations::of(this));
}

void AiFrameTaskCard::rebuild() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const bool picture = Rules::showsPicture(m_task);
    if (picture) {
        m_area->setCurrentIndex(0);
        const auto address = ApiService::instance().fixUrl(m_task.targetImageUrl);
        // An unchanged address is not set again, since a mere resize of the holder also comes
        // through here.
        if (m_picture->address() != address) m_picture->setAddress(address);
    } else if (m_task.drawStatus == 3) {
        // Status 3 leads to the failure page only when showsPicture said no; the picture test
        // comes first.
        m_area->setCurrentIndex(2);
        m_failure->setText(Rules::progressText(m_task, l10n));
    } else {
        // What is left waits, including a task with no status at all, since an empty optional does
        // not equal 3.
        m_area->setCurrentIndex(1);
        m_progress->setText(progressText());
        // Nothing is awaited any more.
        m_ring->setVisible(!m_loginLost);
    }
    const Rules::Chip chip = Rules::statusChip(m_task.drawStatus, l10n);
    m_chip->setText(chip.text);
    m_chip->setStyleSheet(
        QStringLiteral("background: %1; color: white; border-radius: 12px; padding: 4px 10px;")
            .arg(chip.colour.name()));
    m_styleRatio->setText(Rules::styleRatioLabel(m_task, l10n));
    m_download->setVisible(picture);
    m_download->setBusy(m_downloading);
    m_download->setEnabled(!m_downloading);
    m_download->setText(m_downloading ? localText("下载中...", "Downloading...")
                                      : localText("下载", "Download"));
    m_prompt->setText(m_task.prompt ? *m_task.prompt : localText("无提示词", "No prompt"));
    // Sizes first: the right-hand positions below are worked out from the widths. In a holder 300
    // px wide, a chip of 80 px goes to x = 300 - 80 - 8 = 212.
    for (QLabel* label : {m_styleRatio, m_chip}) label->adjustSize();
    m_download->adjustSize();
    update();
    if (QWidget* holder = m_area->parentWidget()) {
        m_styleRatio->move(8, 8);
        m_chip->move(holder->width() - m_chip->width() - 8, 8);
        m_download->move(holder->width() - m_download->width() - 8,
                         holder->height() - m_download->height() - 8);
        m_styleRatio->raise();
        m_chip->raise();
        m_download->raise();
    }
}

bool AiFrameTaskCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_area->parentWidget() && event->type() == QEvent::Resize) rebuild();
    if (watched == m_picture) {
        if (event->type() == QEvent::MouseButtonRelease) {
            // Not at the end of a drag that scrolled the list.
            if (m_picture->rect().contains(
                    static_cast<QMouseEvent*>(event)->position().toPoint())) {
                openViewer();
            }
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                key->key() == Qt::Key_Select || key->key() == Qt::Key_Space) {
                openViewer();
                return true;
            }
        }
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
    }
    return ScreenBase::eventFilter(watched, event);
}

void AiFrameTaskCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A missing status becomes -1, which matches neither 2 nor 3 and so gets the blue border.
    const qint64 status = m_task.drawStatus.value_or(-1);
    const QColor border = status == 2 ? kGreen : (status == 3 ? kRed : kBlue);
    paintPanel(p, QRectF(rect()).adjusted(1, 1, -1, -1), 16, kCard, withAlpha(border, 0.3));
    if (m_picture->hasFocus() && m_area->currentIndex() == 0) {
        const QRect r(m_picture->mapTo(this, QPoint(0, 0)), m_picture->size());
        p.setPen(QPen(Qt::white, 4));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(r).adjusted(2, 2, -2, -2), 14, 14);
    }
}

// ---- FrameImageViewer ---------------------------------------------------------------

FrameImageViewer::FrameImageViewer(QString address, QWidget* parent) : ScreenBase(parent) {
    // The NetworkImageView stays hidden and serves as the loader: paintEvent draws its image
    // itself to apply zoom and pan. stateChanged is connected before setAddress, so a change
    // during that call still causes a repaint. retranslateButtons comes last because it moves both
    // buttons.
    setObjectName(QStringLiteral("FrameImageViewer"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    grabGesture(Qt::PinchGesture);
    m_image = new NetworkImageView(QSize(1, 1), this);
    m_image->hide();
    connect(m_image, &NetworkImageView::stateChanged, this, [this] { update(); });
    m_image->setAddress(address);
    m_download = new ConsoleButton(QString(), ConsoleButton::Style::filled, this);
    m_download->setObjectName(QStringLiteral("viewerDownloadButton"));
    m_download->setGlyph(Icon::download, 18);
    m_download->setHeight(44);
    connect(m_download, &QAbstractButton::clicked, this, &FrameImageViewer::downloadRequested);
    m_close = new ConsoleIconButton(Icon::close, this);
    m_close->setObjectName(QStringLiteral("viewerCloseButton"));
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (DialogRoute* route = OverlayHost::routeOf(this)) route->close();
    });
    retranslateButtons();
}

void FrameImageViewer::retranslateButtons() {
    m_download->setText(
        AppLocalizations::pick(AppLocalizations::of(this), "下载图片", "Download Image"));
    m_download->adjustSize();
    // New text means a new width, so the buttons are placed again. resizeEvent ignores its
    // argument, which is why null will do.
    resizeEvent(nullptr);
}

bool FrameImageViewer::event(QEvent* event) {
    // openViewer makes the viewer without a parent, so its first texts are picked with no
    // surrounding widget to ask; they are picked again once it sits in the overlay.
    if (event->type() == QEvent::ParentChange && isMounted()) retranslateButtons();
    if (event->type() == QEvent::Gesture) {
        auto* gestures = static_cast<QGestureEvent*>(event);
        if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
            // The factor of one pinch step is multiplied in and the result kept from 1, where the
            // whole picture fits, to 6: a zoom of 5 and a factor of 1.5 give 7.5, held at 6.
            m_zoom = std::clamp(m_zoom * pinch->scaleFactor(), 1.0, 6.0);
            update();
        }
        return true;
    }
    return ScreenBase::event(event);
}

void FrameImageViewer::resizeEvent(QResizeEvent*) {
    m_close->move(width() - 10 - m_close->width(), 10);
    m_download->move(m_close->x() - 12 - m_download->width(),
                     10 + (m_close->height() - m_download->height()) / 2);
}

void FrameImageViewer::wheelEvent(QWheelEvent* event) {
    m_zoom = std::clamp(m_zoom * (event->angleDelta().y() > 0 ? 1.15 : 1 / 1.15), 1.0, 6.0);
    // The exact comparison holds because clamp gives back 1.0 itself: 1.1 / 1.15 is about 0.96 and
    // becomes 1.0. A picture fitted whole again is centred by dropping the pan.
    if (m_zoom == 1.0) m_pan = QPointF();
    update();
}

void FrameImageViewer::mousePressEvent(QMouseEvent* event) { m_last = event->position(); }

void FrameImageViewer::mouseMoveEvent(QMouseEvent* event) {
    // Kept in widget pixels and added after scaling, so the picture follows the pointer one to one
    // at any zoom.
    m_pan += event->position() - m_last;
    m_last = event->position();
    update();
}

void FrameImageViewer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    const QImage& image = m_image->image();
    if (m_image->state() == NetworkImageView::State::loaded && !image.isNull()) {
        // A 2000 x 1000 image in an 800 x 600 view fits as 800 x 400; zoom 2 makes it 1600 x 800,
        // with its origin at (800 - 1600) / 2 = -400 and (600 - 800) / 2 = -100 before the pan.
        QSizeF fitted = QSizeF(image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio) * m_zoom;
        const QPointF origin =
            QPointF(width() - fitted.width(), height() - fitted.height()) / 2 + m_pan;
        p.drawImage(QRectF(origin, fitted), image);
        return;
    }
    if (m_image->state() == NetworkImageView::State::failed) {
        p.setPen(kRed);
        p.setFont(iconFont(64));
        p.drawText(rect(), Qt::AlignCenter, glyph(Icon::error));
        return;
    }
    // Any other state, and a loaded but null image, shows the ring.
    ProgressRing::paintRing(p, QRectF(width() / 2.0 - 24, height() / 2.0 - 24, 48, 48), Qt::white,
                            0);
}
