/*
 * Shows the print queue beside the current task and the printer's state, and lets a task be
 * cancelled. A timer calls fetchQueue, which stores the answer in m_queue, finds the selected task
 * again and asks for a rebuild; rebuild() then refreshes the printer card, the list and the panel.
 * List rows are matched by key and kept, and the panel is made again when its look has changed, so
 * focus, scroll place and pictures survive a refresh. A cancel goes through a dialog to sendCancel
 * and ends in a new fetch. Coroutines check a guard after waiting, because the screen may be gone.
 */
#include "printing/ui/print_monitor_screen.h"

#include <algorithm>

#include <QApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "api/api_service.h"
#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/input_modality.h"
#include "app/json_text.h"
#include "app/log_service.h"
#include "app/overlay_host.h"
#include "app/ui/kiosk_style.h"
#include "app/ui/network_picture.h"
#include "app/ui/print_controls.h"
#include "printing/hardware_provider.h"
#include "printing/print_turns.h"
#include "printing/ui/printer_dialog_controls.h"

namespace {

QLabel* textLabel(const QString& text, double px, int weight, const QColor& colour,
                  QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Some of these texts come from the server. As plain text a "<" in them is shown and not taken
    // for markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(KioskStyle::font(px, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QLabel* iconLabel(char16_t glyph, int px, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(KioskStyle::glyph(glyph), parent);
    label->setFont(KioskStyle::iconFont(px));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// Gives an empty text for a task that is no object, a missing key and a null value alike, so
// callers need to test for emptiness only. Other values go through jsonTextForm, so that an id
// sent as a number can be handled as text too.
QString textAt(const Json& task, const char* key) {
    if (!task.is_object()) return {};
    const auto it = task.find(key);
    if (it == task.end() || it->is_null()) return {};
    return jsonTextForm(*it);
}

// A text cut to at most `lines` lines of width with an ellipsis.
QString clipLines(const QString& text, const QFont& font, int width, int lines) {
    // Compares the height of the wrapped text with the height of the allowed lines and returns a
    // text that fits unchanged.
    const QFontMetrics fm(font);
    if (fm.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height() <=
        fm.lineSpacing() * lines)
        return text;
    // Cuts the text as if it were one long line. For 170 pixels and 2 lines that is 340 pixels
    // less four average characters, a reserve for the space that word wrapping leaves at the line
    // ends.
    return fm.elidedText(text, Qt::ElideRight, width * lines - fm.averageCharWidth() * 4);
}

// The picture a task shows: its cover, else its image.
QString coverOf(const Json& task) {
    const QString cover = textAt(task, "coverUrl");
    return cover.isEmpty() ? textAt(task, "imageUrl") : cover;
}

// A picture inside widget could not be loaded: a refresh tries it again.
bool hasFailedPicture(const QWidget* widget) {
    // Looks through all levels of children, so it works for a row's card as well as for the
    // panel's scroll area.
    const auto views = widget->findChildren<MonitorImageView*>();
    return std::any_of(views.begin(), views.end(), [](const MonitorImageView* view) {
        return view->phase() == MonitorImageView::Phase::failed;
    });
}

// The network print listener's switch: shows the flag, never takes focus.
class ListenerSwitch : public QAbstractButton {
public:
    // Being checkable, the switch flips by itself on a click and then reports its new state;
    // rebuildPrinterCard sets it back to the provider's flag. It takes no focus because the card
    // beside it offers the same toggle to the keyboard. The object name is what rebuildPrinterCard
    // finds it by.
    explicit ListenerSwitch(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(52, 30);
        setObjectName(QStringLiteral("listener_switch"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track = QRectF(rect()).adjusted(2, 4, -2, -4);
        QPainterPath path;
        path.addRoundedRect(track, track.height() / 2, track.height() / 2);
        p.fillPath(path, isChecked() ? KioskStyle::kGreen : QColor(0x55, 0x55, 0x5E));
        // In the 52 x 30 widget the track is 48 x 22 and the knob 16 wide. The knob starts at x =
        // 5 when off and at x = 31 when on, 3 pixels from either end of the track.
        const double d = track.height() - 6;
        const double x = isChecked() ? track.right() - 3 - d : track.left() + 3;
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(x, track.top() + 3, d, d));
    }
};

// The round back arrow of the top-left corner.
class MonitorBackButton : public QAbstractButton {
public:
    explicit MonitorBackButton(QWidget* parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(52, 52);
        setObjectName(QStringLiteral("monitor_back"));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Both key events are passed on unhandled, so the click that QAbstractButton makes of the
    // Space key does not happen here, and the parents decide what a key does.
    void keyPressEvent(QKeyEvent* event) override { event->ignore(); }
    void keyReleaseEvent(QKeyEvent* event) override { event->ignore(); }
    void focusInEvent(QFocusEvent* event) override {
        QAbstractButton::focusInEvent(event);
        // The focus frame is drawn in paintEvent, so a change of focus needs a repaint.
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QAbstractButton::focusOutEvent(event);
        update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool focused = showsFocusFrame(this);
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        p.setBrush(focused ? QColor(Qt::white) : QColor(255, 255, 255, 30));
        p.setPen(focused ? QPen(KioskStyle::kBlue, 3) : Qt::NoPen);
        p.drawEllipse(r);
        p.setPen(focused ? QColor(Qt::black) : QColor(Qt::white));
        p.setFont(KioskStyle::iconFont(26));
        p.drawText(rect(), Qt::AlignCenter, KioskStyle::glyph(KioskStyle::Glyph::arrowBack));
    }
};

// A small round icon button (the list card's cancel).
class KioskLikeIconButton : public QAbstractButton {
public:
    // The glyph is fixed at construction and drawn in red. As with the back button, keys are
    // ignored and left to the parents.
    KioskLikeIconButton(char16_t glyph, QWidget* parent) : QAbstractButton(parent), m_glyph(glyph) {
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(44, 44);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override { event->ignore(); }
    void keyReleaseEvent(QKeyEvent* event) override { event->ignore(); }
    void focusInEvent(QFocusEvent* event) override {
        QAbstractButton::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QAbstractButton::focusOutEvent(event);
        update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (showsFocusFrame(this)) {
            p.setPen(QPen(KioskStyle::kBlue, 2));
            p.setBrush(KioskStyle::faded(KioskStyle::kBlue, 0.3));
            p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
        }
        p.setPen(KioskStyle::kRed);
        p.setFont(KioskStyle::iconFont(24));
        p.drawText(rect(), Qt::AlignCenter, KioskStyle::glyph(m_glyph));
    }

private:
    char16_t m_glyph;
};

// The confirmation before a task is cancelled.
class CancelConfirmDialog : public ScreenBase {
public:
    // Reports the answer through done and leaves the closing to the caller. Dismissing the dialog
    // in another way does not call done at all.
    CancelConfirmDialog(std::function<void(bool)> done, QWidget* parent = nullptr)
        : ScreenBase(parent) {
        setObjectName(QStringLiteral("CancelConfirmDialog"));
        const AppLocalizations* l10n = nullptr;
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(28, 24, 28, 20);
        layout->setSpacing(16);
        m_title = textLabel(QString(), 20, QFont::Bold, Qt::white, this);
        m_text = textLabel(QString(), 15, QFont::Normal, QColor(255, 255, 255, 190), this);
        m_text->setWordWrap(true);
        layout->addWidget(m_title);
        layout->addWidget(m_text);
        auto* row = new QHBoxLayout;
        row->addStretch();
        // These first button texts are picked without a locale; rebuild() sets all four texts
        // again with the one found from the dialog's place in the widget tree.
        m_keep = new PrintDialogButton(AppLocalizations::pick(l10n, "暂不取消", "Keep Task"),
                                       KioskStyle::kGrey, false, this);
        m_keep->setObjectName(QStringLiteral("cancel_keep"));
        m_confirm = new PrintDialogButton(AppLocalizations::pick(l10n, "确认取消", "Cancel Task"),
                                          KioskStyle::kRed, true, this);
        m_confirm->setObjectName(QStringLiteral("cancel_confirm"));
        connect(m_keep, &QAbstractButton::clicked, this, [done] { done(false); });
        connect(m_confirm, &QAbstractButton::clicked, this, [done] { done(true); });
        row->addWidget(m_keep);
        row->addWidget(m_confirm);
        layout->addLayout(row);
        setFixedWidth(440);
        retranslate();
    }

protected:
    void rebuild() override {
        const AppLocalizations* l10n = AppLocalizations::of(this);
        m_title->setText(AppLocalizations::pick(l10n, "确认取消", "Confirm Cancellation"));
        m_text->setText(AppLocalizations::pick(l10n, "确定要取消该打印任务吗？",
                                               "Are you sure you want to cancel this print task?"));
        m_keep->setText(AppLocalizations::pick(l10n, "暂不取消", "Keep Task"));
        m_confirm->setText(AppLocalizations::pick(l10n, "确认取消", "Cancel Task"));
    }
    bool event(QEvent* event) override {
        // The locale is looked up from the widget itself, so the texts are set again once the
        // dialog has been moved under a new parent.
        if (event->type() == QEvent::ParentChange) requestRebuild();
        return ScreenBase::event(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 20, 20);
        p.fillPath(shape, KioskStyle::kDialog);
    }

private:
    QLabel* m_title;
    QLabel* m_text;
    PrintDialogButton* m_keep;
    PrintDialogButton* m_confirm;
};

}  // namespace

// ---- FocusableCard --------------------------------------------------------------------------

// The former look, painted over the new content and fading out.
class FocusableCard::LookFade : public QWidget {
public:
    // Lies over the whole card and has to let the mouse through, or a card could not be tapped
    // while it fades.
    explicit LookFade(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    QPixmap picture;
    double opacity = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        if (picture.isNull() || opacity <= 0) return;
        QPainter p(this);
        p.setOpacity(opacity);
        p.drawPixmap(0, 0, picture);
    }
};

// The builder runs inside this constructor and again at each rebuild, so whatever it captures must
// already exist and must stay valid as long as the card does.
FocusableCard::FocusableCard(Builder builder, std::function<void()> onActivate, bool autofocus,
                             QWidget* parent)
    : QWidget(parent),
      m_builder(std::move(builder)),
      m_onActivate(std::move(onActivate)),
      m_autofocus(autofocus) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    build();
    // The focus frame shows in keyboard mode only: a key pressed on the
    // focused card brings it, a tap elsewhere takes it.
    connect(&InputModality::instance(), &InputModality::modeChanged, this, [this] {
        // An unfocused card looks the same in either input mode, so only the focused one is built
        // again.
        if (m_focused) scheduleBuild();
    });
}

void FocusableCard::build() {
    // The look on screen now (with a fade still running) is where the new one starts.
    QPixmap previous;
    // Nothing is grabbed from a hidden card or from content that has not been painted yet, as the
    // fade would then start from a look that was never on screen.
    if (m_content && m_contentShown && isVisible() && !size().isEmpty()) previous = grab();
    QWidget* fresh = m_builder ? m_builder(m_focused) : new QWidget;
    fresh->setParent(this);
    // Presses have to reach the card itself, which handles press and release, and not a label or
    // picture inside it.
    fresh->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (m_content) {
        layout()->replaceWidget(m_content, fresh);
        m_content->removeEventFilter(this);
        m_content->deleteLater();
    } else {
        layout()->addWidget(fresh);
    }
    m_content = fresh;
    // Stays false until eventFilter sees the first paint of the new content. If the card is built
    // twice before a paint, the second build skips the grab and lets a running fade go on.
    m_contentShown = false;
    fresh->installEventFilter(this);
    fresh->show();
    if (!previous.isNull()) {
        fadeFrom(previous);
    } else if (isChangingLook()) {
        // The new content was added last and would lie on top of the fade that is still running.
        m_fade->raise();
    }
}

// Builds at once and not through scheduleBuild, so the new content is in place when the call
// returns. The card, its focus and its action stay.
void FocusableCard::setBuilder(Builder builder) {
    m_builder = std::move(builder);
    build();
}

void FocusableCard::fadeFrom(const QPixmap& previous) {
    if (previous.isNull()) return;
    // The overlay and its animation are made at the first change of look, so a card that never
    // changes does not carry them.
    if (!m_fade) m_fade = new LookFade(this);
    if (!m_lookAnimation) {
        m_lookAnimation = new QVariantAnimation(this);
        m_lookAnimation->setDuration(kLookChangeMs);
        m_lookAnimation->setStartValue(1.0);
        m_lookAnimation->setEndValue(0.0);
        m_lookAnimation->setEasingCurve(QEasingCurve::InOutQuad);
        connect(m_lookAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_fade->opacity = v.toDouble();
            m_fade->update();
        });
        connect(m_lookAnimation, &QVariantAnimation::finished, this, [this] {
            m_fade->hide();
            // Frees the full-size picture of the card as soon as it is no longer drawn.
            m_fade->picture = QPixmap();
        });
    }
    // A change during a fade starts over at full opacity. Nothing jumps, because the grabbed
    // picture already contains the half-faded state.
    m_lookAnimation->stop();
    m_fade->picture = previous;
    m_fade->opacity = 1.0;
    m_fade->setGeometry(rect());
    m_fade->show();
    m_fade->raise();
    m_lookAnimation->start();
}

bool FocusableCard::isChangingLook() const {
    return m_lookAnimation && m_lookAnimation->state() == QAbstractAnimation::Running;
}

void FocusableCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The overlay is not in the layout, so its size has to follow the card by hand.
    if (m_fade) m_fade->setGeometry(rect());
}

bool FocusableCard::eventFilter(QObject* watched, QEvent* event) {
    // Merely notes that the content is being painted; the event goes on as usual. Content that was
    // replaced no longer matches and cannot set the flag.
    if (watched == m_content && event->type() == QEvent::Paint) m_contentShown = true;
    return QWidget::eventFilter(watched, event);
}

// Runs a copy, because the action may rebuild or delete this card while it is running.
void FocusableCard::activate() {
    auto action = m_onActivate;
    if (action) action();
}

// Space activates the card once; the repeats of a held key are ignored, so holding it down does
// not fire again and again. Every other key goes to the parents.
void FocusableCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        event->accept();
        activate();
        return;
    }
    event->ignore();
}

// Accepted so that the release comes to this card. Without it the press would travel on to the
// parent and a tap would do nothing.
void FocusableCard::mousePressEvent(QMouseEvent* event) { event->accept(); }

void FocusableCard::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Lifting the finger outside the card cancels the tap.
    if (rect().contains(event->position().toPoint())) activate();
}

void FocusableCard::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The flag changes at once and the content follows later. A card that loses and regains the
    // focus within one turn is therefore built once, with the final state.
    m_focused = true;
    scheduleBuild();
}

void FocusableCard::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    m_focused = false;
    scheduleBuild();
}

void FocusableCard::scheduleBuild() {
    // Never inside the focus change itself: the window may be going away.
    if (m_buildQueued) return;
    m_buildQueued = true;
    // With this as the context, the queued call is dropped if the card is destroyed first. The
    // flag is cleared before build(), so a change of focus that the build causes can queue another
    // one.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_buildQueued = false;
            build();
        },
        Qt::QueuedConnection);
}

void FocusableCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_autofocus) {
        // Cleared at the first show, so the card does not pull the focus to itself when it is
        // hidden and shown again.
        m_autofocus = false;
        setFocus(Qt::OtherFocusReason);
    }
}

// ---- MonitorImageView -----------------------------------------------------------------------

MonitorImageView::MonitorImageView(const QString& url, QSize box, bool big, QWidget* parent)
    : ScreenBase(parent), m_box(box), m_big(big) {
    // No picture is there yet, so sizeHint gives the size of the empty box. load() sets the size
    // once more when the picture has come.
    setFixedSize(sizeHint());
    if (big) {
        m_spinner = new PrintSpinner(40, KioskStyle::kCyan, this);
        // Centred by hand, as the view has no layout. Small views have no spinner, which is why
        // m_spinner is tested before use.
        m_spinner->move((width() - 40) / 2, (height() - 40) / 2);
        m_spinner->hide();
    }
    if (!url.trimmed().isEmpty()) {
        // Set before load(), which runs at once up to its first wait and may even finish in the
        // call; set afterwards, it would overwrite the final phase. A blank address never gets
        // here and stays at none.
        m_phase = Phase::loading;
        if (m_spinner) m_spinner->show();
        load(url.trimmed());
    }
}

// A shown picture takes the largest size of its own shape within the box: 1800 x 1200 in a box of
// 540 x 1152 becomes 540 x 360. Before that, or after a failure, a big view is at most 480 pixels
// in either direction and a small one fills its box.
QSize MonitorImageView::sizeHint() const {
    if (m_phase == Phase::shown && !m_image.isNull())
        return m_image.size().scaled(m_box, Qt::KeepAspectRatio);
    return m_big ? QSize(std::min(480, m_box.width()), std::min(480, m_box.height())) : m_box;
}

QCoro::Task<> MonitorImageView::load(QString url) {
    const ScreenGuard shown = guard();
    QImage picture = co_await fetchCachedPicture(url);
    // The view may have been deleted during the download. From here on members are used, so this
    // test has to come first.
    if (!shown) co_return;
    m_image = std::move(picture);
    m_phase = m_image.isNull() ? Phase::failed : Phase::shown;
    if (m_spinner) m_spinner->hide();
    // Comes after the phase and the image are set, because sizeHint reads both.
    setFixedSize(sizeHint());
    update();
}

void MonitorImageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_phase == Phase::shown) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 8, 8);
        p.setClipPath(clip);
        p.drawImage(QRectF(rect()), m_image);
        return;
    }
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(box, QColor(0x2A, 0x2A, 0x30));
    // Stays 0 while loading, when the box is drawn without a sign. A failure has a glyph in both
    // sizes; a missing address has one in the small view, while the big view writes a text
    // instead.
    char16_t glyph = 0;
    if (m_phase == Phase::failed)
        glyph = m_big ? KioskStyle::Glyph::brokenImage : KioskStyle::Glyph::error;
    if (m_phase == Phase::none && !m_big) glyph = KioskStyle::Glyph::image;
    if (glyph) {
        p.setPen(KioskStyle::kGrey);
        p.setFont(KioskStyle::iconFont(m_big ? 72 : 30));
        p.drawText(rect(), Qt::AlignCenter, KioskStyle::glyph(glyph));
    }
    if (m_phase == Phase::none && m_big) {
        p.setPen(KioskStyle::kGrey);
        p.setFont(KioskStyle::font(18));
        p.drawText(rect(), Qt::AlignCenter,
                   AppLocalizations::pick(AppLocalizations::of(this), "无预览图", "No Preview"));
    }
}

// ---- PrintMonitorScreen ----------------------------------------------------------------------

PrintMonitorScreen::PrintMonitorScreen(QWidget* parent) : ScreenBase(parent) {
    setObjectName(QStringLiteral("PrintMonitorScreen"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    // Without a context m_hardware stays null, so its uses in this class test for it. The printer
    // card then reads as disconnected and unbound.
    if (AppContext* context = AppContext::of(this)) m_hardware = context->hardwareProvider();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(24);

    auto* left = new QWidget(this);
    left->setFixedWidth(320);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(16);

    // The three focus groups, in reading order: the top-left controls, the
    // queue, the current task.
    m_printerGroup = new QWidget(left);
    auto* top = new QVBoxLayout(m_printerGroup);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(12);
    auto* back = new MonitorBackButton(m_printerGroup);
    connect(back, &QAbstractButton::clicked, this, [this] { goBack(); });
    m_back = back;
    top->addWidget(back, 0, Qt::AlignLeft);
    auto* card = new QWidget(m_printerGroup);
    card->setObjectName(QStringLiteral("monitor_printer_card"));
    card->setStyleSheet(QStringLiteral(
        "#monitor_printer_card { background: rgba(255,255,255,18); border-radius: 14px; }"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(14, 12, 14, 12);
    cardLayout->setSpacing(6);
    auto* cardTop = new QHBoxLayout;
    m_printerIcon = iconLabel(KioskStyle::Glyph::print, 26, KioskStyle::kRed, card);
    m_printerBrand = textLabel(QString(), 16, QFont::Bold, Qt::white, card);
    cardTop->addWidget(m_printerIcon);
    cardTop->addWidget(m_printerBrand, 1);
    cardLayout->addLayout(cardTop);
    m_printerState = textLabel(QString(), 13, QFont::Medium, KioskStyle::kRed, card);
    m_printerState->setWordWrap(true);
    cardLayout->addWidget(m_printerState);
    m_printerWaiting = textLabel(QString(), 13, QFont::Medium, KioskStyle::kAmber, card);
    m_printerWaiting->setObjectName(QStringLiteral("monitor_printer_waiting"));
    m_printerWaiting->setWordWrap(true);
    m_printerWaiting->hide();
    cardLayout->addWidget(m_printerWaiting);
    auto* switcher = new ListenerSwitch(nullptr);
    // clicked is sent for a user's click and not for setChecked, so rebuildPrinterCard can set the
    // switch without calling back into the provider.
    connect(switcher, &QAbstractButton::clicked, this, [this](bool checked) {
        if (m_hardware) m_hardware->setNetworkPrintListenerEnabled(checked);
    });
    m_listenerCard = new FocusableCard(
        [this, switcher](bool focused) {
            auto* content = new QWidget;
            content->setObjectName(QStringLiteral("listener_card_content"));
            // Without keyboard focus the border is transparent and not absent, so the text does
            // not shift by 2 pixels when the focus arrives.
            content->setStyleSheet(
                QStringLiteral(
                    "#listener_card_content { border: 2px solid %1; border-radius: 10px; }")
                    .arg(focused && InputModality::instance().isKeyboard()
                             ? KioskStyle::kBlue.name()
                             : QStringLiteral("transparent")));
            auto* line = new QHBoxLayout(content);
            line->setContentsMargins(10, 6, 6, 6);
            auto* label =
                textLabel(AppLocalizations::pick(AppLocalizations::of(this), "打开网络打印任务监听",
                                                 "Open Network Print Listener"),
                          14, QFont::Medium, Qt::white, content);
            label->setObjectName(QStringLiteral("listener_label"));
            label->setWordWrap(true);
            line->addWidget(label, 1);
            return content;
        },
        [this] {
            // Toggles the provider's flag and not the switch's own state, so the flag stays the
            // one truth. The switch follows in rebuildPrinterCard.
            if (m_hardware)
                m_hardware->setNetworkPrintListenerEnabled(
                    !m_hardware->isNetworkPrintListenerEnabled());
        },
        false, card);
    m_listenerCard->setObjectName(QStringLiteral("listener_card"));
    // The switch lies over the card's content and is not part of it, so a
    // rebuild of the content on focus keeps it.
    auto* listenerRow = new QHBoxLayout;
    listenerRow->addWidget(m_listenerCard, 1);
    switcher->setParent(card);
    listenerRow->addWidget(switcher);
    cardLayout->addLayout(listenerRow);
    top->addWidget(card);
    leftLayout->addWidget(m_printerGroup);

    m_listHeading = textLabel(QString(), 20, QFont::Bold, Qt::white, left);
    leftLayout->addWidget(m_listHeading);
    m_listGroup = new QWidget(left);
    m_listLayout = new QVBoxLayout(m_listGroup);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(m_listGroup, 1);
    row->addWidget(left);

    m_panelGroup = new QWidget(this);
    m_panelLayout = new QVBoxLayout(m_panelGroup);
    m_panelLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_panelGroup, 1);

    // A change of the printer or of the waiting turns redraws the printer card alone; the queue
    // and the panel do not depend on them.
    if (m_hardware)
        own(connect(m_hardware, &HardwareProvider::changed, this,
                    [this] { rebuildPrinterCard(); }));
    own(connect(&PrintTurns::instance(), &PrintTurns::changed, this,
                [this] { rebuildPrinterCard(); }));
    // Fills in the texts and builds the list and the panel once before any answer from the server
    // can arrive.
    rebuild();

    // The refresh starts with the screen; nothing has the focus at first.
    fetchQueue();
    m_refreshTimer = startTimer(kRefreshMs, true, [this] { fetchQueue(); });
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!isMounted()) return;
            QWidget* focus = QApplication::focusWidget();
            // Queued, because focus may still be handed out while the screen is being shown. Only
            // a focus inside this screen is cleared, not one held by a dialog or another window
            // part.
            if (focus && (focus == this || isAncestorOf(focus))) focus->clearFocus();
        },
        Qt::QueuedConnection);
}

PrintMonitorScreen::~PrintMonitorScreen() = default;

// If there is a screen to go back to, the pop is allowed. If not, it is refused and the way home
// is taken at the next turn of the event loop, when the caller has finished with this answer.
bool PrintMonitorScreen::mayPop() {
    AppRouter* router = appRouter();
    if (router && router->canPop()) return true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // By the time the queued call runs, the screen may already have been left in another
            // way.
            if (!isMounted()) return;
            if (AppRouter* r = appRouter()) r->go(QStringLiteral("/home"));
        },
        Qt::QueuedConnection);
    return false;
}

// The back arrow's path: pops where possible, else goes home directly. Without a router nothing
// happens.
void PrintMonitorScreen::goBack() {
    AppRouter* router = appRouter();
    if (!router) return;
    if (router->canPop()) {
        router->pop();
    } else {
        router->go(QStringLiteral("/home"));
    }
}

// Accepts the task list either as data itself or under one of three keys inside data. Any other
// form gives an empty list and no error.
QList<Json> PrintMonitorScreen::tasksOf(const Json& answer) {
    QList<Json> tasks;
    if (!answer.is_object()) return tasks;
    const auto data = answer.find("data");
    if (data == answer.end()) return tasks;
    Json items = Json::array();
    if (data->is_array()) {
        items = *data;
    } else if (data->is_object()) {
        // The first key that exists decides, even if it holds no array: an object with a null
        // "content" and a filled "list" gives no tasks.
        for (const char* key : {"content", "records", "list"}) {
            const auto it = data->find(key);
            if (it != data->end()) {
                if (it->is_array()) items = *it;
                break;
            }
        }
    }
    for (const Json& item : items) {
        if (!item.is_object()) continue;
        const auto id = item.find("printId");
        // Entries without an id are dropped here, because fetchQueue reads task["printId"] without
        // testing for it and the list builds its row keys from it.
        if (id == item.end() || id->is_null()) continue;
        tasks << item;
    }
    return tasks;
}

QCoro::Task<> PrintMonitorScreen::fetchQueue() {
    const ScreenGuard shown = guard();
    // Calls can overlap, as the timer and a finished cancel both start one. Each takes a number
    // and only the latest counts: if request 5 is sent while 4 is still under way, the answer to 4
    // is thrown away.
    const quint64 request = ++m_latestRequest;
    try {
        auto query = ApiService::instance().queryPrintTasks();
        const Json answer = co_await query;
        // The guard is asked first, since m_latestRequest belongs to a screen that may no longer
        // exist.
        if (!shown || request != m_latestRequest) co_return;
        const auto code = answer.is_object() ? answer.find("code") : answer.end();
        // Needs a numeric code of 0 and data that is present and not null; the text "0" would not
        // do.
        const bool ok = code != answer.end() && code->is_number() && code->get<double>() == 0 &&
                        answer.contains("data") && !answer["data"].is_null();
        if (!ok) {
            // A failed answer leaves the former queue on screen and merely ends the loading state,
            // so a short outage does not empty the list.
            if (m_isLoading) setState(m_isLoading, false);
            co_return;
        }
        m_queue = tasksOf(answer);
        if (m_selectedTask) {
            const QString selected = textAt(*m_selectedTask, "printId");
            const Json selectedId = (*m_selectedTask)["printId"];
            std::optional<Json> again;
            for (const Json& task : m_queue) {
                if (task["printId"] == selectedId) {
                    again = task;
                    break;
                }
            }
            // The selection is a copy of a task, so it is replaced by the fresh one with the same
            // id. If the task has left the queue the selection is dropped, and currentTask falls
            // back to the one being printed.
            m_selectedTask = again;
        }
        m_isLoading = false;
        // The loading flag, the queue and the selection are all set by now, so a single rebuild
        // shows them together.
        requestRebuild();
        emit queueTaken();
    } catch (const std::exception& e) {
        debugPrint(QStringLiteral("Error fetching print queue: ") + QString::fromUtf8(e.what()));
        // An error in a request that is no longer the latest must not end the loading state of the
        // one that followed it.
        if (shown && request == m_latestRequest && m_isLoading) setState(m_isLoading, false);
    }
}

// Ignores case and surrounding blanks, so " done " counts as finished.
bool PrintMonitorScreen::isFinishedWord(const QString& word) {
    static const QStringList words = {QStringLiteral("SUCCESS"), QStringLiteral("COMPLETED"),
                                      QStringLiteral("FINISHED"), QStringLiteral("DONE")};
    return words.contains(word.trimmed(), Qt::CaseInsensitive);
}

// Reads the printStatus of a task, either an object with name, code and desc or a plain value with
// desc beside it, and brings it to one code, one label in the booth's language and four flags.
// absentIsPending decides whether a missing status means waiting or stays unknown.
PrintTaskStatus PrintMonitorScreen::statusOf(const Json& task, const AppLocalizations* l10n,
                                             bool absentIsPending) {
    const QString pendingText = AppLocalizations::pick(l10n, "待打印", "Pending");
    const QString printingText = AppLocalizations::pick(l10n, "打印中", "Printing");
    const QString failedText = AppLocalizations::pick(l10n, "打印失败", "Failed");
    PrintTaskStatus s;
    const Json status =
        task.is_object() && task.contains("printStatus") ? task["printStatus"] : Json();
    if (status.is_object()) {
        // The name is preferred to the code, because the comparisons below are made with words
        // such as "PRINTING".
        if (status.contains("name") && !status["name"].is_null()) {
            s.code = jsonTextForm(status["name"]);
        } else if (status.contains("code") && !status["code"].is_null()) {
            s.code = jsonTextForm(status["code"]);
        }
        const QString desc = status.contains("desc") ? jsonTextForm(status["desc"]) : QString();
        // With no description the label starts as pending, and the steps below replace it if the
        // code says something else.
        s.label = desc.isEmpty() ? pendingText : desc;
    } else {
        s.code = status.is_null() ? (absentIsPending ? QStringLiteral("PENDING") : QString())
                                  : jsonTextForm(status);
        const QString desc = textAt(task, "desc");
        s.label = desc.isEmpty() ? s.code : desc;
    }
    // Code or label is enough for a match, both against the fixed word and against the text of the
    // current language. The label is then set to the booth's text, whatever description came with
    // it.
    if (s.label == QLatin1String("PENDING") || s.code == QLatin1String("PENDING") ||
        s.label == pendingText)
        s.label = pendingText;
    if (s.label == QLatin1String("PRINTING") || s.code == QLatin1String("PRINTING") ||
        s.label == printingText)
        s.label = printingText;
    s.printing = s.code == QLatin1String("PRINTING") || s.label == printingText;
    if (s.label == QLatin1String("FAILED") || s.code == QLatin1String("FAILED") ||
        s.label == failedText)
        s.label = failedText;
    s.failed = s.code == QLatin1String("FAILED") || s.label == failedText;
    // Asked after the label has been corrected. For the name "PRINTING" without a description the
    // label began as the pending text; by now it is the printing text, so pending is false as it
    // should be.
    s.pending = s.code == QLatin1String("PENDING") || s.label == pendingText;

    // The monitor asks for unfinished tasks only, but a backend may list a
    // finished one too: it reads as done in the booth's language, whatever
    // word or text the backend gave.
    const QString finishedText = AppLocalizations::pick(l10n, "已完成", "Completed");
    const bool activeCode = s.code == QLatin1String("PENDING") ||
                            s.code == QLatin1String("PRINTING") ||
                            s.code == QLatin1String("FAILED");
    // A finished code wins over any description. A finished label counts only if the code is not
    // one of the three active words: code "PRINTING" with the description "DONE" stays printing,
    // while code "5" with "DONE" is finished.
    if (isFinishedWord(s.code) ||
        (!activeCode && (isFinishedWord(s.label) || s.label == finishedText))) {
        s.label = finishedText;
        s.finished = true;
        // Clears the others, so that the panel cannot offer to cancel a task that is done.
        s.pending = s.printing = s.failed = false;
    }
    return s;
}

QString PrintMonitorScreen::creationTime(const Json& task, const AppLocalizations* l10n) {
    QString time = textAt(task, "gmtCreated");
    if (time.isEmpty()) time = textAt(task, "createTime");
    if (time.isEmpty()) return AppLocalizations::pick(l10n, "未知时间", "Unknown time");
    // The form yyyy-MM-ddTHH:mm:ss has 19 characters, so the cut drops fractions of a second and a
    // zone suffix. The time is shown as sent and not converted to local time.
    if (time.size() > 19) time = time.left(19);
    return time.replace(QLatin1Char('T'), QLatin1Char(' '));
}

// The user's selection comes first, else the first task in queue order that is being printed. With
// neither, the panel reads as idle even if tasks are waiting.
std::optional<Json> PrintMonitorScreen::currentTask() const {
    if (m_selectedTask) return m_selectedTask;
    for (const Json& task : m_queue) {
        if (statusOf(task, AppLocalizations::of(this), false).printing) return task;
    }
    return std::nullopt;
}

void PrintMonitorScreen::selectTask(const Json& task) {
    setState(m_selectedTask, std::optional<Json>(task));
}

// The id arrives as text from the task. One that is not a whole decimal number, such as "12a",
// ends here without a dialog, and so does a task that already reads as finished.
void PrintMonitorScreen::cancelFromText(const QString& printIdText) {
    bool ok = false;
    const qint64 id = printIdText.trimmed().toLongLong(&ok, 10);
    if (!ok || isListedFinished(id)) return;
    cancelTask(id);
}

bool PrintMonitorScreen::isListedFinished(qint64 printId) const {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    for (const Json& task : m_queue) {
        bool ok = false;
        // toLongLong gives 0 for a text it cannot read, so ok is tested too; otherwise such a task
        // would pass for the print with id 0.
        if (textAt(task, "printId").trimmed().toLongLong(&ok, 10) != printId || !ok) continue;
        // A match that is not finished does not end the search, as the same id may be listed more
        // than once.
        if (statusOf(task, l10n).finished) return true;
    }
    return false;
}

// Asks for confirmation and sends the cancel only when the dialog closes with true. Without an
// overlay host there is no dialog and nothing is cancelled.
void PrintMonitorScreen::cancelTask(qint64 printId) {
    OverlayHost* host = rootNavigatorKey().currentContext();
    if (!host || !isMounted()) return;
    // Picked before the dialog opens, so the reason is sent in the language in use when the user
    // asked to cancel.
    const QString reason =
        AppLocalizations::pick(AppLocalizations::of(this), "用户主动取消", "Cancelled by user");
    // Filled after showDialog returns and read when a button is pressed, since the dialog is made
    // before its route exists.
    auto route = std::make_shared<QPointer<DialogRoute>>();
    auto* dialog = new CancelConfirmDialog([route](bool confirmed) {
        if (*route) (*route)->close(confirmed);
    });
    DialogOptions options;
    options.barrierLabel = QStringLiteral("CancelPrintTask");
    *route = host->showDialog(dialog, options);
    const ScreenGuard shown = guard();
    connect(*route, &DialogRoute::closed, this,
            [this, shown, printId, reason](const QVariant& result) {
                if (!shown) return;
                // A dialog that closes without an answer gives no bool, and that counts as keeping
                // the task.
                if (result.typeId() != QMetaType::Bool || !result.toBool()) return;
                // The queue may have been refreshed while the dialog was open:
                // a print that came out meanwhile is not reported cancelled.
                if (isListedFinished(printId)) {
                    showSnack(AppLocalizations::pick(AppLocalizations::of(this),
                                                     "该打印任务已完成，无需取消",
                                                     "This print task has already finished"),
                              true);
                    return;
                }
                sendCancel(printId, reason);
            });
}

// Reports the task to the server with a false status and the reason, then shows the outcome. All
// failures are gathered in one text first, so that the screen is touched in one place, after the
// guard has been asked.
QCoro::Task<> PrintMonitorScreen::sendCancel(qint64 printId, QString reason) {
    const ScreenGuard shown = guard();
    std::optional<QString> failure;
    try {
        auto report = ApiService::instance().reportPrintTaskStatus(printId, false, reason);
        const Json answer = co_await report;
        const auto code = answer.is_object() ? answer.find("code") : answer.end();
        // Success is a numeric code of 0 and nothing else; an answer that is no object fails as
        // well.
        if (code == answer.end() || !code->is_number() || code->get<double>() != 0) {
            QString message =
                answer.is_object() && answer.contains("message") && !answer["message"].is_null()
                    ? jsonTextForm(answer["message"])
                    : QString();
            // The screen may be gone at this point, and then the locale must not be looked up
            // through it.
            if (message.isEmpty())
                message = shown ? AppLocalizations::pick(AppLocalizations::of(this), "接口返回错误",
                                                         "API returned error")
                                : QStringLiteral("接口返回错误");
            failure = QStringLiteral("Exception: ") + message;
        }
    } catch (const std::exception& e) {
        failure = QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
    }
    if (!shown) co_return;
    if (failure) {
        showSnack(AppLocalizations::pick(AppLocalizations::of(this),
                                         "取消失败: ", "Cancellation failed: ") +
                      *failure,
                  false);
        co_return;
    }
    showSnack(AppLocalizations::pick(AppLocalizations::of(this), "打印任务已取消",
                                     "Print task cancelled"),
              true);
    // The queue is read again and not edited here, so the list shows what the server made of the
    // cancel.
    fetchQueue();
}

void PrintMonitorScreen::showSnack(const QString& text, bool success) {
    if (OverlayHost* host = rootNavigatorKey().currentContext())
        host->showSnackBar(text, kSnackMs, success ? SnackBarTone::success : SnackBarTone::error);
}

void PrintMonitorScreen::rebuild() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    m_listHeading->setText(AppLocalizations::pick(l10n, "待打印队列", "Print Queue"));
    rebuildPrinterCard();
    rebuildList();
    rebuildPanel();
}

// Called from rebuild() and directly on changes of the provider or the print turns. It updates the
// existing labels in place, so the listener card keeps its focus.
void PrintMonitorScreen::rebuildPrinterCard() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const bool connected = m_hardware && m_hardware->isConnected();
    const QColor colour = connected ? KioskStyle::kGreen : KioskStyle::kRed;
    QPalette palette = m_printerIcon->palette();
    palette.setColor(QPalette::WindowText, colour);
    m_printerIcon->setPalette(palette);
    const QString brand = m_hardware ? m_hardware->brand().value_or(QString()) : QString();
    m_printerBrand->setText(
        brand.isEmpty() ? AppLocalizations::pick(l10n, "未绑定打印机", "No Printer Bound") : brand);
    m_printerState->setText(connected
                                ? AppLocalizations::pick(l10n, "已连接", "Connected")
                                : AppLocalizations::pick(l10n, "未连接 (请检查电源和网络)",
                                                         "Disconnected (Check power & network)"));
    palette = m_printerState->palette();
    palette.setColor(QPalette::WindowText, colour);
    m_printerState->setPalette(palette);
    // A guest's print waits for the job the printer is on.
    const bool waiting = PrintTurns::instance().waiting() > 0;
    m_printerWaiting->setText(waiting ? AppLocalizations::pick(l10n, "等待当前打印任务完成...",
                                                               "Waiting for the current print "
                                                               "job to finish...")
                                      : QString());
    m_printerWaiting->setVisible(waiting);
    // Brings the switch back in line with the provider after a click, a toggle through the card or
    // a change from elsewhere.
    if (auto* switcher = findChild<QAbstractButton*>(QStringLiteral("listener_switch")))
        switcher->setChecked(m_hardware && m_hardware->isNetworkPrintListenerEnabled());
}

// Shows either a note (spinner or empty text) or the scrolling list. The note is made anew each
// time, while the scroll area is made once and then hidden or shown.
void PrintMonitorScreen::rebuildList() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const bool listing = !m_isLoading && !m_queue.isEmpty();
    if (m_listNote) {
        // Hidden at once, because deleteLater leaves it in place until the next turn and it would
        // take up room beside its successor.
        m_listNote->hide();
        m_listNote->deleteLater();
        m_listNote = nullptr;
    }
    if (!listing) {
        auto* note = new QWidget(m_listGroup);
        auto* layout = new QVBoxLayout(note);
        if (m_isLoading) {
            layout->addWidget(new PrintSpinner(36, KioskStyle::kCyan, note), 0, Qt::AlignHCenter);
        } else {
            auto* empty =
                textLabel(AppLocalizations::pick(l10n, "当前无排队任务", "No queued tasks"), 15,
                          QFont::Normal, QColor(255, 255, 255, 140), note);
            empty->setObjectName(QStringLiteral("queue_empty"));
            layout->addWidget(empty);
        }
        layout->addStretch();
        m_listLayout->addWidget(note);
        m_listNote = note;
        note->show();
        if (m_listScroll) m_listScroll->hide();
    } else if (!m_listScroll) {
        auto* scroll = new KeyPassingScrollArea(m_listGroup);
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        scroll->viewport()->setAutoFillBackground(false);
        auto* column = new QWidget;
        m_listColumn = new QVBoxLayout(column);
        m_listColumn->setContentsMargins(2, 2, 8, 2);
        m_listColumn->setSpacing(10);
        // Keeps a short list at the top. Rows are inserted by their index, so this stretch stays
        // behind them.
        m_listColumn->addStretch();
        scroll->setWidget(column);
        column->setAutoFillBackground(false);
        m_listLayout->addWidget(scroll);
        m_listScroll = scroll;
    }
    // No task has been listed so far, so there are no rows to update or remove.
    if (!m_listScroll) return;
    if (listing) {
        m_listScroll->show();
        // The scroller carries a glide on from where it began, and the view
        // moved under it would jump: the list takes the change once the glide
        // has stopped or a finger has caught it.
        QWidget* viewport = m_listScroll->viewport();
        QScroller* scroller =
            QScroller::hasScroller(viewport) ? QScroller::scroller(viewport) : nullptr;
        if (scroller && scroller->state() == QScroller::Scrolling) {
            // Several refreshes can fall into one glide, but a single connection waits for its
            // end. It removes itself and asks for one rebuild, which then works with the newest
            // queue.
            if (!m_afterGlide) {
                m_afterGlide = connect(scroller, &QScroller::stateChanged, this,
                                       [this](QScroller::State state) {
                                           if (state == QScroller::Scrolling) return;
                                           disconnect(m_afterGlide);
                                           m_afterGlide = {};
                                           requestRebuild();
                                       });
            }
            return;
        }
    }
    // Also run when nothing is listed: the rows of the former queue are then removed behind the
    // note.
    updateRows();
}

// Brings the rows in line with the queue while scroll place and focus stay where the user has
// them. The anchor and the next focus are worked out from the old rows, then rows are reused, made
// or removed, then put in order, and the view is scrolled last.
void PrintMonitorScreen::updateRows() {
    const bool listing = !m_isLoading && !m_queue.isEmpty();
    const QList<Json> shown = listing ? m_queue : QList<Json>();
    QStringList keys;
    QHash<QString, int> seen;
    for (const Json& task : shown) {
        const QString id = textAt(task, "printId");
        // An id that is listed more than once still needs a key of its own for each row: three
        // tasks with id 12 get "12", "12" with 1 on a second line, and "12" with 2.
        const int earlier = seen[id]++;
        keys << (earlier ? id + QStringLiteral("\n%1").arg(earlier) : id);
    }

    // The first card at or below the top of the view that stays is kept
    // where it is on screen: cards coming or going above it move nothing in
    // sight. At the very top new tasks come into view instead.
    QScrollBar* bar = m_listScroll->verticalScrollBar();
    QString anchor;
    int anchorAt = 0;
    if (bar->value() > 0) {
        for (const TaskRow& row : std::as_const(m_rows)) {
            // Passes over rows that lie wholly above the view, and rows about to leave, which
            // could not hold the place.
            if (row.holder->geometry().bottom() < bar->value() || !keys.contains(row.key)) continue;
            anchor = row.key;
            // The offset from the top of the view, negative for a card that is partly cut off: a
            // card at 300 with the bar at 340 gives -40.
            anchorAt = row.holder->y() - bar->value();
            break;
        }
    }
    // A card that leaves with the focus hands it to the one after it, else
    // the one before, so keys go on from where they were.
    QWidget* focus = QApplication::focusWidget();
    int focused = -1;
    for (int i = 0; i < m_rows.size() && focus; ++i) {
        // The focus may be on the card or on the cancel icon beside it; both lie inside the
        // holder.
        if (m_rows[i].holder->isAncestorOf(focus)) focused = i;
    }
    const bool focusLeaves = focused >= 0 && !keys.contains(m_rows[focused].key);
    QString focusTo;
    if (focusLeaves) {
        for (int i = focused + 1; i < m_rows.size() && focusTo.isEmpty(); ++i) {
            if (keys.contains(m_rows[i].key)) focusTo = m_rows[i].key;
        }
        for (int i = focused - 1; i >= 0 && focusTo.isEmpty(); --i) {
            if (keys.contains(m_rows[i].key)) focusTo = m_rows[i].key;
        }
        // No former row remains, so the new task at the same place takes the focus, or the last
        // one if the list got shorter: place 4 in a list of two gives index 1. An empty list gives
        // index -1, for which value() returns an empty key.
        if (focusTo.isEmpty()) focusTo = keys.value(std::min<qsizetype>(focused, keys.size() - 1));
    }

    const QString selectedId = m_selectedTask ? textAt(*m_selectedTask, "printId") : QString();
    // Rows that find their task again are taken out of this copy, so what is left at the end are
    // the ones to remove.
    QList<TaskRow> former = m_rows;
    QList<TaskRow> rows;
    for (int i = 0; i < shown.size(); ++i) {
        const auto old = std::find_if(former.begin(), former.end(),
                                      [&](const TaskRow& row) { return row.key == keys[i]; });
        TaskRow row;
        if (old != former.end()) {
            row = *old;
            former.erase(old);
        } else {
            row.key = keys[i];
        }
        // Selected by id and not by key, so all rows with the selected id are marked.
        updateRow(row, shown[i], m_selectedTask && textAt(shown[i], "printId") == selectedId);
        rows << row;
    }
    if (focusLeaves && focusTo.isEmpty()) focus->clearFocus();
    // The focus moves before the old rows are hidden. Qt would otherwise pass it on by itself when
    // the focused widget disappears, perhaps to a control outside the list.
    for (const TaskRow& row : std::as_const(rows)) {
        if (row.key == focusTo) row.card->setFocus(Qt::OtherFocusReason);
    }
    for (const TaskRow& gone : std::as_const(former)) {
        m_listColumn->removeWidget(gone.holder);
        gone.holder->hide();
        gone.holder->deleteLater();
    }
    m_rows = rows;
    for (int i = 0; i < m_rows.size(); ++i) {
        QWidget* holder = m_rows[i].holder;
        // A row already in its place is left alone, so a refresh with the same order does not
        // touch the layout.
        if (m_listColumn->indexOf(holder) == i) continue;
        m_listColumn->removeWidget(holder);
        m_listColumn->insertWidget(i, holder);
        // A widget made under a parent that is already visible stays hidden until it is shown.
        holder->show();
    }

    // The new places now, not at the next turn of the event loop: the view
    // is scrolled to them before anything is painted.
    QEvent request(QEvent::LayoutRequest);
    // The scroll bar limits setValue to its range, so the area has to learn the column's new
    // height before the view is moved.
    QCoreApplication::sendEvent(m_listScroll, &request);
    m_listColumn->activate();
    for (const TaskRow& row : std::as_const(m_rows)) {
        // Puts the anchor back at its old offset. If a new task pushes the card from 300 down to
        // 410, the bar goes to 410 + 40 = 450 and the card still starts 40 pixels above the view.
        if (row.key == anchor) bar->setValue(row.holder->y() - anchorAt);
        if (row.key == focusTo) m_listScroll->ensureWidgetVisible(row.card);
    }
    // A finger on the list drags on from the new places.
    QWidget* viewport = m_listScroll->viewport();
    // hasScroller is asked first because QScroller::scroller would create a scroller where there
    // is none.
    if (QScroller::hasScroller(viewport) &&
        QScroller::scroller(viewport)->state() != QScroller::Inactive)
        QScroller::scroller(viewport)->resendPrepareEvent();
}

// Leaves a row alone if its task, selection and language are unchanged, which spares its pictures
// a new load at every refresh. A picture that failed is the exception: it makes the row build
// again, and so tries once more.
void PrintMonitorScreen::updateRow(TaskRow& row, const Json& task, bool selected) {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const QString language = l10n ? l10n->localeName() : QString();
    if (row.card && row.task == task && row.selected == selected && row.language == language &&
        !hasFailedPicture(row.card))
        return;
    row.task = task;
    row.selected = selected;
    row.language = language;
    const QString id = textAt(task, "printId");
    const PrintTaskStatus status = statusOf(task, l10n);
    const QString cover = coverOf(task);
    // Captures the values themselves, as the card calls the builder again on later focus changes,
    // long after this call has ended.
    auto builder = [this, task, status, selected, cover](bool focused) {
        const AppLocalizations* l10n = AppLocalizations::of(this);
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("task_card_box"));
        const bool keyboard = InputModality::instance().isKeyboard();
        // The keyboard focus outranks the selection in the border. A selected card still shows by
        // its brighter fill and its cyan label.
        const QString border = focused && keyboard ? KioskStyle::kBlue.name()
                               : selected          ? KioskStyle::kCyan.name()
                                                   : QStringLiteral("rgba(255,255,255,25)");
        box->setStyleSheet(QStringLiteral("#task_card_box { background: %1; border: 2px solid %2; "
                                          "border-radius: 12px; }")
                               .arg(selected ? QStringLiteral("rgba(255,255,255,36)")
                                             : QStringLiteral("rgba(255,255,255,12)"),
                                    border));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(10);
        row->addWidget(new MonitorImageView(cover, QSize(80, 80), false, box), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        const QColor labelColour = status.failed ? KioskStyle::kRed
                                   : selected    ? KioskStyle::kCyan
                                                 : QColor(Qt::white);
        // A task that does not say how many pages it has is shown as x1.
        const QString pages =
            textAt(task, "printPages").isEmpty() ? QStringLiteral("1") : textAt(task, "printPages");
        auto* line = new QHBoxLayout;
        auto* label = textLabel(status.label, 15, QFont::Bold, labelColour, box);
        label->setObjectName(QStringLiteral("task_label"));
        auto* copies =
            textLabel(QStringLiteral("x") + pages, 14, QFont::Bold,
                      status.failed ? KioskStyle::kRed : QColor(255, 255, 255, 170), box);
        line->addWidget(label, 1);
        line->addWidget(copies);
        texts->addLayout(line);
        auto* time = new QLabel(creationTime(task, l10n), box);
        time->setTextFormat(Qt::PlainText);
        time->setObjectName(QStringLiteral("task_time"));
        time->setFont(KioskStyle::monoFont(12));
        time->setStyleSheet(QStringLiteral("color: rgba(255,255,255,150);"));
        texts->addWidget(time);
        const QString error = textAt(task, "printError");
        if (status.failed && !error.isEmpty()) {
            const QString text = AppLocalizations::pick(l10n, "原因: ", "Reason: ") + error;
            // The width is given as a fixed 170 pixels because the label has not been laid out yet
            // and does not know its own.
            auto* reason = textLabel(clipLines(text, KioskStyle::font(12), 170, 2), 12,
                                     QFont::Normal, KioskStyle::kRed, box);
            reason->setObjectName(QStringLiteral("task_reason"));
            reason->setWordWrap(true);
            texts->addWidget(reason);
        }
        row->addLayout(texts, 1);
        return box;
    };
    if (!row.card) {
        row.holder = new QWidget(m_listColumn->parentWidget());
        auto* line = new QHBoxLayout(row.holder);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(4);
        const QString key = row.key;
        // Looks the task up by key when the card is activated, so the selection gets the data of
        // the latest refresh and not that of the time the card was made.
        row.card = new FocusableCard(
            builder,
            [this, key] {
                for (const TaskRow& shown : std::as_const(m_rows)) {
                    if (shown.key == key) selectTask(shown.task);
                }
            },
            false, row.holder);
        row.card->setObjectName(QStringLiteral("task_card_") + id);
        line->addWidget(row.card, 1);
    } else {
        // The same card gets new content, so it keeps its focus and fades from the old look to the
        // new one.
        row.card->setBuilder(builder);
    }
    // The cancel icon sits beside the card's content, as its own control.
    if (status.code == QLatin1String("PENDING")) {
        if (!row.cancel) {
            row.cancel = new KioskLikeIconButton(KioskStyle::Glyph::cancel, row.holder);
            row.cancel->setObjectName(QStringLiteral("task_cancel_") + id);
            // The id can be captured for good, because a row is found by a key made from it and so
            // never changes to another id.
            connect(row.cancel, &QAbstractButton::clicked, this,
                    [this, id] { cancelFromText(id); });
            static_cast<QHBoxLayout*>(row.holder->layout())
                ->addWidget(row.cancel, 0, Qt::AlignVCenter);
            row.cancel->show();
        }
        row.cancel->setToolTip(AppLocalizations::pick(l10n, "取消任务", "Cancel Task"));
    } else if (row.cancel) {
        // Hands the focus to the card before the icon is hidden, so the keyboard stays on the same
        // row.
        if (row.cancel->hasFocus()) row.card->setFocus(Qt::OtherFocusReason);
        row.holder->layout()->removeWidget(row.cancel);
        row.cancel->hide();
        row.cancel->deleteLater();
        row.cancel = nullptr;
    }
}

void PrintMonitorScreen::rebuildPanel() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    // Made again only when what it shows changed: its preview is not
    // loaded again, nor its focus and place lost, at every refresh.
    PanelLook look;
    look.loading = m_isLoading;
    look.task = currentTask();
    look.language = l10n ? l10n->localeName() : QString();
    // Part of the look because the preview's box is measured from it; a changed window size makes
    // the panel again at the next rebuild.
    look.screen = window() ? window()->size() : QSize(1080, 1920);
    // A failed preview is the one reason to rebuild an unchanged panel, so that each refresh tries
    // to load it again.
    if (m_panelContent && m_panelLook == look && !hasFailedPicture(m_panelContent)) return;
    m_panelLook = look;
    // The widgets are about to be replaced, so the focus is remembered by object name and given to
    // the widget of that name in the new content.
    QString focusedName;
    if (QWidget* focus = QApplication::focusWidget();
        focus && m_panelContent && m_panelContent->isAncestorOf(focus))
        focusedName = focus->objectName();
    if (m_panelContent) m_panelContent->deleteLater();
    QWidget* content = nullptr;
    const std::optional<Json>& current = look.task;
    if (m_isLoading) {
        content = new QWidget(m_panelGroup);
        auto* layout = new QVBoxLayout(content);
        layout->addWidget(new PrintSpinner(48, KioskStyle::kCyan, content), 0, Qt::AlignCenter);
    } else if (!current) {
        content = new QWidget(m_panelGroup);
        auto* layout = new QVBoxLayout(content);
        layout->addStretch();
        layout->addWidget(
            iconLabel(KioskStyle::Glyph::printDisabled, 120, QColor(255, 255, 255, 60), content), 0,
            Qt::AlignHCenter);
        auto* idle = textLabel(AppLocalizations::pick(l10n, "空闲中", "Idle"), 26, QFont::Light,
                               QColor(255, 255, 255, 120), content);
        idle->setObjectName(QStringLiteral("panel_headline"));
        layout->addWidget(idle, 0, Qt::AlignHCenter);
        layout->addStretch();
    } else {
        const Json& task = *current;
        const PrintTaskStatus status = statusOf(task, l10n);
        auto* scroll = new KeyPassingScrollArea(m_panelGroup);
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        scroll->viewport()->setAutoFillBackground(false);
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->setSpacing(24);
        layout->addStretch();
        QString headline;
        QColor colour;
        // Finished, pending and failed are tested, and whatever remains reads as printing,
        // including a status this screen does not know.
        if (status.finished) {
            headline = AppLocalizations::pick(l10n, "打印完成", "Printed");
            colour = KioskStyle::kBlue;
        } else if (status.pending) {
            headline = AppLocalizations::pick(l10n, "排队中", "In Queue");
            colour = KioskStyle::kOrange;
        } else if (status.failed) {
            headline = AppLocalizations::pick(l10n, "打印失败", "Failed");
            colour = KioskStyle::kRed;
        } else {
            headline = AppLocalizations::pick(l10n, "打印中", "Printing");
            colour = KioskStyle::kGreen;
        }
        auto* title = textLabel(headline, 40, QFont::Bold, colour, column);
        title->setObjectName(QStringLiteral("panel_headline"));
        layout->addWidget(title, 0, Qt::AlignHCenter);
        const QString cover = coverOf(task);
        const QSize screen = look.screen;
        // Half the window's width and 60 % of its height: 540 x 1152 on a 1080 x 1920 screen.
        // Within that the view takes the picture's own shape.
        layout->addWidget(
            new MonitorImageView(cover, QSize(screen.width() / 2, int(screen.height() * 0.6)), true,
                                 column),
            0, Qt::AlignHCenter);
        const QString error = textAt(task, "printError");
        // Offered for every task that is neither failed nor finished, so also for one being
        // printed. For the other two the reason takes this place, if the task carries an error
        // text.
        if (!status.failed && !status.finished) {
            auto* cancel =
                new PrintDialogButton(AppLocalizations::pick(l10n, "取消打印", "Cancel Print"),
                                      KioskStyle::kRed, true, column);
            cancel->setObjectName(QStringLiteral("panel_cancel"));
            cancel->setMinimumWidth(220);
            const QString id = textAt(task, "printId");
            connect(cancel, &QAbstractButton::clicked, this, [this, id] { cancelFromText(id); });
            layout->addWidget(cancel, 0, Qt::AlignHCenter);
        } else if (!error.isEmpty()) {
            const QString text = AppLocalizations::pick(l10n, "原因: ", "Reason: ") + error;
            // At most 6 lines of 520 pixels, far more room than the list card gives the same text.
            auto* reason = textLabel(clipLines(text, KioskStyle::font(16), 520, 6), 16,
                                     QFont::Normal, KioskStyle::kRed, column);
            reason->setObjectName(QStringLiteral("panel_reason"));
            reason->setWordWrap(true);
            reason->setAlignment(Qt::AlignCenter);
            layout->addWidget(reason);
        }
        layout->addStretch();
        scroll->setWidget(column);
        column->setAutoFillBackground(false);
        content = scroll;
    }
    m_panelLayout->addWidget(content);
    m_panelContent = content;
    content->show();
    if (!focusedName.isEmpty()) {
        // If the new content has no such widget, as when a task has just failed and its cancel
        // button is gone, the focus is not restored.
        if (QWidget* again = content->findChild<QWidget*>(focusedName))
            again->setFocus(Qt::OtherFocusReason);
    }
}

// Empty while the queue is loading, since the spinner view has no headline.
QString PrintMonitorScreen::panelHeadline() const {
    if (!m_panelContent) return {};
    auto* label = m_panelContent->findChild<QLabel*>(QStringLiteral("panel_headline"));
    return label ? label->text() : QString();
}

// Lists the texts of all labels first and those of the buttons after them, so the order is not the
// one on screen. In the idle view the icon's glyph is among them.
QString PrintMonitorScreen::panelText() const {
    if (!m_panelContent) return {};
    QStringList texts;
    for (QLabel* label : m_panelContent->findChildren<QLabel*>()) texts << label->text();
    for (QAbstractButton* button : m_panelContent->findChildren<QAbstractButton*>())
        texts << button->text();
    return texts.join(QLatin1Char('\n'));
}

QString PrintMonitorScreen::printerWaitingText() const {
    // Asks whether the label is shown within its parent, so the answer is right even while the
    // screen itself is not visible.
    return m_printerWaiting->isVisibleTo(m_printerWaiting->parentWidget())
               ? m_printerWaiting->text()
               : QString();
}

// In the order of the list, from top to bottom.
QList<FocusableCard*> PrintMonitorScreen::taskCards() const {
    QList<FocusableCard*> cards;
    for (const TaskRow& row : m_rows) cards << row.card;
    return cards;
}

// Null while loading, when idle, and for a failed or finished task, because the button is not made
// in those cases.
QWidget* PrintMonitorScreen::panelCancelButton() const {
    return m_panelContent ? m_panelContent->findChild<QWidget*>(QStringLiteral("panel_cancel"))
                          : nullptr;
}
