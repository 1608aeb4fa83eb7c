/*
 * Takes the captured photo through upload and AI generation and shows the progress on a card. One
 * coroutine, posted by the constructor, runs the steps and moves on to the print screen on
 * success. The session's changed signal and the coroutine's own status text lead to rebuild(),
 * which refreshes the card, the error line and the retake button from the session's current state.
 * The retake button, the back key and a refused pop all leave through goHome(), which cancels a
 * running generation and clears the session's photos.
 */
#include "guest/ui/generating_screen.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/input_modality.h"
#include "app/ui/busy_ring.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "app/write_failure.h"
#include "app/ui/kiosk_style.h"
#include "session/wedding_provider.h"

namespace {
const QColor kErrorRed(0xFF, 0x6B, 0x6B);
const QColor kFocusBlue(0x44, 0x8A, 0xFF);
// The session's failure as the guest reads it.
QString failureOf(const WeddingProvider& session, const AppLocalizations* l10n) {
    const std::optional<QString> error = session.errorMessage();
    // A step can fail without leaving a message; this keeps the text after "Failed:" from being
    // empty.
    if (!error) return AppLocalizations::pick(l10n, "未知错误", "Unknown error");
    return WriteFailure::shown(*error, l10n);
}

}  // namespace

// The 3:4 card: a large spinner over the step's label, or the label alone in
// red after a failure.
class GeneratingCard : public QWidget {
public:
    explicit GeneratingCard(QWidget* parent) : QWidget(parent), m_ring(new BusyRing(96, QColor(0xA7, 0x8B, 0xFA), 6, this)) {}
    void set(const QString& label, bool failed) {
        m_label = label;
        m_failed = failed;
        m_ring->setVisible(!failed);
        update();
    }
    QString label() const { return m_label; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // The ring is centred at 36% of the height, the same fraction paintEvent uses to place the
        // label; change both together.
        m_ring->move((width() - m_ring->width()) / 2, int(height() * 0.36) - m_ring->height() / 2);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        QLinearGradient fill(r.topLeft(), r.bottomRight());
        fill.setColorAt(0, QColor(0x1E, 0x1B, 0x2E));
        fill.setColorAt(1, QColor(0x11, 0x12, 0x1A));
        p.setBrush(fill);
        p.setPen(QPen(m_failed ? QColor(0xFF, 0x6B, 0x6B, 110) : QColor(255, 255, 255, 28), 1.2));
        p.drawRoundedRect(r, 28, 28);
        p.setPen(m_failed ? kErrorRed : QColor(Qt::white));
        p.setFont(KioskStyle::font(20, QFont::Bold));
        // A failure has no ring, so the text gets the whole card less a margin. Otherwise it
        // starts 70 below the ring's centre: on a card 600 high the 96-wide ring ends at 264 and
        // the text begins at about 286.
        const QRectF text = m_failed ? r.adjusted(28, 28, -28, -28)
                                     : QRectF(r.left() + 24, r.top() + r.height() * 0.36 + 70, r.width() - 48,
                                              r.height() * 0.4);
        // The parentheses matter: the conditional binds more loosely than |, so without them a
        // failure text would lose its word wrap.
        p.drawText(text, (m_failed ? Qt::AlignCenter : Qt::AlignHCenter | Qt::AlignTop) | Qt::TextWordWrap, m_label);
    }

private:
    QString m_label;
    bool m_failed = false;
    BusyRing* m_ring;
};

// "重新拍照 / Retake Photo": takes the focus as soon as it shows, with a blue
// outline while focused.
class RetakeButton : public QAbstractButton {
public:
    explicit RetakeButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("generating_retake"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // layoutScreen() reads this size to reserve room and to centre the button.
        setFixedSize(240, 56);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
        p.setBrush(isDown() ? QColor(255, 255, 255, 40) : QColor(255, 255, 255, 22));
        p.setPen(hasFocus() ? QPen(kFocusBlue, 3) : QPen(QColor(255, 255, 255, 60), 1.2));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.setPen(Qt::white);
        p.setFont(KioskStyle::font(17, QFont::Bold));
        p.drawText(r, Qt::AlignCenter, text());
    }
    // Both key events go up to the parent, so the button does not click itself on Space.
    void keyPressEvent(QKeyEvent* event) override { event->ignore(); }
    void keyReleaseEvent(QKeyEvent* event) override { event->ignore(); }
    void focusInEvent(QFocusEvent* event) override {
        QAbstractButton::focusInEvent(event);
        // The outline is drawn straight from hasFocus(), with no tween to trigger a repaint.
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QAbstractButton::focusOutEvent(event);
        update();
    }
    void showEvent(QShowEvent* event) override {
        QAbstractButton::showEvent(event);
        // Queued so the focus is taken once the current round of showing and laying out is over.
        // By then the button may be hidden again, hence the visibility check; if it has been
        // destroyed, Qt drops the call.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isVisible()) setFocus(Qt::OtherFocusReason);
            },
            Qt::QueuedConnection);
    }
};

GeneratingScreen::GeneratingScreen(QWidget* parent) : ScreenBase(parent) {
    setObjectName(QStringLiteral("GeneratingScreen"));
    // Without a context m_wedding stays null; the code below copes with that, and the card stays
    // on "Initializing...".
    if (AppContext* context = AppContext::of(this)) m_wedding = context->weddingProvider();
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("generating_content"));
    m_content->setAttribute(Qt::WA_StyledBackground);
    m_content->setStyleSheet(QStringLiteral("#generating_content { background: black; }"));
    UsbKeyShortcutWrapper::Options keys;
    keys.onBackPressed = [this] { goHome(); };
    keys.backspaceIsBack = true;
    m_wrapper = new UsbKeyShortcutWrapper(m_content, keys, this);

    m_card = new GeneratingCard(m_content);
    m_error = new QLabel(m_content);
    m_error->setObjectName(QStringLiteral("generating_error"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setFont(KioskStyle::font(15));
    m_error->setStyleSheet(QStringLiteral("color: #FF6B6B; background: transparent;"));
    m_retake = new RetakeButton(m_content);
    connect(m_retake, &QAbstractButton::clicked, this, [this] { goHome(); });

    if (m_wedding) own(connect(m_wedding, &WeddingProvider::changed, this, [this] { requestRebuild(); }));
    rebuild();
    // After the first frame, once.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The screen may have been left before this queued call runs, and m_started keeps a
            // second run from starting another generation.
            if (isMounted() && !m_started) {
                m_started = true;
                // A QCoro task starts at once and runs to its first wait; dropping the returned
                // object does not stop it.
                startGeneration();
            }
        },
        Qt::QueuedConnection);
}

GeneratingScreen::~GeneratingScreen() = default;

QWidget* GeneratingScreen::retakeButton() const { return m_retake; }

QCoro::Task<> GeneratingScreen::startGeneration() {
    // The screen can be closed during a wait, so members may be touched after one only once this
    // guard has been checked.
    const ScreenGuard alive = guard();
    // A local copy lives in the coroutine itself, so it can be tested after a wait without reading
    // a member of a screen that may be gone. It turns null if the session is destroyed.
    QPointer<WeddingProvider> session = m_wedding;
    if (!session) co_return;
    const AppLocalizations* l10n = AppLocalizations::of(this);
    // An old message would make showsError() true and paint the card as failed from the start.
    session->clearErrorMessage();
    // Either form of the photo will do: non-empty encoded bytes or a decoded picture. With neither
    // there is nothing to upload, and the guest goes home.
    const bool hasPhoto = (session->photoBytes() && !session->photoBytes()->isEmpty()) ||
                          !session->displayImage().isNull();
    if (!hasPhoto) {
        if (alive && appRouter()) appRouter()->go(QStringLiteral("/home"));
        co_return;
    }
    setState(m_statusText, AppLocalizations::pick(l10n, "上传照片中...", "Uploading Photo..."));
    // A photo that already has an upload id is not sent again; the run goes straight to
    // generating.
    if (!session->uploadImageId()) {
        QCoro::Task<bool> uploading = session->uploadCapturedPhoto();
        const bool uploaded = co_await uploading;
        if (!alive || !session) co_return;
        if (!uploaded) {
            // This only sets the card's text. The red look and the retake button depend on the
            // session's error message, which showsError() reads.
            setState(m_statusText, AppLocalizations::pick(l10n, "上传失败:\n", "Upload Failed:\n") +
                                       failureOf(*session, l10n));
            co_return;
        }
    }
    if (!alive) co_return;
    setState(m_statusText, AppLocalizations::pick(l10n, "AI 正在设计中...", "AI is Designing..."));
    QCoro::Task<bool> generating = session->generateAiPhoto();
    const bool generated = co_await generating;
    if (!alive || !session) co_return;
    if (generated) {
        if (AppRouter* router = appRouter()) router->push(QStringLiteral("/print"));
        co_return;
    }
    setState(m_statusText, AppLocalizations::pick(l10n, "生成失败:\n", "Generation Failed:\n") +
                               failureOf(*session, l10n));
}

void GeneratingScreen::goHome() {
    // Several paths lead here, one of them queued, so a call can arrive after the screen has been
    // left; it must not clear a session that is in use elsewhere.
    if (!isMounted()) return;
    if (m_wedding) {
        // The cancel takes the upload id before its first wait, so it goes
        // out although the photos are cleared right after.
        if (m_wedding->isGenerating()) m_wedding->cancelGeneration();
        // The session outlives this screen, so a message left in it would greet the next visit as
        // a failure.
        m_wedding->clearErrorMessage();
        m_wedding->clearPhotos();
    }
    if (AppRouter* router = appRouter()) router->go(QStringLiteral("/home"));
}

// Refuses the plain pop, which would skip the cancelling and clearing, and goes home through
// goHome() instead. That call is queued so navigation does not start while the router is still
// waiting for this answer.
bool GeneratingScreen::mayPop() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMounted()) goHome();
        },
        Qt::QueuedConnection);
    return false;
}

QString GeneratingScreen::labelText() const {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    // The session's step wins over m_statusText, which wins over the initial text. So while the
    // session reports "step_processing", the card says "AI processing..." although the coroutine
    // last set "AI is Designing...".
    const std::optional<QString> step = m_wedding ? m_wedding->generationStep() : std::nullopt;
    if (step) {
        if (*step == QLatin1String("step_designing")) return AppLocalizations::pick(l10n, "AI 正在设计中...", "AI is Designing...");
        if (*step == QLatin1String("step_processing")) return AppLocalizations::pick(l10n, "AI生图处理中...", "AI processing...");
        if (*step == QLatin1String("step_compositing"))
            return AppLocalizations::pick(l10n, "正在合成相框...", "Compositing frame...");
        // A step with no wording here is shown as it came.
        return *step;
    }
    if (m_statusText) return *m_statusText;
    return AppLocalizations::pick(l10n, "初始化中...", "Initializing...");
}

bool GeneratingScreen::showsError() const { return m_wedding && m_wedding->errorMessage().has_value(); }

QString GeneratingScreen::errorText() const {
    return m_wedding ? m_wedding->errorMessage().value_or(QString()) : QString();
}

// Only refills widgets the constructor made, so it can run as often as the session changes. It
// ends with a new layout because a failure adds the error line and button below the card.
void GeneratingScreen::rebuild() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const bool failed = showsError();
    m_card->set(labelText(), failed);
    m_error->setText(errorText());
    m_error->setVisible(failed);
    m_retake->setText(AppLocalizations::pick(l10n, "重新拍照", "Retake Photo"));
    // Becoming visible fires the button's showEvent, which is how it gets the focus after a
    // failure.
    m_retake->setVisible(failed);
    layoutScreen();
}

void GeneratingScreen::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    // The wrapper holds m_content, so it is resized before layoutScreen() measures the content.
    m_wrapper->setGeometry(rect());
    layoutScreen();
}

void GeneratingScreen::layoutScreen() {
    const QSize size = m_content->size();
    // The constructor calls rebuild() before the screen has its final size; with no area there is
    // nothing to place yet.
    if (size.isEmpty()) return;
    // For a content 400 wide, and a cap no smaller than 320, the card is 320 wide and 426 high.
    const int cardWidth = std::min(kMaxCardWidth, int(size.width() * 0.8));
    const int cardHeight = cardWidth * 4 / 3;
    const bool failed = showsError();
    // On failure the gap, error line, second gap and button add 24 + 60 + 20 + 56 = 160, and the
    // whole group is centred. With that 426-high card in a height of 800, the top moves from 187
    // up to 107.
    const int extra = failed ? 24 + 60 + 20 + m_retake->height() : 0;
    // Never closer than 16 to the top, even when the group is taller than the screen.
    const int top = std::max(16, (size.height() - cardHeight - extra) / 2);
    m_card->setGeometry((size.width() - cardWidth) / 2, top, cardWidth, cardHeight);
    // The error line is 80 wider than the card, 40 on each side, and has a fixed height of 60.
    m_error->setGeometry((size.width() - cardWidth - 80) / 2, top + cardHeight + 24, cardWidth + 80, 60);
    // These offsets repeat the sum in extra; if one changes, so must the other, or the group is no
    // longer centred.
    m_retake->move((size.width() - m_retake->width()) / 2, top + cardHeight + 24 + 60 + 20);
}
