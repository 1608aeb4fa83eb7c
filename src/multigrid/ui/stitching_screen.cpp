/*
 * Keeps an animated waiting screen up while a coroutine turns the guest's shots into one strip
 * picture. The constructor builds the widgets and queues the job, which reads template, photos and
 * filter from the shared MultiGridProvider, fetches the template's pictures one after another,
 * bakes the filter, renders the strip and lays decorations over a preview. The result goes back to
 * the provider before the router opens the result page. A failure that stops the job ends in a
 * dialog that either starts it again or returns to the templates. The screen may vanish during a
 * wait, so the job rechecks its guard after waiting.
 */
#include "multigrid/ui/stitching_screen.h"

#include <QBuffer>
#include <QEasingCurve>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/clock.h"
#include "app/exception_text.h"
#include "app/log_service.h"
#include "app/network_image_cache.h"
#include "app/overlay_host.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "frames/image_stitch_service.h"
#include "frames/strip_image_codec.h"
#include "app/ui/dialog_button.h"
#include "app/ui/kiosk_style.h"
#include "multigrid/multi_grid_provider.h"
#include "multigrid/strip_filter.h"
#include "multigrid/ui/strip_finish_widgets.h"
#include "session/wedding_provider.h"

namespace {

const QString kTag = QStringLiteral("[StitchingScreen] ");

void say(const QString& text) { debugPrint(kTag + text); }

// Twelve significant digits hide binary rounding noise in the log: 1200.0 prints as 1200 and 0.1 +
// 0.2 as 0.3.
QString num(double value) { return QString::number(value, 'g', 12); }

// A missing address is logged as the word null, while an address that is present but empty is
// logged as nothing, so the two can be told apart.
QString orNull(const std::optional<QString>& value) {
    return value.value_or(QStringLiteral("null"));
}

// A template picture through the image cache, or none; a decoration or
// frame that cannot be fetched is left out of the strip.
QCoro::Task<std::optional<QByteArray>> fetchPicture(QString url) {
    auto fetch = NetworkImageCache::instance().getSingleFile(url);
    const QString file = co_await fetch;
    QFile picture(file);
    // Failure leaves by exception, not by an empty optional: fetchLayer turns it into a missing
    // layer, and the decoration loop in stitch into a skipped entry.
    if (!picture.open(QIODevice::ReadOnly))
        throw std::runtime_error("the cached picture cannot be read");
    co_return picture.readAll();
}

// One of the three template layers: its bytes, or none when it has no
// address or could not be fetched.
QCoro::Task<std::optional<QByteArray>> fetchLayer(std::optional<QString> url, QString okLine,
                                                  QString failLine) {
    // The arguments are taken by value, so the coroutine's own frame keeps them alive while it is
    // suspended, even if the caller passed temporaries.
    if (!url || url->isEmpty()) co_return std::nullopt;
    try {
        auto fetch = fetchPicture(*url);
        const std::optional<QByteArray> bytes = co_await fetch;
        say(okLine + QString::number(bytes ? bytes->size() : 0) + QStringLiteral(" bytes"));
        co_return bytes;
    } catch (...) {
        say(failLine + exceptionText(std::current_exception()));
    }
    co_return std::nullopt;
}

// Position and size are copied from the template as they are; no scaling happens here.
StitchLayer layerOf(const QByteArray& bytes, const TemplateDecoration& d) {
    return StitchLayer{bytes, d.x, d.y, d.width, d.height};
}

// Whether bytes hold a picture the compositor may decode, read from the
// header only (no decode on the UI thread).
bool isPicture(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.canRead() && StripImageCodec::fitsBitmapLimit(reader.size());
}

// Built outside the coroutine: GCC 12 mishandles braced lists in them.
MultiGridPhoto photoOf(const QByteArray& hd, const QByteArray& thumbnail) {
    return MultiGridPhoto{hd, thumbnail};
}

}  // namespace

// The breathing badge with the sparkle.
class StitchBadge : public QWidget {
public:
    // The disc is 120 wide at scale 1 and the pulse takes it up to 126, so a 150 square leaves
    // room for the outline without clipping.
    explicit StitchBadge(QWidget* parent) : QWidget(parent) { setFixedSize(150, 150); }
    void setScale(double scale) {
        m_scale = scale;
        update();
    }
    double scale() const { return m_scale; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The disc shrinks and grows around the widget's centre: at scale 0.95 it is 114 wide and
        // starts at (150 - 114) / 2 = 18.
        const double d = 120 * m_scale;
        const QRectF disc((width() - d) / 2, (height() - d) / 2, d, d);
        QRadialGradient glow(disc.center(), d / 2);
        glow.setColorAt(0, QColor(0x8B, 0x5C, 0xF6));
        glow.setColorAt(1, QColor(0x4F, 0x46, 0xE5));
        p.setBrush(glow);
        p.setPen(QPen(QColor(255, 255, 255, 60), 2));
        p.drawEllipse(disc);
        p.setPen(Qt::white);
        p.setFont(KioskStyle::iconFont(int(56 * m_scale)));
        p.drawText(disc, Qt::AlignCenter, QString(QChar(StripFinishStyle::kSparkle)));
    }

private:
    double m_scale = 1.0;
};

namespace {

// The indeterminate bar: a bright part sliding along a dim track.
class SlidingBar : public QWidget {
public:
    explicit SlidingBar(QWidget* parent) : QWidget(parent) { setFixedSize(320, 6); }
    void setPhase(double phase) {
        m_phase = phase;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 40));
        p.drawRoundedRect(rect(), 3, 3);
        // The bright part takes 35 % of the track, 112 of 320 pixels, which leaves 208 to travel.
        // Phase 0.5 puts its left edge at 104, and phase 1 brings its right edge exactly to the
        // end.
        const double w = width() * 0.35;
        p.setBrush(QColor(0x8B, 0x5C, 0xF6));
        p.drawRoundedRect(QRectF((width() - w) * m_phase, 0, w, height()), 3, 3);
    }

private:
    double m_phase = 0;
};

// "Generation Failed": the message, Close and the highlighted Try Again.
class StitchErrorDialog : public DarkDialog {
public:
    StitchErrorDialog(const QString& message, std::function<void()> onClose,
                      std::function<void()> onRetry)
        : DarkDialog(nullptr) {
        setObjectName(QStringLiteral("StitchErrorDialog"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(32, 28, 32, 26);
        auto* head = new QHBoxLayout;
        auto* icon = new QLabel(QString(QChar(StripFinishStyle::kError)), this);
        icon->setFont(KioskStyle::iconFont(30));
        icon->setStyleSheet(QStringLiteral("color: #FF5252; background: transparent;"));
        m_title = new QLabel(this);
        m_title->setFont(KioskStyle::font(22, QFont::Bold));
        m_title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        head->addWidget(icon);
        head->addSpacing(10);
        head->addWidget(m_title, 1);
        layout->addLayout(head);
        layout->addSpacing(14);
        auto* text = new QLabel(message, this);
        text->setObjectName(QStringLiteral("stitch_error_message"));
        // The message can contain exception text. Without a fixed plain format, QLabel would
        // guess, and text that looks like markup would be rendered as such.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setFont(KioskStyle::font(16));
        text->setStyleSheet(
            QStringLiteral("color: rgba(255,255,255,200); background: transparent;"));
        layout->addWidget(text);
        layout->addSpacing(24);
        auto* actions = new QHBoxLayout;
        m_close = new DialogButton(QString(), QColor(0x47, 0x55, 0x69), this);
        m_close->setObjectName(QStringLiteral("stitch_error_close"));
        m_retry = new DialogButton(QString(), QColor(0x25, 0x63, 0xEB), this);
        m_retry->setObjectName(QStringLiteral("stitch_error_retry"));
        actions->addWidget(m_close);
        actions->addSpacing(12);
        actions->addWidget(m_retry);
        layout->addLayout(actions);
        // The dialog does not close itself on a click; closing is part of the callbacks that
        // showErrorDialog passes in.
        connect(m_close, &QAbstractButton::clicked, this, [onClose] { onClose(); });
        connect(m_retry, &QAbstractButton::clicked, this, [onRetry] { onRetry(); });
        setInitialFocus(m_retry);
        // Title and buttons were created without text, so this call fills them. It has to come
        // after all three members are assigned, because retranslate uses them unchecked.
        retranslate();
    }
    // The width is fixed at 520 and the height follows from it: the margins leave 456 for the
    // wrapped message, so a longer text makes the dialog taller, not wider.
    QSize sizeHint() const override { return {520, layout()->totalHeightForWidth(520)}; }

protected:
    // The message is not set again here: it arrives as finished text and keeps the language it was
    // built in.
    void retranslate() override {
        const AppLocalizations* l10n = AppLocalizations::of(this);
        m_title->setText(AppLocalizations::pick(l10n, "生成失败", "Generation Failed"));
        m_close->setText(AppLocalizations::pick(l10n, "关闭", "Close"));
        m_retry->setText(AppLocalizations::pick(l10n, "重试", "Try Again"));
    }

private:
    QLabel* m_title;
    DialogButton* m_close;
    DialogButton* m_retry;
};

}  // namespace

StitchingScreen::StitchingScreen(QWidget* parent) : ScreenBase(parent) {
    setObjectName(QStringLiteral("StitchingScreen"));
    // Without a context both providers stay null. The job then stops at its first check with the
    // "Template data lost" dialog.
    if (AppContext* context = AppContext::of(this)) {
        m_strip = context->multiGridProvider();
        m_wedding = context->weddingProvider();
    }
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("stitching_content"));
    m_content->setAttribute(Qt::WA_StyledBackground);
    // The id selector limits the dark background to this widget; a bare declaration would be
    // inherited by the children too.
    m_content->setStyleSheet(QStringLiteral("#stitching_content { background: #0B0B14; }"));
    UsbKeyShortcutWrapper::Options keys;
    // The handler only logs and does not navigate, so the back key cannot break off a running job.
    // mayPop refuses in the same way.
    keys.onBackPressed = [this] {
        say(AppLocalizations::pick(AppLocalizations::of(this), "正在拼接大头贴，已拦截物理返回键",
                                   "正在拼接大头贴，已拦截物理返回键 (EN)"));
    };
    keys.backspaceIsBack = true;
    m_wrapper = new UsbKeyShortcutWrapper(m_content, keys, this);

    m_badge = new StitchBadge(m_content);
    m_title = new QLabel(m_content);
    m_title->setObjectName(QStringLiteral("stitching_title"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(KioskStyle::font(30, QFont::Bold));
    m_title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    m_line = new QLabel(m_content);
    m_line->setAlignment(Qt::AlignCenter);
    m_line->setFont(KioskStyle::font(18));
    m_line->setStyleSheet(QStringLiteral("color: rgba(255,255,255,170); background: transparent;"));
    // The local variable keeps the SlidingBar type for the animation callback, which needs
    // setPhase; m_bar is what resizeEvent positions.
    auto* bar = new SlidingBar(m_content);
    m_bar = bar;

    m_pulse = new QVariantAnimation(this);
    m_pulse->setStartValue(0.0);
    m_pulse->setEndValue(1.0);
    m_pulse->setDuration(1500);
    m_pulse->setEasingCurve(QEasingCurve(QEasingCurve::InOutCubic));
    // Endless; one loop of 1.5 seconds covers the whole way there and back.
    m_pulse->setLoopCount(-1);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this, bar](const QVariant& value) {
        // Forward then backward: 0.95 → 1.05 → 0.95 over two loops' halves.
        const double t = value.toDouble();
        // A triangle over the eased value: t = 0.25 and t = 0.75 both give 0.5, so scale 1.00 and
        // the bar halfway. It is 0 at both ends of a loop, so the restart shows no jump.
        const double wave = t < 0.5 ? t * 2 : (1 - t) * 2;
        m_badge->setScale(0.95 + 0.10 * wave);
        bar->setPhase(wave);
    });
    ownAnimation(m_pulse);
    m_pulse->start();

    rebuild();
    // Queued, so the job starts from the event loop after the constructor has returned and not on
    // a half-built screen. With this as the context object, the call is dropped if the screen is
    // destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMounted()) runStitchJob();
        },
        Qt::QueuedConnection);
}

StitchingScreen::~StitchingScreen() = default;

double StitchingScreen::pulseScale() const { return m_badge->scale(); }

// Refuses in every state. The screen is left through the router calls in stitch, on success, and
// in the error dialog's Close.
bool StitchingScreen::mayPop() {
    say(AppLocalizations::pick(AppLocalizations::of(this), "正在拼接大头贴，已拦截滑动/逻辑返回",
                               "正在拼接大头贴，已拦截滑动/逻辑返回 (EN)"));
    return false;
}

void StitchingScreen::rebuild() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    m_title->setText(AppLocalizations::pick(l10n, "正在生成大头贴...", "Generating Photobooth..."));
    m_line->setText(AppLocalizations::pick(l10n, "请稍候，正在拼接您的照片",
                                           "Please wait, stitching your photos"));
}

// Places the parts by hand as one centred column. At a height of 1080, top is 370: badge from 370,
// title from 550, line from 606 and bar from 666.
void StitchingScreen::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    m_wrapper->setGeometry(rect());
    const int cx = width() / 2;
    const int top = height() / 2 - 170;
    m_badge->move(cx - m_badge->width() / 2, top);
    m_title->setGeometry(0, top + 180, width(), 48);
    m_line->setGeometry(0, top + 236, width(), 30);
    m_bar->move(cx - m_bar->width() / 2, top + 296);
}

QCoro::Task<> StitchingScreen::runStitchJob() {
    // Lets one job through at a time. The flag stays set when a job ends; the dialog's Try Again
    // clears it before calling here again. Callers drop the returned task, which is fine because a
    // QCoro task starts at once and runs on without its handle.
    if (m_running) co_return;
    m_running = true;
    auto job = stitch();
    co_await job;
}

QCoro::Task<> StitchingScreen::stitch() {
    const ScreenGuard shown = guard();
    // A local guarded pointer, so the provider can be tested after a wait without reading a member
    // of a screen that may be gone.
    QPointer<MultiGridProvider> strip = m_strip;
    const AppLocalizations* l10n = AppLocalizations::of(this);
    if (!strip || !strip->selectedTemplate()) {
        showErrorDialog(AppLocalizations::pick(l10n, "模板数据丢失", "Template data lost"));
        co_return;
    }
    // Polls while shots still wait for their HD data; with none pending it does not sleep at all.
    // When the steps run out, the job goes on with the bytes it has.
    for (int wait = 0; wait < kHdWaitSteps && strip->hasShotsAwaitingHd(); ++wait) {
        auto pause = Clock::instance().sleep(kHdWaitStepMs);
        co_await pause;
        if (!shown || !strip) co_return;
    }
    // Checked again because the selection may have been cleared while the loop was suspended.
    if (!strip->selectedTemplate()) {
        showErrorDialog(AppLocalizations::pick(l10n, "模板数据丢失", "Template data lost"));
        co_return;
    }
    // A copy, so the job works on one unchanged template, and the references into its lists below
    // stay valid across the waits.
    const MultiGridTemplate layout = *strip->selectedTemplate();
    const QList<QByteArray> finals = strip->finalPhotos();
    QList<MultiGridPhoto> photos;
    for (const std::optional<MultiGridPhoto>& shot : strip->shots()) {
        if (!shot) continue;
        // The index counts filled shots, not positions. With shots A, none, C, the first final
        // photo goes to A and the second to C; where the finals run out, the shot's own HD bytes
        // are used.
        const qsizetype i = photos.size();
        photos.append(photoOf(i < finals.size() ? finals[i] : shot->hdBytes, shot->thumbnailBytes));
    }
    // Each slot needs a photo: three slots with two filled shots stop here, while surplus photos
    // pass.
    if (photos.size() < layout.gridList.size()) {
        showErrorDialog(AppLocalizations::pick(l10n, "部分照片数据丢失", "Some photo data lost"));
        co_return;
    }
    const QString filterId = strip->selectedFilterId();
    // Set only after the checks above, so their early returns have no flag to undo. The failure
    // exits below that show a dialog clear it first.
    strip->setStitching(true);
    // Without a wedding provider the job counts as online and submits.
    const bool offline = m_wedding && m_wedding->isOfflineMode();
    if (!offline) {
        // Not awaited, so the strip is made without waiting for its outcome.
        strip->uploadAndSubmit();
    } else {
        say(AppLocalizations::pick(l10n, "离线模式，跳过原图上传", "离线模式，跳过原图上传 (EN)"));
    }

    say(QStringLiteral("开始处理拼接: ID=") + QString::number(layout.styleId) +
        QStringLiteral(", Name=\"") + layout.name + QLatin1Char('"'));
    say(QStringLiteral("- 背景图 backImageUrl: ") + orNull(layout.backImageUrl));
    say(QStringLiteral("- 叠加图 styleImageUrl: ") + orNull(layout.styleImageUrl));
    say(QStringLiteral("- 备用图 styleBackImageUrl: ") + orNull(layout.styleBackImageUrl));
    say(QStringLiteral("- 示例图 exampleImageUrl: ") + orNull(layout.exampleImageUrl));
    say(QStringLiteral("- 画布渲染尺寸: ") + num(layout.width) + QLatin1Char('x') +
        num(layout.height));
    say(QStringLiteral("- gridList: ") + QString::number(layout.gridList.size()) +
        QStringLiteral(" slots"));
    for (qsizetype i = 0; i < layout.gridList.size(); ++i) {
        const TemplateSlot& s = layout.gridList[i];
        say(QStringLiteral("  slot[%1]: x=%2, y=%3, w=%4, h=%5")
                .arg(i)
                .arg(num(s.x), num(s.y), num(s.width), num(s.height)));
    }

    // Carries the error text out of the catch block, so that the guard is tested before the dialog
    // is shown.
    std::optional<QString> failure;
    try {
        auto frameFetch = fetchLayer(layout.styleImageUrl, QStringLiteral("成功下载叠加图: "),
                                     QStringLiteral("下载叠加图失败: "));
        const std::optional<QByteArray> frame = co_await frameFetch;
        if (!shown) co_return;
        auto backupFetch = fetchLayer(layout.styleBackImageUrl, QStringLiteral("成功下载备用图: "),
                                      QStringLiteral("下载备用图失败: "));
        const std::optional<QByteArray> backup = co_await backupFetch;
        if (!shown) co_return;
        auto backFetch = fetchLayer(layout.backImageUrl, QStringLiteral("成功下载背景图: "),
                                    QStringLiteral("下载背景图失败: "));
        const std::optional<QByteArray> background = co_await backFetch;
        if (!shown) co_return;

        // Stays unset when the template lists no decorations; an empty list means that it did but
        // none could be used. Neither case runs the overlay below.
        std::optional<QList<StitchLayer>> layers;
        if (!layout.imageList.isEmpty()) {
            layers = QList<StitchLayer>();
            for (qsizetype i = 0; i < layout.imageList.size(); ++i) {
                const TemplateDecoration& d = layout.imageList[i];
                if (!d.url || d.url->isEmpty()) continue;
                // Each entry has its own try block. Without it, one bad decoration would reach the
                // outer catch and end the whole strip.
                std::optional<QString> skipped;
                try {
                    auto fetch = fetchPicture(*d.url);
                    const std::optional<QByteArray> bytes = co_await fetch;
                    // A decoration that is not a picture is left out here,
                    // rather than failing the strip later.
                    if (!bytes || !isPicture(*bytes)) throw std::runtime_error("not an image");
                    // Entries are fetched in turn, so the layers keep the template's order even
                    // when some are skipped.
                    layers->append(layerOf(*bytes, d));
                    say(QStringLiteral("imageList[%1] 下载成功: %2 bytes")
                            .arg(i)
                            .arg(bytes->size()));
                } catch (...) {
                    skipped = exceptionText(std::current_exception());
                }
                if (!shown) co_return;
                if (skipped) {
                    say(QStringLiteral("imageList[%1] 图片下载失败 (").arg(i) + *d.url +
                        QStringLiteral("): ") + *skipped);
                }
            }
            // The total includes entries without an address, which were passed over silently: of
            // three entries, one without an address and one failed, this logs 1/3.
            say(QStringLiteral("imageList 共下载 %1/%2 张装饰图")
                    .arg(layers->size())
                    .arg(layout.imageList.size()));
        }

        // The filter the guest saw in the review, on the photos of the strip.
        if (const LutEntryPtr entry = StripFilter::entryFor(filterId)) {
            QList<QByteArray> source;
            for (const MultiGridPhoto& photo : photos) source.append(photo.hdBytes);
            auto baking = StripFilter::bake(source, entry);
            const QList<QByteArray> baked = co_await baking;
            if (!shown) co_return;
            // Only the full-size bytes are replaced, not the thumbnails. Both lengths are checked,
            // so if fewer pictures come back than went in, the remaining photos stay as they were.
            for (qsizetype i = 0; i < photos.size() && i < baked.size(); ++i)
                photos[i].hdBytes = baked[i];
        }

        say(QStringLiteral("即将调用 stitch: clipType=") + QString::number(int(layout.clipType)));
        // The arguments run background, backup, frame, the reverse of the download order. All
        // three have the same type, so the compiler would not notice a swap.
        auto render =
            ImageStitchService::stitchMultiGrid(background, backup, frame, photos, layout);
        const std::optional<StitchedImage> plain = co_await render;
        if (!shown) co_return;
        // The renderer can also report failure by an empty result instead of an exception; this
        // case has its own message and does not pass through the catch block.
        if (!plain) {
            if (strip) strip->setStitching(false);
            showErrorDialog(AppLocalizations::pick(
                l10n, "图片生成失败：返回结果为空。请检查网络或重试",
                "Image generation failed: empty result. Please check network or retry"));
            co_return;
        }
        // Starts as the plain strip, so the preview still has a picture when there are no
        // decorations or the overlay returns nothing.
        StitchedImage preview = *plain;
        if (layers && !layers->isEmpty()) {
            say(AppLocalizations::pick(l10n, "正在为预览图叠加装饰层...",
                                       "正在为预览图叠加装饰层... (EN)"));
            auto overlay =
                ImageStitchService::overlayMultipleLayers(plain->png, layout.clipType, *layers);
            const std::optional<StitchedImage> decorated = co_await overlay;
            if (decorated) preview = *decorated;
        }
        if (!shown || !strip) co_return;
        // The provider gets the decorated preview, the PNG without decorations and the layers
        // themselves as separate values.
        strip->setStitchResult(preview, plain->png, layers);
        if (AppRouter* router = appRouter()) router->go(QStringLiteral("/multi-grid/result"));
        co_return;
    } catch (...) {
        failure = exceptionText(std::current_exception());
    }
    if (!shown) co_return;
    // The try block always ends in a return, so this point is reached only through the catch, and
    // failure holds a text.
    say(QStringLiteral("Error during stitching: ") + *failure);
    if (strip) strip->setStitching(false);
    showErrorDialog(
        AppLocalizations::pick(l10n, "图片生成过程中出错: ", "Error during image generation: ") +
        *failure);
}

void StitchingScreen::showErrorDialog(const QString& message) {
    if (!isMounted()) return;
    OverlayHost* host = rootNavigatorKey().currentContext();
    // Stored before the host is checked, so the message is kept even when there is no overlay to
    // show the dialog in.
    m_dialogMessage = message;
    if (!host) return;
    // The callbacks have to close a route that does not exist until showDialog returns. They share
    // this holder, which is filled afterwards, and its guarded pointer turns null once the route
    // is deleted.
    auto route = std::make_shared<QPointer<DialogRoute>>();
    // The dialog is shown by the overlay host and not as a child of this screen, so a click may
    // come after the screen is gone.
    QPointer<StitchingScreen> self(this);
    auto* dialog = new StitchErrorDialog(
        message,
        [route, self] {
            if (*route) (*route)->close();
            if (self && self->isMounted())
                if (AppRouter* router = appRouter())
                    router->go(QStringLiteral("/multi-grid/templates"));
        },
        [route, self] {
            if (*route) (*route)->close();
            if (!self || !self->isMounted()) return;
            // Has to be cleared first, or runStitchJob would take the failed job for a running one
            // and return at once.
            self->m_running = false;
            self->runStitchJob();
        });
    DialogOptions options;
    // A tap beside the dialog does not dismiss it and the back callback answers false, so the
    // guest chooses between Close and Try Again.
    options.barrierDismissible = false;
    options.barrierLabel = QStringLiteral("StitchError");
    options.onBack = [] { return false; };
    *route = host->showDialog(dialog, options);
    m_dialog = *route;
}
