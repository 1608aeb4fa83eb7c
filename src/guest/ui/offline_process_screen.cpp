/*
 * Finishes a guest photo offline and shows its progress. A coroutine, queued by the constructor,
 * takes a composite the session already holds or has a worker make one from the style and the
 * photo, then has a one-thread pool write it to disk, and moves on to "/print". Its steps write a
 * few state fields and ask for a rebuild, which turns those fields into texts, picture, ring and
 * buttons. Errors travel as exceptions up to the coroutine and end as the failed state. After each
 * wait the coroutine must test that the screen still lives before it touches a member.
 */
#include "guest/ui/offline_process_screen.h"

#include <cmath>
#include <limits>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/app_paths.h"
#include "app/atomic_file.h"
#include "app/app_router.h"
#include "app/clock.h"
#include "app/hold_to_compare_button.h"
#include "app/input_modality.h"
#include "app/json_text.h"
#include "app/log_service.h"
#include "app/network_image_cache.h"
#include "app/ui/busy_ring.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "app/write_failure.h"
#include "frames/multi_grid_template.h"
#include "frames/strip_image_codec.h"
#include "app/ui/kiosk_style.h"
#include "app/ui/network_picture.h"
#include "imaging/offline_compositing.h"
#include "session/generation_result.h"
#include "session/wedding_provider.h"

namespace {

const QColor kDoneGreen(0x4A, 0xDE, 0x80);
const QColor kTitleGreen(0x86, 0xEF, 0xAC);
const QColor kFailRed(0xF8, 0x71, 0x71);
const QColor kRunBlue(0x60, 0xA5, 0xFA);
// The box keeps this height at any window size; its width follows the screen up to kBoxMaxWidth,
// see layoutCard.
constexpr int kBoxHeight = 380;
constexpr int kBoxMaxWidth = 640;

// The part of a failure after "Exception: ", the way a plain error renders.
QString asException(const QString& text) { return QStringLiteral("Exception: ") + text; }

// The key is the dotted name of the value, so the English text reads "Exception: Unreadable style
// value: size.width".
QString styleValueFailure(const AppLocalizations* l10n, const QString& key) {
    return asException(AppLocalizations::pick(l10n, "相框数据无法读取: ", "Unreadable style value: ") + key);
}

// A value of the style: none when absent or null; a number, or a text that
// reads as one, its value; anything else fails.
std::optional<double> numberAt(const Json* map, const char* key, const QString& name,
                               const AppLocalizations* l10n) {
    // A null map counts as an absent value. mapAt returns null for a missing map, so callers can
    // pass its result on untested.
    const Json* value = map ? presentValue(*map, key) : nullptr;
    if (!value) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) {
        bool ok = false;
        const double number = jsonText(value->get<std::string>()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(number)) return number;
    }
    // Booleans, arrays, maps and texts that are no number end here: a value that is present but
    // unreadable is not replaced by a default.
    throw OfflinePathError(styleValueFailure(l10n, name));
}

// A value of another kind counts as no map and does not fail, so the caller goes on to the
// top-level keys.
const Json* mapAt(const Json& style, const char* key) {
    const Json* value = presentValue(style, key);
    return value && value->is_object() ? value : nullptr;
}

// Fractions cut off toward zero; beyond what a canvas can measure is the
// compositing failure.
int whole(double value, const AppLocalizations* l10n) {
    const double cut = std::trunc(value);
    // Converting a double outside the range of int is undefined, so the range is tested first. The
    // test is negated as a whole because NaN makes both comparisons false and must fail too.
    if (!(cut >= double(std::numeric_limits<int>::min()) && cut <= double(std::numeric_limits<int>::max())))
        throw OfflinePathError(OfflineProcessScreen::compositingFailure(l10n));
    return int(cut);
}

// Reads "clipType" either as a map with a "code" or as the bare code itself. Absent or unreadable
// gives 0 and does not fail, unlike the sizes: {"code": 2} gives 2, {"code": 2.5} gives 0, "3"
// gives 3.
int clipCodeOf(const Json& style) {
    const Json* clip = presentValue(style, "clipType");
    if (!clip) return 0;
    const Json* code = clip;
    if (clip->is_object()) {
        code = presentValue(*clip, "code");
        if (!code) return 0;
        // A code that is not a whole number names no clip.
        if (code->is_number_integer()) return int(std::clamp<qint64>(code->get<qint64>(), -1, 99));
        // A float counts when it has no fraction: 2.0 gives 2, while 2.5 and 100.0 give 0. The
        // bound also keeps the conversion to int in range.
        if (code->is_number_float()) {
            const double value = code->get<double>();
            return value == std::trunc(value) && std::abs(value) < 100 ? int(value) : 0;
        }
    }
    // Reached by a bare "clipType" and by a code that is not a number, both read through their
    // text. Text that is no whole number, or is too large for int, leaves ok false and gives 0.
    bool ok = false;
    const int value = jsonTextForm(*code).trimmed().toInt(&ok);
    return ok ? value : 0;
}

// Either path and name are filled or error is. storeResult takes an empty path as the sign of
// failure, so a failing return must leave path empty.
struct StoredFile {
    QString path;
    QString name;
    QString error;
};

// Never replaces an earlier guest's file: a name already taken moves on by
// a millisecond.
StoredFile writeComposite(const QString& folder, const QByteArray& bytes, qint64 millis) {
    // Runs on the writer thread and touches no widget or session; the outcome travels back in the
    // returned struct.
    StoredFile out;
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        out.error = QStringLiteral("cannot create the folder ") + folder;
        return out;
    }
    // The number in the name moves with the attempt: with offline_5000.jpg taken, the next try is
    // offline_5001.jpg. After 1000 taken names the loop gives up with an error.
    for (int attempt = 0; attempt < 1000; ++attempt, ++millis) {
        const QString name = QStringLiteral("offline_%1.jpg").arg(millis);
        const QString path = QDir(folder).filePath(name);
        // The test and the write are separate steps. What keeps another composite from taking the
        // name in between is that fileWriterPool runs one job at a time.
        if (QFileInfo::exists(path)) continue;
        const AtomicFile::Result written = AtomicFile::write(path, bytes);
        // A failed write ends the loop at once; the next name is tried for a taken name, not for a
        // disk error.
        if (!written) {
            // A lack of space is passed on without the path in front; other errors name the file
            // they concern.
            out.error = written.noSpace ? written.error : path + QStringLiteral(": ") + written.error;
            return out;
        }
        out.path = path;
        out.name = name;
        return out;
    }
    out.error = QStringLiteral("no free file name in ") + folder;
    return out;
}

}  // namespace

// The badge over the title: processing, error or done.
class OfflineStatusBadge : public QWidget {
public:
    enum class Look { running, failed, done };
    explicit OfflineStatusBadge(QWidget* parent) : QWidget(parent), m_ring(new BusyRing(16, kRunBlue, 2, this)) {
        setFixedHeight(34);
    }
    // The ring is a child widget and shows while running; for the other looks paintEvent draws a
    // glyph in its place.
    void set(Look look, const QString& text) {
        m_look = look;
        m_text = text;
        m_ring->setVisible(look == Look::running);
        const QFontMetrics metrics(KioskStyle::font(14, QFont::Bold));
        // Left margin 16, icon 18, gap 8, the text, right margin 16: a text 90 wide gives a badge
        // of 148. paintEvent starts the text at the same 16 + 18 + 8, so the two must change
        // together.
        setFixedWidth(metrics.horizontalAdvance(text) + 16 + 18 + 8 + 16);
        m_ring->move(16, (height() - m_ring->height()) / 2);
        update();
    }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor colour = m_look == Look::failed ? kFailRed : m_look == Look::done ? kDoneGreen : kRunBlue;
        QColor fill = colour;
        fill.setAlpha(40);
        QColor edge = colour;
        edge.setAlpha(120);
        // The pen is centred on its path, so half a pixel of inset keeps the 1 pixel edge inside
        // the widget instead of cut off at the border.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(fill);
        p.setPen(QPen(edge, 1));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.setPen(colour);
        if (m_look != Look::running) {
            p.setFont(KioskStyle::iconFont(18));
            p.drawText(QRect(14, 0, 20, height()), Qt::AlignCenter,
                       QString(QChar(m_look == Look::failed ? KioskStyle::Glyph::close : KioskStyle::Glyph::check)));
        }
        p.setFont(KioskStyle::font(14, QFont::Bold));
        // The rectangle runs past the right edge, which does no harm: the text is left-aligned and
        // set() made the widget wide enough for it.
        p.drawText(QRect(16 + 18 + 8, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
    }

private:
    Look m_look = Look::running;
    QString m_text;
    BusyRing* m_ring;
};

// The picture box: the composite, or the captured photo (faded while the
// composite is made), fitted inside; a turning ring while running.
class OfflineImageBox : public QWidget {
public:
    // The pictures and the animation are borrowed. The screen makes them before the box and keeps
    // the same objects to load and to start or stop.
    OfflineImageBox(QWidget* parent, NetworkPicture* captured, NetworkPicture* composed, QVariantAnimation* spin)
        : QWidget(parent), m_captured(captured), m_composed(composed), m_spin(spin) {
        setFixedHeight(kBoxHeight);
    }
    // captured and faded draw the same photo, faded at 30 percent opacity; composed draws the
    // other picture.
    enum class Shown { captured, composed, faded };
    void set(Shown shown, bool running, bool done, bool failed) {
        m_shown = shown;
        m_running = running;
        m_done = done;
        m_failed = failed;
        update();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // The target is in device pixels, so that pictures stay sharp on a scaled display: 640 by
        // 380 at a ratio of 1.5 asks for 960 by 570.
        const QSize pixels = (QSizeF(size()) * devicePixelRatioF()).toSize();
        m_captured->setTargetSize(pixels);
        m_composed->setTargetSize(pixels);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The widest edge drawn below is 2.5, of which 1.25 falls outside the path, so an inset of
        // 1.5 keeps it whole.
        const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        QPainterPath shape;
        shape.addRoundedRect(r, 16, 16);
        p.fillPath(shape, QColor(0, 0, 0, 90));
        NetworkPicture* source = m_shown == Shown::composed ? m_composed : m_captured;
        // Until the picture is loaded the dark box stays empty but for the ring and the edge. The
        // picture's changed signal leads to a rebuild, which repaints the box.
        if (source->state() == NetworkPicture::State::loaded) {
            const qreal dpr = devicePixelRatioF();
            // Fitted in device pixels, with 8 taken off each dimension as a margin. A 640 by 380
            // box at ratio 1 leaves 637 by 377 after the inset and 629 by 369 for the picture.
            QImage shown = NetworkPicture::fitted(source->image(), (r.size() * dpr).toSize() - QSize(8, 8),
                                                  PictureFit::contain);
            // Tells the painter that these are device pixels; without it the image would be drawn
            // too large by the ratio. The next line divides by the same ratio to centre it in
            // logical units.
            shown.setDevicePixelRatio(dpr);
            const QSizeF size = QSizeF(shown.size()) / dpr;
            // Saved and restored so that the clip and the faded opacity end with the picture and
            // do not reach the ring and the edge.
            p.save();
            p.setClipPath(shape);
            if (m_shown == Shown::faded) p.setOpacity(0.3);
            p.drawImage(QPointF(r.center().x() - size.width() / 2, r.center().y() - size.height() / 2), shown);
            p.restore();
        }
        if (m_running && m_spin) {
            const qreal side = 72;
            // The box keeps no angle of its own: it reads the animation at paint time, and the
            // screen repaints the box on each tick.
            const qreal angle = m_spin->currentValue().toDouble();
            BusyRing::paint(p, QRectF(r.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), angle,
                            kRunBlue, 4);
        }
        const QColor edge = m_done ? kDoneGreen : m_failed ? kFailRed : QColor(255, 255, 255, 40);
        p.setPen(QPen(edge, m_done || m_failed ? 2.5 : 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }

private:
    NetworkPicture* m_captured;
    NetworkPicture* m_composed;
    QVariantAnimation* m_spin;
    Shown m_shown = Shown::faded;
    bool m_running = true;
    bool m_done = false;
    bool m_failed = false;
};

namespace {

// "返回首页 / BACK TO HOME" with its "[Enter]" hint, outlined in red.
class BackHomeButton : public QAbstractButton {
public:
    explicit BackHomeButton(QWidget* parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(260, 72);
        setObjectName(QStringLiteral("offline_back_home"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half of the 3 wide focus pen fits into this inset of 2. It leaves a height of 68, which
        // the rows below fill as 8 + 30 + 22 + 8.
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        QColor fill = kFailRed;
        fill.setAlpha(isDown() ? 60 : 24);
        p.setBrush(fill);
        p.setPen(QPen(showsFocusFrame(this) ? QColor(Qt::white) : kFailRed, showsFocusFrame(this) ? 3 : 1.5));
        p.drawRoundedRect(r, 16, 16);
        p.setPen(kFailRed);
        p.setFont(KioskStyle::font(18, QFont::Bold));
        p.drawText(QRectF(r.left(), r.top() + 8, r.width(), 30), Qt::AlignCenter, text());
        QColor hint = kFailRed;
        hint.setAlpha(170);
        p.setPen(hint);
        p.setFont(KioskStyle::monoFont(12));
        p.drawText(QRectF(r.left(), r.top() + 38, r.width(), 22), Qt::AlignCenter, QStringLiteral("[Enter]"));
    }
    // An ignored key event goes on to the parent widget, so keys pressed while this button has
    // focus can reach the shortcut wrapper. QAbstractButton's own handler would take Space as a
    // click here.
    void keyPressEvent(QKeyEvent* event) override { event->ignore(); }
    void keyReleaseEvent(QKeyEvent* event) override { event->ignore(); }
    // The outline depends on the focus, so both focus handlers ask for a repaint.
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

// ---- the message ---------------------------------------------------------------------

QString OfflineProcessScreen::compositingFailure(const AppLocalizations* l10n) {
    // Shared by sizes out of range, a canvas that is too large and a worker that returns nothing,
    // so the guest reads the same text for each.
    return asException(AppLocalizations::pick(l10n, "图片合成失败", "Image compositing failed"));
}

// Settles the canvas size first, then the place of the photo with its fallbacks, then the clip,
// and tests the canvas before it packs the result. It reads no screen state, so it can run without
// a screen.
QVariantMap OfflineProcessScreen::compositingMessage(const Json& style, const QByteArray& photo,
                                                     const std::optional<QString>& framePath,
                                                     const std::optional<QString>& backPath,
                                                     const AppLocalizations* l10n) {
    const Json* size = mapAt(style, "size");
    const Json* location = mapAt(style, "imageLocation");
    const Json* imageSize = mapAt(style, "imageSize");
    // Tries the places in order and takes the first value present: without "size" and with a
    // top-level "width" of "1500" it gives 1500. An unreadable value in an earlier place throws
    // and does not fall through to the next. The name in the error is the nested one even when the
    // top-level key was at fault, so a bad "imageX" is reported as "imageLocation.x".
    auto first = [&](std::initializer_list<std::pair<const Json*, const char*>> places, const char* name,
                     double fallback) {
        for (const auto& [map, key] : places) {
            if (const std::optional<double> value = numberAt(map, key, QString::fromLatin1(name), l10n))
                return *value;
        }
        return fallback;
    };
    // The defaults stand in for absent values alone; a zero written in the style stays zero here.
    const int width = whole(first({{size, "width"}, {&style, "width"}}, "size.width", kDefaultWidth), l10n);
    const int height = whole(first({{size, "height"}, {&style, "height"}}, "size.height", kDefaultHeight), l10n);
    int x = whole(first({{location, "x"}, {&style, "imageX"}}, "imageLocation.x", 0), l10n);
    int y = whole(first({{location, "y"}, {&style, "imageY"}}, "imageLocation.y", 0), l10n);
    int w = whole(first({{imageSize, "width"}, {&style, "imageWidth"}}, "imageSize.width", 0), l10n);
    int h = whole(first({{imageSize, "height"}, {&style, "imageHeight"}}, "imageSize.height", 0), l10n);
    // A zero width or height means the style gave no usable photo size. The first grid slot then
    // replaces all four numbers, so an x or y read above is dropped together with the size.
    if (w == 0 || h == 0) {
        const Json* grid = presentValue(style, "gridList");
        if (grid && grid->is_array() && !grid->empty()) {
            // The slot as every template reader takes it: top-level keys or
            // the "location" and "size" maps.
            const TemplateSlot slot = TemplateSlot::fromJson((*grid)[0]);
            x = whole(slot.x, l10n);
            y = whole(slot.y, l10n);
            w = whole(slot.width, l10n);
            h = whole(slot.height, l10n);
        }
    }
    // With no size from the slot either, the photo takes the size of the canvas. x and y are kept:
    // a style with none of these keys gives a photo of 1800 by 1200 at 0, 0.
    if (w == 0 || h == 0) {
        w = width;
        h = height;
    }
    const int clip = clipCodeOf(style);
    // The canvas (doubled for a clip) must be one the worker may make.
    const qint64 canvasW = qint64(width) * (clip == 2 ? 2 : 1);
    const qint64 canvasH = qint64(height) * (clip == 3 ? 2 : 1);
    if (canvasW > 0 && canvasH > 0 && canvasW * canvasH * 4 > StripImageCodec::kMaxBitmapBytes)
        throw OfflinePathError(compositingFailure(l10n));

    QVariantMap message;
    message.insert(OfflineCompositing::kUserImage, photo);
    // The key is present even without a frame; a null QVariant then stands for no file. The back
    // image below works the same way.
    message.insert(OfflineCompositing::kFramePath, framePath ? QVariant(*framePath) : QVariant());
    message.insert(OfflineCompositing::kBackPath, backPath ? QVariant(*backPath) : QVariant());
    message.insert(OfflineCompositing::kTargetWidth, width);
    message.insert(OfflineCompositing::kTargetHeight, height);
    message.insert(OfflineCompositing::kPhotoX, x);
    message.insert(OfflineCompositing::kPhotoY, y);
    message.insert(OfflineCompositing::kPhotoW, w);
    message.insert(OfflineCompositing::kPhotoH, h);
    message.insert(OfflineCompositing::kClipCode, clip);
    return message;
}

// ---- the screen ----------------------------------------------------------------------

OfflineProcessScreen::OfflineProcessScreen(QWidget* parent) : ScreenBase(parent) {
    setObjectName(QStringLiteral("OfflineProcessScreen"));
    // Without a context m_wedding stays null. The screen still builds, but runOfflinePath then
    // returns at once and the first texts stay.
    if (AppContext* context = AppContext::of(this)) m_wedding = context->weddingProvider();

    // A full turn takes 2000 ms at an even pace, so 500 ms is 90 degrees. The loop count of -1
    // keeps it turning until it is stopped.
    m_spin = new QVariantAnimation;
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(2000);
    m_spin->setLoopCount(-1);
    ownAnimation(m_spin);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("offline_content"));
    m_content->setAttribute(Qt::WA_StyledBackground);
    // Both rules are bound to object names, so the labels and buttons inside do not pick up the
    // gradient or the card's border.
    m_content->setStyleSheet(QStringLiteral(
        "#offline_content { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #0B0D12, stop:1 #111827); }"
        "#offline_card { background: #161A22; border: 1px solid rgba(255,255,255,20); border-radius: 24px; }"));
    UsbKeyShortcutWrapper::Options keys;
    // Back and confirm do the same in every state. A guest can thus leave in the middle of
    // compositing, and the coroutine finds its guard false after the wait.
    keys.onBackPressed = [this] { backToHome(); };
    keys.onConfirm = [this] { backToHome(); };
    keys.confirmEvenWhenFocused = true;
    keys.backspaceIsBack = true;
    m_wrapper = new UsbKeyShortcutWrapper(m_content, keys, this);

    // Made before the box, which takes both pointers in its constructor.
    m_captured = new NetworkPicture(PictureFit::contain, this);
    m_composed = new NetworkPicture(PictureFit::contain, this);
    for (NetworkPicture* picture : {m_captured, m_composed})
        connect(picture, &NetworkPicture::changed, this, [this] { requestRebuild(); });

    m_card = new QWidget(m_content);
    m_card->setObjectName(QStringLiteral("offline_card"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(40, 36, 40, 36);
    column->setSpacing(16);
    m_badge = new OfflineStatusBadge(m_card);
    column->addWidget(m_badge, 0, Qt::AlignHCenter);
    m_title = new QLabel(m_card);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(KioskStyle::font(30, QFont::Bold));
    column->addWidget(m_title);
    m_description = new QLabel(m_card);
    // Plain text matters most here: a failure puts paths and exception texts into this label, and
    // Qt could otherwise take some of them for markup.
    m_description->setTextFormat(Qt::PlainText);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    m_description->setFont(KioskStyle::font(16));
    m_description->setStyleSheet(QStringLiteral("color: rgba(255,255,255,170); background: transparent;"));
    column->addWidget(m_description);
    m_box = new OfflineImageBox(m_card, m_captured, m_composed, m_spin);
    column->addWidget(m_box);
    // Repaints the box alone; a rebuild on each tick would also set the texts and lay out the card
    // again.
    connect(m_spin, &QVariantAnimation::valueChanged, m_box, [this] { m_box->update(); });
    m_compare = new HoldToCompareButton(m_card);
    // Holding the button changes state and not the box directly: the rebuild picks the picture
    // through shownPicture and sets the button to match.
    connect(m_compare, &HoldToCompareButton::changed, this,
            [this](bool pressed) { setState(m_showCapturedPhoto, pressed); });
    column->addWidget(m_compare, 0, Qt::AlignHCenter);

    m_footerDone = new QWidget(m_card);
    auto* doneColumn = new QVBoxLayout(m_footerDone);
    doneColumn->setContentsMargins(0, 4, 0, 0);
    doneColumn->setSpacing(6);
    m_returning = new QLabel(m_footerDone);
    m_returning->setAlignment(Qt::AlignCenter);
    m_returning->setFont(KioskStyle::font(16, QFont::DemiBold));
    m_returning->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    m_pressEnter = new QLabel(m_footerDone);
    m_pressEnter->setAlignment(Qt::AlignCenter);
    m_pressEnter->setFont(KioskStyle::font(13));
    m_pressEnter->setStyleSheet(QStringLiteral("color: rgba(255,255,255,130); background: transparent;"));
    doneColumn->addWidget(m_returning);
    doneColumn->addWidget(m_pressEnter);
    column->addWidget(m_footerDone);

    m_backButton = new BackHomeButton(m_card);
    // The member is a plain QWidget pointer because the button's class is local to this file,
    // hence the cast to reach its signal and, in rebuild, its text.
    connect(static_cast<QAbstractButton*>(m_backButton), &QAbstractButton::clicked, this, [this] { backToHome(); });
    column->addWidget(m_backButton, 0, Qt::AlignHCenter);
    m_wrapper->setDefaultFocus(m_backButton);

    if (m_wedding) {
        own(connect(m_wedding, &WeddingProvider::changed, this, [this] { requestRebuild(); }));
        // Gives the box something to show while the composite is made; the photo is loaded here
        // once and not again on a rebuild.
        if (const auto& photo = m_wedding->photoBytes(); photo && !photo->isEmpty()) m_captured->setBytes(*photo);
    }
    m_spin->start();
    // Called directly so that the texts and visible rows are set before the screen is first shown.
    rebuild();
    // After the first frame.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The call waits in the event queue, so the screen may have closed by the time it
            // runs. The returned task is not kept: a QCoro task starts when called and goes on
            // without its handle.
            if (isMounted()) runOfflinePath();
        },
        Qt::QueuedConnection);
}

OfflineProcessScreen::~OfflineProcessScreen() = default;

void OfflineProcessScreen::onRelease() {
    if (m_spin) m_spin->stop();
}

void OfflineProcessScreen::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    // Before layoutCard, which centres the card by the size of the content widget handed to this
    // wrapper.
    m_wrapper->setGeometry(rect());
    layoutCard();
}

void OfflineProcessScreen::layoutCard() {
    // Four fifths of the screen, at most 640 and at least 100: a width of 700 gives a box of 560,
    // one of 1080 gives 640.
    const int boxWidth = std::min(kBoxMaxWidth, int(width() * 0.8));
    m_box->setFixedWidth(std::max(100, boxWidth));
    // 80 is the left and right margin of the card's column, 40 each, and must follow them if they
    // change.
    m_card->setFixedWidth(m_box->width() + 80);
    m_card->adjustSize();
    m_card->move((m_content->width() - m_card->width()) / 2, (m_content->height() - m_card->height()) / 2);
}

QString OfflineProcessScreen::titleText() const {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    // No status yet, or one not listed below, ends in the initializing text at the bottom.
    const QString key = m_statusKey.value_or(QString());
    if (key == QLatin1String("offlineCompositing")) return AppLocalizations::pick(l10n, "照片合成中...", "Compositing photo...");
    if (key == QLatin1String("offlinePrepPrint"))
        return AppLocalizations::pick(l10n, "正在准备打印文件...", "Preparing print file...");
    if (key == QLatin1String("offlineProcessDone")) return AppLocalizations::pick(l10n, "处理完成！", "Processing Complete!");
    if (key == QLatin1String("offlineProcessFailed")) return AppLocalizations::pick(l10n, "处理失败", "Processing failed");
    return AppLocalizations::pick(l10n, "正在初始化本地引擎", "Initializing local engine...");
}

QString OfflineProcessScreen::descriptionText() const {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    if (!m_detailKey)
        return AppLocalizations::pick(l10n, "正在处理您的照片，请稍候...", "Processing your photos, please wait...");
    const QString& key = *m_detailKey;
    if (key == QLatin1String("offlineCompositingDesc"))
        return AppLocalizations::pick(l10n, "正在将您的照片与相框合成...", "Merging your photo with the frame...");
    if (key == QLatin1String("offlinePrepPrintDesc"))
        return AppLocalizations::pick(l10n, "正在优化以获得最佳打印质量...", "Optimizing for best print quality...");
    if (key == QLatin1String("offlineProcessSuccess"))
        return AppLocalizations::pick(l10n, "照片已在离线模式下成功拍摄", "Photo captured successfully in offline mode");
    if (key == QLatin1String("offlineProcessSuccessGen"))
        return AppLocalizations::pick(l10n, "照片已在离线模式下成功生成", "Photo generated successfully in offline mode");
    // An unknown key is shown as it stands. This is how a failure reaches the guest: fail() stores
    // its finished text in m_detailKey.
    return key;
}

QString OfflineProcessScreen::shownPicture() const {
    // Holding the compare button counts only with a photo in the session; otherwise the composite,
    // if there is one, stays in view.
    const bool hasPhoto = m_wedding && m_wedding->photoBytes() && !m_wedding->photoBytes()->isEmpty();
    if (m_showCapturedPhoto && hasPhoto) return QStringLiteral("captured");
    if (m_composedImage) return QStringLiteral("composed");
    return QStringLiteral("faded");
}

void OfflineProcessScreen::rebuild() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    // Running has no flag of its own: it is the absence of both others. Where both are looked at,
    // failed is tested first for the badge, while fail() clears done so that they do not stand
    // together.
    const bool running = !m_isDone && !m_isFailed;
    if (m_isFailed) {
        m_badge->set(OfflineStatusBadge::Look::failed, AppLocalizations::pick(l10n, "出错", "Error"));
    } else if (m_isDone) {
        m_badge->set(OfflineStatusBadge::Look::done, AppLocalizations::pick(l10n, "已完成", "Done"));
    } else {
        m_badge->set(OfflineStatusBadge::Look::running, AppLocalizations::pick(l10n, "处理中", "Processing"));
    }
    m_title->setText(titleText());
    m_title->setStyleSheet(m_isDone ? QStringLiteral("color: #86EFAC; background: transparent;")
                                    : QStringLiteral("color: white; background: transparent;"));
    m_description->setText(descriptionText());

    // Must come before the box is set, so that the picture has its bytes when the box is told to
    // show it.
    if (m_composedImage) m_composed->setBytes(*m_composedImage);
    const QString shown = shownPicture();
    m_box->set(shown == QLatin1String("captured")   ? OfflineImageBox::Shown::captured
               : shown == QLatin1String("composed") ? OfflineImageBox::Shown::composed
                                                    : OfflineImageBox::Shown::faded,
               running, m_isDone, m_isFailed);
    if (running && m_spin->state() != QAbstractAnimation::Running) m_spin->start();
    // Stopping also ends the repaints of the box, which hang on the animation's valueChanged.
    if (!running) m_spin->stop();

    // There is something to compare only when this screen made the composite. One taken ready from
    // the session is not put into m_composedImage, so the button stays hidden then.
    m_compare->setVisible(m_isDone && m_composedImage.has_value());
    m_compare->setPressed(m_showCapturedPhoto);
    m_footerDone->setVisible(m_isDone);
    const bool english = l10n && l10n->isEnglish();
    // The number is fixed text: nothing counts it down here.
    m_returning->setText(english ? QStringLiteral("RETURNING TO CAMERA IN 4 SECONDS")
                                 : QStringLiteral("将在 4 秒后返回相机"));
    m_pressEnter->setText(AppLocalizations::pick(l10n, "按 [Enter] 立即返回", "Press [Enter] to return immediately"));
    static_cast<QAbstractButton*>(m_backButton)->setText(AppLocalizations::pick(l10n, "返回首页", "BACK TO HOME"));
    m_backButton->setVisible(m_isFailed);
    // Rows were shown or hidden and the description may wrap differently, so the card's height has
    // changed and it must be centred again.
    layoutCard();
}

void OfflineProcessScreen::setPhase(std::optional<QString> status, std::optional<QString> detail) {
    // Lets the coroutine call this after a wait without harm: on a released screen the phase is
    // dropped.
    if (!isMounted()) return;
    m_statusKey = std::move(status);
    m_detailKey = std::move(detail);
    requestRebuild();
}

void OfflineProcessScreen::fail(const QString& text) {
    if (!isMounted()) return;
    m_statusKey = QStringLiteral("offlineProcessFailed");
    // Finished text and not a key; descriptionText passes it through.
    m_detailKey = text;
    m_isFailed = true;
    // A failure can follow done, since done is set before the file is written. If that write
    // fails, the badge turns from done to error and the way home appears.
    m_isDone = false;
    requestRebuild();
}

QThreadPool& OfflineProcessScreen::fileWriterPool() {
    // Never destroyed: a write still running at exit finishes on its own.
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(1);
        return created;
    }();
    return *pool;
}

QCoro::Task<QString> OfflineProcessScreen::storeResult(QByteArray bytes) {
    // What the screen provides is gathered before the wait. Afterwards the code uses locals alone,
    // so it may go on after the screen is gone, and the QPointer turns null if the session goes
    // too.
    QPointer<WeddingProvider> session = m_wedding;
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const QString failurePrefix = AppLocalizations::pick(l10n, "照片保存失败: ", "Could not save the photo: ");
    const QString folder = AppPaths::documentsDir();
    const qint64 millis = Clock::instance().nowMillis();
    // The worker gets the folder, bytes and time as arguments and holds nothing of the screen.
    QFuture<StoredFile> writing = QtConcurrent::run(&fileWriterPool(), &writeComposite, folder, bytes, millis);
    const StoredFile stored = co_await writing;
    // Thrown into the awaiting runOfflinePath, which shows it if the screen still lives.
    if (stored.path.isEmpty())
        throw OfflinePathError(asException(failurePrefix + WriteFailure::shown(stored.error, l10n)));
    // The file is the guest's photo now: it is filed even when the screen
    // closed during the write; only the way on is dropped then.
    if (session) {
        GenerationResult record;
        // A path on this machine and not a web address, which isLocal marks below. The result id
        // is the file's name, such as offline_5001.jpg when 5000 was taken.
        record.imageUrl = stored.path;
        record.qrcodeUrl = QString();
        record.resultId = stored.name;
        record.drawId = QStringLiteral("offline_draw");
        // Read anew after the write, so it can differ from the number in the file name.
        record.timestamp = Clock::instance().nowMillis();
        record.isLocal = true;
        session->addRecentResult(record.toJson());
    }
    co_return stored.path;
}

QCoro::Task<> OfflineProcessScreen::runOfflinePath() {
    // Taken before the first wait. After a co_await the members may be gone, so this is tested
    // before they are touched again.
    const ScreenGuard alive = guard();
    QPointer<WeddingProvider> session = m_wedding;
    if (!session) co_return;
    const std::optional<QByteArray> photo = session->photoBytes();
    if (!photo || photo->isEmpty()) {
        // With no photo there is nothing to finish: the guest goes home without an error.
        if (alive && appRouter()) appRouter()->go(QStringLiteral("/home"));
        co_return;
    }
    const AppLocalizations* l10n = AppLocalizations::of(this);
    try {
        // A composite that is already there skips the pause, the style and the worker, and needs
        // just the write.
        if (const std::optional<QByteArray> stored = session->stitchedBytes()) {
            debugPrint(QStringLiteral("[OfflineProcess] Using pre-captured stitchedResultBytes from provider."));
            if (!alive) co_return;
            m_statusKey = QStringLiteral("offlineProcessDone");
            m_detailKey = QStringLiteral("offlineProcessSuccess");
            // Set before the write, so the guest reads done while the file is still being written;
            // "/print" waits for the file.
            m_isDone = true;
            requestRebuild();
            QCoro::Task<QString> storing = storeResult(*stored);
            co_await storing;
            if (alive && appRouter()) appRouter()->go(QStringLiteral("/print"));
            co_return;
        }

        setPhase(QStringLiteral("offlineCompositing"), QStringLiteral("offlineCompositingDesc"));
        // Holds the compositing text on screen for 800 ms before the work begins, without blocking
        // the event loop.
        QCoro::Task<> pause = Clock::instance().sleep(kCompositingPauseMs);
        co_await pause;
        if (!alive || !session) co_return;
        // Style and photo are read after the pause, not before, because the session may have
        // changed meanwhile. The photo tested at the top may be gone by now, so it is tested
        // again.
        const std::optional<Json> style = session->selectedStyle();
        if (!style) throw OfflinePathError(asException(AppLocalizations::pick(l10n, "未选择相框", "No style selected")));
        const std::optional<QByteArray> capture = session->photoBytes();
        if (!capture || capture->isEmpty())
            throw OfflinePathError(asException(AppLocalizations::pick(l10n, "没有照片", "No photo")));
        setPhase(QStringLiteral("offlinePrepPrint"), QStringLiteral("offlinePrepPrintDesc"));

        // Only what is already on disk: offline nothing is downloaded.
        auto cached = [](const Json& record, const char* key) -> std::optional<QString> {
            const Json* value = presentValue(record, key);
            if (!value) return std::nullopt;
            const QString url = jsonTextForm(*value);
            if (url.isEmpty()) return std::nullopt;
            return NetworkImageCache::instance().lookup(url);
        };
        const QVariantMap message = compositingMessage(*style, *capture, cached(*style, "styleImageUrl"),
                                                       cached(*style, "backImageUrl"), l10n);
        QFuture<std::optional<QByteArray>> compositing = OfflineCompositing::processOfflineImage(message);
        const std::optional<QByteArray> composed = co_await compositing;
        // The worker reports failure by returning nothing or empty bytes, which becomes the common
        // compositing text here.
        if (!composed || composed->isEmpty()) throw OfflinePathError(compositingFailure(l10n));
        // A guest who left during compositing gets no file: the composite is dropped. Once the
        // write has begun, storeResult files it regardless.
        if (!alive || !session) co_return;

        // Kept before the rebuild is asked for, so that done, the new picture and the compare
        // button appear together.
        m_composedImage = *composed;
        m_statusKey = QStringLiteral("offlineProcessDone");
        m_detailKey = QStringLiteral("offlineProcessSuccessGen");
        m_isDone = true;
        requestRebuild();
        // The session gets the composite before the file exists, so it has it even if the write
        // then fails.
        session->setStitchedResult(*composed);
        QCoro::Task<QString> storing = storeResult(*composed);
        co_await storing;
        if (alive && appRouter()) appRouter()->go(QStringLiteral("/print"));
    } catch (const OfflinePathError& e) {
        // This type must be caught before std::exception, its base. Its text already starts with
        // "Exception: ", and the general handler would put the prefix there twice.
        if (alive) fail(e.text());
    } catch (const std::exception& e) {
        if (alive) fail(asException(QString::fromUtf8(e.what())));
    }
}

void OfflineProcessScreen::backToHome() {
    // A second key press after the screen was left must not reset the session again.
    if (!isMounted()) return;
    if (m_wedding) {
        // Read before the reset and put back after it, so that the mode survives whatever the
        // reset clears. The order of these lines matters.
        const bool offline = m_wedding->isOfflineMode();
        m_wedding->resetSession();
        m_wedding->setOfflineMode(offline);
    }
    if (AppRouter* router = appRouter()) router->go(QStringLiteral("/home"));
}
