/*
 * Shows a new version over a blurred picture of the window behind it and opens the download
 * address on request. The constructor builds the card; showing or resizing the dialog places the
 * card and captures the backdrop, which paintEvent then stretches over the whole area. The later
 * button, a press outside the card and the Escape or Back key all end in requestClose, which only
 * emits a signal. The update button leads to startUpdate, which uses launch hooks shared by all
 * dialogs to leave the kiosk and open the address.
 */
#include "api/ui/update_dialog.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "api/api_service.h"
#include "api/ui/update_dialog_button.h"
#include "app/log_service.h"
#include "app/ui/touch_scroll.h"

namespace {

constexpr int kCardWidth = 460;
constexpr int kCardRadius = 24;
constexpr int kCardPadding = 28;
constexpr int kNotesMaxHeight = 180;
constexpr double kBackdropSigma = 15.0;
// The blur runs on a quarter-size copy; sigma shrinks with it.
constexpr int kBlurScale = 4;

// One set of hooks for the whole process, created on first use. Hooks left unset are skipped,
// except that openUrl then falls back to QDesktopServices.
UpdateDialog::LaunchHooks& launchHooks() {
    static UpdateDialog::LaunchHooks hooks;
    return hooks;
}

// Drops user info, query and fragment, which may carry credentials, before an address is logged.
QString urlForLog(const QUrl& url) {
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// Separable Gaussian blur of an ARGB32 premultiplied image.
QImage gaussianBlur(const QImage& source, double sigma) {
    // Premultiplied colours can be averaged channel by channel without transparent pixels bleeding
    // their colour into the result.
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three sigmas hold nearly all of the curve's weight. A sigma of 3.75 gives a radius of 12 and
    // a kernel of 25 weights.
    const int radius = std::max(1, int(std::ceil(sigma * 3)));
    std::vector<double> kernel(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel[size_t(i + radius)] = std::exp(-(i * i) / (2 * sigma * sigma));
        sum += kernel[size_t(i + radius)];
    }
    // The weights must add up to 1, or the blur would change the brightness.
    for (double& k : kernel) k /= sum;

    const int w = image.width();
    const int h = image.height();
    // One pass blurs along one axis. Two passes of 25 samples give the same blur as a 25 by 25
    // square, with 50 reads per pixel instead of 625.
    auto pass = [&](const QImage& in, bool horizontal) {
        QImage out(in.size(), in.format());
        for (int y = 0; y < h; ++y) {
            auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < w; ++x) {
                double a = 0, r = 0, g = 0, b = 0;
                for (int i = -radius; i <= radius; ++i) {
                    // Beyond the border the edge pixel is repeated, so the weights still add up to
                    // 1 and the edges do not darken.
                    const int sx = horizontal ? std::clamp(x + i, 0, w - 1) : x;
                    const int sy = horizontal ? y : std::clamp(y + i, 0, h - 1);
                    const QRgb p = reinterpret_cast<const QRgb*>(in.constScanLine(sy))[sx];
                    const double k = kernel[size_t(i + radius)];
                    a += qAlpha(p) * k;
                    r += qRed(p) * k;
                    g += qGreen(p) * k;
                    b += qBlue(p) * k;
                }
                // Adding 0.5 rounds to the nearest value; plain truncation would darken the image
                // slightly in each pass.
                dst[x] = qRgba(int(r + 0.5), int(g + 0.5), int(b + 0.5), int(a + 0.5));
            }
        }
        return out;
    };
    return pass(pass(image, true), false);
}

// QLabel guesses the format by default, so markup in the version or the notes would be rendered.
// Plain text shows it literally.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The card: 70 % black with rounded corners.
class UpdateCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset puts the one-pixel outline on pixel centres and keeps it inside the
        // widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
        painter.fillPath(path, QColor(0, 0, 0, 178));
        painter.setPen(QPen(QColor(255, 255, 255, 24), 1));
        painter.drawPath(path);
    }
};

// The round badge with the rocket icon.
class RocketBadge : public QWidget {
public:
    explicit RocketBadge(QWidget* parent) : QWidget(parent) { setFixedSize(56, 56); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0.0, QColor(0x7C, 0x3A, 0xED));
        gradient.setColorAt(1.0, QColor(0xEC, 0x48, 0x99));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(rect());
        // The rocket is a glyph of this font, so the family must be available to the application
        // for the icon to show.
        QFont icons(QStringLiteral("Material Icons"));
        icons.setPixelSize(30);
        painter.setFont(icons);
        painter.setPen(Qt::white);
        // rocket_launch
        painter.drawText(rect(), Qt::AlignCenter, QString(QChar(0xEB9B)));
    }
};

}  // namespace

void UpdateDialog::setLaunchHooks(LaunchHooks hooks) { launchHooks() = std::move(hooks); }

QString UpdateDialog::defaultNotes() {
    return QStringLiteral("• 修复已知问题\n• 优化系统性能\n• 提升用户体验");
}

bool UpdateDialog::isAllowedDownloadUrl(const QUrl& url) { return ApiService::isTlsAddress(url); }

UpdateDialog::UpdateDialog(UpdateInfo info, QWidget* parent) : ScreenBase(parent), m_info(std::move(info)) {
    // Qt no longer clears the background, so paintEvent has to cover the whole area. Both of its
    // branches do.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The dialog needs to accept focus so that it can receive key presses itself.
    setFocusPolicy(Qt::StrongFocus);

    m_card = new UpdateCard(this);
    m_card->setFixedWidth(kCardWidth);
    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    column->setSpacing(0);

    // Header: badge, title and version pill.
    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    header->addWidget(new RocketBadge(m_card), 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(8);
    QLabel* title = plainLabel(QStringLiteral("发现新版本"), m_card);
    title->setStyleSheet(QStringLiteral("color: white; font-size: 22px; font-weight: bold;"));
    QLabel* version = plainLabel(QStringLiteral("v") + m_info.versionName, m_card);
    version->setStyleSheet(QStringLiteral(
        "color: #F3E8FF; font-size: 13px; font-weight: bold; background: rgba(168, 85, 247, 0.35);"
        "border: 1px solid rgba(255, 255, 255, 0.18); border-radius: 11px; padding: 2px 10px;"));
    titles->addWidget(title);
    titles->addWidget(version, 0, Qt::AlignLeft);
    header->addLayout(titles, 1);
    column->addLayout(header);
    column->addSpacing(24);

    QLabel* heading = plainLabel(QStringLiteral("更新内容"), m_card);
    heading->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 0.92); font-size: 16px; font-weight: bold;"));
    column->addWidget(heading);
    column->addSpacing(10);

    // The text is settled once here; notesText later finds this label by its object name.
    QLabel* notes = plainLabel(m_info.content.isEmpty() ? defaultNotes() : m_info.content, m_card);
    notes->setObjectName(QStringLiteral("updateNotes"));
    notes->setWordWrap(true);
    notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    notes->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 0.78); font-size: 14px; background: transparent;"));
    auto* scroll = new QScrollArea(m_card);
    scroll->setObjectName(QStringLiteral("updateNotesScroll"));
    scroll->setWidget(notes);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    TouchScroll::enable(scroll);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { width: 6px; background: transparent; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 0.3); border-radius: 3px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"));
    // The text width is 460 - 2 * 28 - 8 = 396. Short notes get an area just tall enough for their
    // wrapped height plus 4, and longer ones scroll within kNotesMaxHeight.
    const int notesWidth = kCardWidth - 2 * kCardPadding - 8;
    scroll->setFixedHeight(std::min(kNotesMaxHeight, notes->heightForWidth(notesWidth) + 4));
    column->addWidget(scroll);
    column->addSpacing(28);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    // A forced update gets no later button, which leaves the update button alone in the row.
    if (!m_info.forceUpdate) {
        m_laterButton = new UpdateDialogButton(QStringLiteral("以后再说"), false, [this] { requestClose(); }, m_card);
        buttons->addWidget(m_laterButton, 1);
    }
    m_updateButton = new UpdateDialogButton(QStringLiteral("立即更新"), true, [this] { startUpdate(); }, m_card);
    buttons->addWidget(m_updateButton, 1);
    column->addLayout(buttons);

    if (parent) resize(parent->size());
}

// Returns the text on show, which is defaultNotes when the update came without content.
QString UpdateDialog::notesText() const {
    const auto* notes = findChild<QLabel*>(QStringLiteral("updateNotes"));
    return notes ? notes->text() : QString();
}

// An empty address does nothing, and a refused one only writes a log line. The kiosk is left only
// after both checks, so a bad address never disturbs it.
void UpdateDialog::startUpdate() {
    if (m_info.downloadUrl.isEmpty()) return;
    // Strict mode makes a malformed address invalid, where the default mode would try to repair
    // it.
    const QUrl url(m_info.downloadUrl, QUrl::StrictMode);
    if (!isAllowedDownloadUrl(url)) {
        logWarning(QStringLiteral("[UpdateDialog] ⚠️ 下载地址不是 https 地址，已忽略: ") + urlForLog(url));
        return;
    }
    const LaunchHooks& hooks = launchHooks();
    // The browser would open behind an always-on-top full-screen kiosk.
    if (hooks.leaveKiosk) hooks.leaveKiosk();
    const bool opened = hooks.openUrl ? hooks.openUrl(url) : QDesktopServices::openUrl(url);
    if (opened) {
        logInfo(QStringLiteral("[UpdateDialog] 已打开下载地址: ") + urlForLog(url));
        return;
    }
    logWarning(QStringLiteral("[UpdateDialog] ⚠️ 无法打开下载地址: ") + urlForLog(url));
    // Only a failed launch brings the kiosk back here. After a successful one it must stay out of
    // the way of the browser.
    if (hooks.restoreKiosk) hooks.restoreKiosk();
}

// Does not close anything itself: whoever is connected to closeRequested has to remove the dialog.
// When it is not dismissible, the request is dropped silently.
void UpdateDialog::requestClose() {
    if (isDismissible()) emit closeRequested();
}

void UpdateDialog::captureBackdrop() {
    QWidget* host = window();
    // Cleared first, so that an early return leaves a null image and paintEvent falls back to the
    // gradient. A dialog that is its own window has nothing behind it to capture.
    m_backdrop = QImage();
    if (host == this || size().isEmpty()) return;
    // Everything the window shows except the layer holding this dialog (the
    // dialog itself, or the overlay entry it sits in).
    QWidget* layer = this;
    while (layer->parentWidget() != host) layer = layer->parentWidget();
    const QPoint origin = mapTo(host, QPoint(0, 0));
    QImage snapshot(size(), QImage::Format_ARGB32_Premultiplied);
    snapshot.fill(Qt::black);
    {
        // The inner block ends the painter before the snapshot is read for scaling.
        QPainter painter(&snapshot);
        // The window is drawn without its children, since drawing them all would put this dialog
        // into its own backdrop. The siblings follow one by one.
        host->render(&painter, -origin, QRegion(QRect(origin, size())), QWidget::DrawWindowBackground);
        // Child order is stacking order from back to front, so overlapping siblings cover each
        // other as they do on screen.
        for (QWidget* sibling : host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (sibling == layer || !sibling->isVisible()) continue;
            // Sibling positions are relative to the window and the snapshot starts at origin. A
            // sibling at (100, 50) with origin (20, 10) is drawn at (80, 40).
            sibling->render(&painter, sibling->pos() - origin, QRegion(),
                            QWidget::DrawWindowBackground | QWidget::DrawChildren);
        }
    }
    // 1920 by 1080 becomes 480 by 270, which makes the blur far cheaper. The lower bound of 1
    // matters below four pixels, where the division gives 0 and the image would be null.
    const QImage small = snapshot.scaled(std::max(1, snapshot.width() / kBlurScale),
                                         std::max(1, snapshot.height() / kBlurScale), Qt::IgnoreAspectRatio,
                                         Qt::SmoothTransformation);
    // Dividing sigma by the same scale, 15 / 4 = 3.75, keeps the blur as wide on screen as at full
    // size.
    m_backdrop = gaussianBlur(small, kBackdropSigma / kBlurScale);
}

// Centres the card at its current preferred height. In a dialog of 1920 by 1080 a card 500 high
// goes to (730, 290). A card taller than the dialog is pinned to the top, so its header stays
// visible.
void UpdateDialog::placeCard() {
    const QSize hint = m_card->sizeHint();
    m_card->resize(kCardWidth, hint.height());
    m_card->move((width() - kCardWidth) / 2, std::max(0, (height() - hint.height()) / 2));
}

void UpdateDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!m_backdrop.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The small image is stretched to the full size, and smooth scaling hides its coarse
        // pixels. The translucent black on top then dims it.
        painter.drawImage(rect(), m_backdrop);
        painter.fillRect(rect(), QColor(0, 0, 0, 60));
    } else {
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0.0, QColor(0x1E, 0x1B, 0x4B));
        gradient.setColorAt(1.0, QColor(0x3B, 0x07, 0x64));
        painter.fillRect(rect(), gradient);
    }
}

void UpdateDialog::showEvent(QShowEvent* event) {
    ScreenBase::showEvent(event);
    // The size must be settled first, because both the card position and the captured area depend
    // on it.
    if (parentWidget() && size() != parentWidget()->size()) resize(parentWidget()->size());
    placeCard();
    captureBackdrop();
    m_updateButton->setFocus(Qt::OtherFocusReason);
}

void UpdateDialog::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    placeCard();
    // A hidden dialog skips the costly capture, since showEvent takes a new one anyway.
    if (isVisible()) captureBackdrop();
}

void UpdateDialog::mousePressEvent(QMouseEvent* event) {
    // Accepting the press keeps it from reaching the widgets behind the dialog.
    event->accept();
    // Presses that the card's widgets leave unhandled also arrive here, so the position decides
    // whether the press was outside.
    if (!m_card->geometry().contains(event->position().toPoint())) requestClose();
}

void UpdateDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        // Accepted even when the dialog may not be dismissed, so the key does not travel on to a
        // parent and act there.
        event->accept();
        requestClose();
        return;
    }
    ScreenBase::keyPressEvent(event);
}
