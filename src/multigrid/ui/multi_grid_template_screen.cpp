/*
 * Lets a guest pick a strip layout from a grid of cards and hands the choice to the provider
 * before routing to the camera. A call queued by the constructor stores the provider, connects its
 * changed signal, resets the filter and fetches templates if none are held; from then on the
 * provider's state drives the screen through rebuild(). That asks chooseArea() what to show,
 * restyles the chips and passes the filtered templates to syncCards(), which reuses cards and has
 * layCards() place them. The back key steps through the cards before it leaves, and a timer moves
 * m_phase for the painted background.
 */
#include "multigrid/ui/multi_grid_template_screen.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/clock.h"
#include "app/input_modality.h"
#include "app/keyboard_navigation.h"
#include "app/kiosk_button.h"
#include "app/log_service.h"
#include "app/progress_ring.h"
#include "app/ui/kiosk_style.h"
#include "app/ui/network_picture.h"
#include "app/ui/touch_scroll.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "multigrid/multi_grid_provider.h"
#include "session/wedding_provider.h"

using namespace KioskStyle;

namespace {

constexpr char16_t kBackGlyph = 0xE5C4;     // arrow_back
constexpr char16_t kGridGlyph = 0xE9B0;     // grid_view
constexpr char16_t kImageGlyph = 0xE3F4;    // image
constexpr char16_t kBrokenGlyph = 0xE3AD;   // broken_image
constexpr char16_t kErrorGlyph = 0xE000;    // error
constexpr char16_t kWifiOffGlyph = 0xE648;  // signal_wifi_off
// At most; fewer where the screen is too narrow for four cards.
constexpr int kColumns = 4;
// This and kGridSideMargin feed both the grid layout and columnsFor(). The two must agree:
// horizontal scrolling is off, so a column too many would be cut off.
constexpr int kCardSpacing = 28;
constexpr int kGridSideMargin = 4;
constexpr int kBackgroundTickMs = 100;
constexpr double kBackgroundPeriodMs = 10000;  // forwards, then backwards

const QColor kAccent(0x7C, 0x3A, 0xED);

// The card grid's scroller: a finger drags it; the arrow keys move the
// focus between cards (which scrolls the focused one into view), they do
// not scroll.
class CardScroller : public QScrollArea {
public:
    explicit CardScroller(QWidget* parent) : QScrollArea(parent) { TouchScroll::enable(this); }

protected:
    // An ignored key event goes on to the parent widget, so the arrow keys do not end here as
    // scroll steps.
    void keyPressEvent(QKeyEvent* event) override { event->ignore(); }
};

// A filter chip: a pill, white when it is the chosen filter, faint glass
// otherwise, ringed in blue while it has the keyboard focus. The chosen one
// carries the filled style.
class FilterChip : public KioskButton {
public:
    // The outlined style is a starting value. rebuild() switches it between filled and outlined,
    // and paintEvent() reads it back as the chosen state.
    FilterChip(const QString& text, QWidget* parent) : KioskButton(text, Style::outlined, parent) {
        setMinimumSize(128, 52);
    }
    QSize sizeHint() const override { return {128, 52}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool chosen = style() == Style::filled;
        // Inset by 3 so that the focus pen, 3 wide and lying half outside the outline, is not
        // clipped at the widget's edge.
        const QRectF pill = QRectF(rect()).adjusted(3, 3, -3, -3);
        // Focus alone shows no ring: while the input is touch, a tapped chip keeps its plain
        // outline.
        const bool ring = hasFocus() && InputModality::instance().isKeyboard();
        p.setBrush(chosen ? QColor(Qt::white) : white(isDown() ? 0.22 : 0.12));
        // A chosen chip without the ring gets a pen of alpha 0, which leaves its white pill
        // without an outline.
        p.setPen(ring ? QPen(QColor(0x44, 0x8A, 0xFF), 3) : QPen(white(chosen ? 0 : 0.28), 1));
        p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        p.setPen(chosen ? QColor(0x1E, 0x1B, 0x2E) : QColor(Qt::white));
        p.setFont(KioskStyle::font(17, QFont::Bold));
        p.drawText(pill, Qt::AlignCenter, text());
    }
};

QLabel* plainLabel(QWidget* parent, const QFont& font, const QString& color) {
    auto* label = new QLabel(parent);
    // Keeps markup in a text, such as an error message from the provider, from being rendered as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
    return label;
}

QLabel* glyphLabel(QWidget* parent, char16_t glyph, int size, const QString& color) {
    QLabel* label = plainLabel(parent, KioskStyle::iconFont(size), color);
    label->setText(QString(QChar(glyph)));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

// The order of the tests matters. A load shows the spinner unless the booth is offline with a
// cache, in which case the cached list stays up. Without an error the list wins even when it is
// empty, and rebuild() then shows the empty notice. An error while online hides the list even if
// templates are cached; an error while offline gives way to the cache, and without one to the
// offline notice.
TemplateArea chooseArea(bool loading, bool online, bool hasCache, bool error) {
    if (loading && (online || !hasCache)) return TemplateArea::spinner;
    if (!error || (!online && hasCache)) return TemplateArea::list;
    if (online) return TemplateArea::error;
    return TemplateArea::offlineNotice;
}

// ---- TemplateCard ----------------------------------------------------------------------------

TemplateCard::TemplateCard(QWidget* parent)
    : PanelControl(parent),
      m_picture(new NetworkPicture(PictureFit::contain, this)),
      m_focus(this, 250, QEasingCurve(QEasingCurve::InOutQuad)) {
    setObjectName(QStringLiteral("template_card"));
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    m_ring = new ProgressRing(this, 28);
    m_ring->hide();
    // The picture loads on its own time, so both the ring and the painted content follow its
    // signal. paintEvent() draws nothing in the picture box while loading; the ring fills that
    // gap.
    connect(m_picture, &NetworkPicture::changed, this, [this] {
        m_ring->setVisible(m_picture->isLoading());
        update();
    });
}

// Also called on reused cards at each rebuild that shows the list, so a changed name or preview
// reaches a card that is already on screen.
void TemplateCard::setTemplate(const MultiGridTemplate& layout) {
    m_template = layout;
    m_picture->setUrl(layout.previewUrl());
    m_ring->setVisible(m_picture->isLoading());
    // The card has a fixed size, so a new template brings no resize of its own. The handler is
    // called directly to set the picture's target size and centre the ring; it ignores its
    // argument, which makes the null event acceptable.
    resizeEvent(nullptr);
    update();
}

QString TemplateCard::title() const {
    // A template without a name is shown by its style number, so styleId 12 reads "Template #12".
    return m_template.name.isEmpty()
               ? QStringLiteral("Template #") + QString::number(m_template.styleId)
               : m_template.name;
}

// Animates towards 1 or 0 and paintEvent() reads the value in between, so the lift and the frame
// fade move together.
void TemplateCard::focusLookChanged() { m_focus.animateTo(showsFrame() ? 1.0 : 0.0); }

void TemplateCard::resizeEvent(QResizeEvent*) {
    // The picture box of paintEvent() for an unfocused card, and the two must be changed together:
    // left 2 + 12 = 14, top 10 + 14 = 24, width kWidth - 4 - 24 = kWidth - 28.
    const QRect picture(14, 24, kWidth - 28, kHeight - 90);
    // Given in device pixels, so the preview stays sharp on a scaled display: a box 200 wide at a
    // ratio of 1.5 asks for 300.
    m_picture->setTargetSize(picture.size() * devicePixelRatioF());
    m_ring->move(picture.center() - QPoint(m_ring->width() / 2, m_ring->height() / 2));
}

void TemplateCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double focus = m_focus.value();
    // Raised by 8 while focused; the card keeps 10 of room below for it.
    const QRectF card(2, 10 - 8 * focus, kWidth - 4, kHeight - 4);
    // Above 0.01 the frame fades in from transparent white at a width of 3. At rest the thin faint
    // outline takes its place, so the card keeps an edge.
    p.setPen(focus > 0.01 ? QPen(mixColors(white(0.0), Qt::white, focus), 3)
                          : QPen(white(0.12), 1));
    p.setBrush(QColor(0x1E, 0x1B, 0x2E, 235));
    p.drawRoundedRect(card, 20, 20);

    const QRectF picture(card.left() + 12, card.top() + 14, card.width() - 24, kHeight - 90);
    QPainterPath clip;
    clip.addRoundedRect(picture, 14, 14);
    p.save();
    // The rounded clip covers the picture and its placeholder glyphs. It is undone by restore()
    // before the badge and the name are drawn.
    p.setClipPath(clip);
    p.fillRect(picture, QColor(0x12, 0x10, 0x1C));
    const QImage& image = m_picture->image();
    if (m_picture->state() == NetworkPicture::State::loaded && !image.isNull()) {
        // Fitted whole into the box with its proportions kept; the dark fill shows in the bands
        // left over beside or above it.
        const QSizeF shown = QSizeF(image.size() / image.devicePixelRatio())
                                 .scaled(picture.size(), Qt::KeepAspectRatio);
        p.drawImage(
            QRectF(picture.center() - QPointF(shown.width() / 2, shown.height() / 2), shown),
            image);
    } else if (m_picture->state() == NetworkPicture::State::failed) {
        drawGlyph(p, picture, kBrokenGlyph, 56, white(0.35));
    } else if (m_picture->state() == NetworkPicture::State::none) {
        drawGlyph(p, picture, kImageGlyph, 56, white(0.35));
    }
    p.restore();

    // The slot count badge.
    const QString count = QString::number(m_template.gridList.size());
    p.setFont(KioskStyle::font(15, QFont::Bold));
    // The 44 is the badge's fixed part: 6 before the glyph, 24 for the glyph, and 14 shared by the
    // 8 of slack in the text box and the 6 at the right end. A count 10 wide thus gives a badge of
    // 54 with a text box of 18.
    const double badgeW = 44 + QFontMetricsF(p.font()).horizontalAdvance(count);
    const QRectF badge(picture.right() - badgeW - 8, picture.top() + 8, badgeW, 30);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(kAccent, 0.92));
    p.drawRoundedRect(badge, 15, 15);
    drawGlyph(p, QRectF(badge.left() + 6, badge.top(), 24, badge.height()), kGridGlyph, 18,
              Qt::white);
    p.setPen(Qt::white);
    p.drawText(QRectF(badge.left() + 30, badge.top(), badgeW - 36, badge.height()),
               Qt::AlignVCenter | Qt::AlignLeft, count);

    p.setFont(KioskStyle::font(20, QFont::Bold));
    const QRectF nameBox(card.left() + 18, picture.bottom() + 12, card.width() - 36, 36);
    // Cut with an ellipsis at the box width, since a long name would otherwise run past the card's
    // edge.
    const QString name =
        QFontMetricsF(p.font()).elidedText(title(), Qt::ElideRight, nameBox.width());
    p.setPen(Qt::white);
    p.drawText(nameBox, Qt::AlignVCenter | Qt::AlignLeft, name);
}

// ---- MultiGridTemplateScreen -----------------------------------------------------------------

QList<std::optional<int>> MultiGridTemplateScreen::filterValues() {
    // No value stands for "All". The chips are created in this order and rebuild() pairs chip i
    // with value i, so both must go through this list.
    return {std::nullopt, 1, 2, 3, 4};
}

QString MultiGridTemplateScreen::filterLabel(std::optional<int> value) {
    // The label also ends up in the chip's object name: 3 gives "3-Grid" and "filter_3-Grid".
    return value ? QString::number(*value) + QStringLiteral("-Grid") : QStringLiteral("All");
}

MultiGridTemplateScreen::MultiGridTemplateScreen(QWidget* parent) : ScreenBase(parent) {
    setObjectName(QStringLiteral("MultiGridTemplateScreen"));

    auto* content = new QWidget;
    content->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(56, 40, 56, 24);
    column->setSpacing(22);

    auto* header = new QHBoxLayout;
    header->setSpacing(24);
    m_back = new KioskButton(QString(), KioskButton::Style::tonal, content);
    m_back->setObjectName(QStringLiteral("templates_back"));
    m_back->setIconGlyph(kBackGlyph);
    m_back->setFixedSize(64, 64);
    connect(m_back, &QAbstractButton::clicked, this, [this] { goHome(); });
    header->addWidget(m_back, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    m_title = plainLabel(content, KioskStyle::font(40, QFont::Bold), QStringLiteral("white"));
    m_title->setText(QStringLiteral("Photo Booth"));
    m_subtitle =
        plainLabel(content, KioskStyle::font(18), QStringLiteral("rgba(255,255,255,0.7)"));
    m_subtitle->setText(QStringLiteral("Select a template for your masterpiece"));
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    column->addLayout(header);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(14);
    for (const std::optional<int>& value : filterValues()) {
        auto* chip = new FilterChip(filterLabel(value), content);
        chip->setObjectName(QStringLiteral("filter_") + filterLabel(value));
        connect(chip, &QAbstractButton::clicked, this, [this, value] { pickFilter(value); });
        chips->addWidget(chip);
        m_chips.append(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);

    // The spinner, the card scroller, the empty notice, the error view and the offline view share
    // this host's layout. rebuild() keeps exactly one of them visible, and that one takes the
    // whole space.
    m_areaHost = new QWidget(content);
    m_areaHost->setAttribute(Qt::WA_TranslucentBackground);
    auto* areaLayout = new QVBoxLayout(m_areaHost);
    areaLayout->setContentsMargins(0, 0, 0, 0);

    m_spinner = new ProgressRing(m_areaHost, 56);
    areaLayout->addWidget(m_spinner, 1, Qt::AlignCenter);

    m_scroll = new CardScroller(m_areaHost);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Keeps the scroller itself out of the focus order, so that focus goes to the cards and not to
    // their container.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background: transparent; border: none; }"
                       "QScrollBar:vertical { background: transparent; width: 8px; margin: 4px 0; }"
                       "QScrollBar::handle:vertical { background: rgba(255,255,255,0.3); "
                       "border-radius: 4px; min-height: 40px; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->viewport()->setAttribute(Qt::WA_TranslucentBackground);
    // Created without a parent because setWidget() below makes the scroll area its owner.
    m_grid = new QWidget;

    m_grid->setAttribute(Qt::WA_TranslucentBackground);
    m_gridLayout = new QGridLayout(m_grid);
    m_gridLayout->setContentsMargins(kGridSideMargin, 12, kGridSideMargin, 12);
    m_gridLayout->setHorizontalSpacing(kCardSpacing);
    m_gridLayout->setVerticalSpacing(kCardSpacing);
    m_gridLayout->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    m_scroll->setWidget(m_grid);
    // The cards are of one size: as many columns as the width holds.
    m_scroll->viewport()->installEventFilter(this);
    // setWidget turns the background filling on; the moving background
    // shows through.
    m_grid->setAutoFillBackground(false);
    areaLayout->addWidget(m_scroll, 1);

    m_empty =
        plainLabel(m_areaHost, KioskStyle::font(22), QStringLiteral("rgba(255,255,255,0.75)"));
    m_empty->setObjectName(QStringLiteral("templates_empty"));
    m_empty->setText(QStringLiteral("No templates available for this grid type"));
    m_empty->setAlignment(Qt::AlignCenter);
    areaLayout->addWidget(m_empty, 1);

    m_errorView = new QWidget(m_areaHost);
    auto* errorColumn = new QVBoxLayout(m_errorView);
    errorColumn->setSpacing(18);
    errorColumn->addStretch(1);
    m_errorIcon = glyphLabel(m_errorView, kErrorGlyph, 72, QStringLiteral("#FF5252"));
    errorColumn->addWidget(m_errorIcon, 0, Qt::AlignHCenter);
    m_message = plainLabel(m_errorView, KioskStyle::font(22), QStringLiteral("white"));
    m_message->setObjectName(QStringLiteral("templates_error"));
    m_message->setAlignment(Qt::AlignCenter);
    // Wrapped at a fixed width, so a long backend message gets its full height.
    m_message->setWordWrap(true);
    m_message->setFixedWidth(900);
    errorColumn->addWidget(m_message, 0, Qt::AlignHCenter);
    m_retry = new KioskButton(QStringLiteral("Retry"), KioskButton::Style::filled, m_errorView);
    m_retry->setObjectName(QStringLiteral("templates_retry"));
    m_retry->setMinimumWidth(200);
    connect(m_retry, &QAbstractButton::clicked, this, [this] {
        // Nothing is updated here; the outcome comes back through the provider's changed signal
        // and rebuild().
        if (MultiGridProvider* p = provider()) p->fetchTemplates();
    });
    errorColumn->addWidget(m_retry, 0, Qt::AlignHCenter);
    errorColumn->addStretch(2);
    areaLayout->addWidget(m_errorView, 1);

    m_offlineView = new QWidget(m_areaHost);
    auto* offlineColumn = new QVBoxLayout(m_offlineView);
    offlineColumn->setSpacing(16);
    offlineColumn->addStretch(1);
    offlineColumn->addWidget(
        glyphLabel(m_offlineView, kWifiOffGlyph, 80, QStringLiteral("rgba(255,255,255,0.6)")), 0,
        Qt::AlignHCenter);
    m_offlineHeading =
        plainLabel(m_offlineView, KioskStyle::font(28, QFont::Bold), QStringLiteral("white"));
    m_offlineHeading->setAlignment(Qt::AlignCenter);
    offlineColumn->addWidget(m_offlineHeading, 0, Qt::AlignHCenter);
    m_offlineHint =
        plainLabel(m_offlineView, KioskStyle::font(18), QStringLiteral("rgba(255,255,255,0.7)"));
    m_offlineHint->setAlignment(Qt::AlignCenter);
    offlineColumn->addWidget(m_offlineHint, 0, Qt::AlignHCenter);
    m_home = new KioskButton(QString(), KioskButton::Style::filled, m_offlineView);
    m_home->setObjectName(QStringLiteral("templates_home"));
    m_home->setMinimumWidth(240);
    connect(m_home, &QAbstractButton::clicked, this, [this] { goHome(); });
    offlineColumn->addSpacing(8);
    offlineColumn->addWidget(m_home, 0, Qt::AlignHCenter);
    offlineColumn->addStretch(2);
    areaLayout->addWidget(m_offlineView, 1);
    column->addWidget(m_areaHost, 1);

    UsbKeyShortcutWrapper::Options keys;
    keys.onBackPressed = [this] { onBackKey(); };
    // The keypad's confirm key taps the focused control; nothing without one.
    keys.onConfirm = [this] {
        // The application's focus may lie outside this screen, so the key acts on a control only
        // if it is a descendant of it.
        QWidget* focus = QApplication::focusWidget();
        if (focus && isAncestorOf(focus)) KeyboardNavigation::activate(focus);
    };
    keys.backspaceIsBack = true;
    m_keys = new UsbKeyShortcutWrapper(content, keys, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_keys);

    // The slow drift of the background, on the booth's clock.
    startTimer(kBackgroundTickMs, true, [this] {
        // Folds the clock into a 20000 ms cycle that runs up and then down: 5000 gives a phase of
        // 0.5, 10000 gives 1 and 15000 gives 2 - 1.5 = 0.5. Reading the clock instead of counting
        // ticks keeps the speed steady when ticks come late.
        const double t =
            std::fmod(Clock::instance().monotonicMicros() / 1000.0, 2 * kBackgroundPeriodMs);
        m_phase = t < kBackgroundPeriodMs ? t / kBackgroundPeriodMs : 2 - t / kBackgroundPeriodMs;
        update();
    });

    // Fills in the translated texts and runs the first rebuild(). m_provider is not set yet, which
    // counts as loading without a cache, so the screen starts with the spinner.
    retranslate();
    // After the first frame: no stale error, "All", and a load when nothing
    // is cached.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The call is queued, so the screen may have been left by the time it runs.
            if (!isMounted()) return;
            MultiGridProvider* p = provider();
            if (!p) return;
            // Must be set before the rebuild requested below, because rebuild() reads m_provider
            // and not provider(). The signal is connected before the calls that follow, so a
            // change they cause is not missed.
            m_provider = p;
            own(connect(p, &MultiGridProvider::changed, this, [this] { requestRebuild(); }));
            // Only a stale error is cleared: a needless notice would rebuild
            // every listener for nothing.
            if (p->errorMessage()) p->clearError();
            // The filter is held by the provider, not by the screen, so a choice left from before
            // has to be cleared here.
            p->setGridFilter(std::nullopt);
            if (p->templates().isEmpty()) p->fetchTemplates();
            requestRebuild();
        },
        Qt::QueuedConnection);
}

MultiGridTemplateScreen::~MultiGridTemplateScreen() { release(); }

MultiGridProvider* MultiGridTemplateScreen::provider() const {
    // Falls back to the context while the queued setup has not run, so a tap on a chip before then
    // still reaches the provider. May return null; callers check.
    if (m_provider) return m_provider;
    AppContext* context = AppContext::of(this);
    return context ? context->multiGridProvider() : nullptr;
}

bool MultiGridTemplateScreen::isOnline() const {
    AppContext* context = AppContext::of(this);
    WeddingProvider* wedding = context ? context->weddingProvider() : nullptr;
    // Without a context or a wedding provider the booth counts as online.
    return !(wedding && wedding->isOfflineMode());
}

void MultiGridTemplateScreen::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    m_offlineHeading->setText(
        AppLocalizations::pick(l10n, "无可用离线模板", "No offline template available"));
    m_offlineHint->setText(
        AppLocalizations::pick(l10n, "请先连接网络并在首页稍作停留以缓存模板",
                               "Please connect to network and stay on Home to cache templates"));
    m_home->setText(AppLocalizations::pick(l10n, "返回首页", "BACK TO HOME"));
    // Runs after the texts are set and brings the visible area up to date as well.
    rebuild();
}

// Derives everything shown from the provider's current state, so it can be run at any time and
// repeatedly. Without a provider it behaves as if a load were running.
void MultiGridTemplateScreen::rebuild() {
    MultiGridProvider* p = m_provider.data();
    const bool hasCache = p && !p->templates().isEmpty();
    const bool loading = !p || p->isLoading();
    const bool error = p && p->errorMessage().has_value();
    m_area = chooseArea(loading, isOnline(), hasCache, error);

    const std::optional<int> filter = p ? p->gridFilter() : std::nullopt;
    const QList<std::optional<int>> values = filterValues();
    for (int i = 0; i < m_chips.size(); ++i) {
        m_chips.at(i)->setStyle(values.at(i) == filter ? KioskButton::Style::filled
                                                       : KioskButton::Style::outlined);
    }

    // Outside the list area this is empty, so syncCards() drops the cards. onBackKey() relies on
    // that: with no cards it goes straight home.
    const QList<MultiGridTemplate> shown =
        (m_area == TemplateArea::list && p) ? p->filteredTemplates() : QList<MultiGridTemplate>();
    syncCards(shown);

    m_spinner->setVisible(m_area == TemplateArea::spinner);
    m_scroll->setVisible(m_area == TemplateArea::list && !shown.isEmpty());
    m_empty->setVisible(m_area == TemplateArea::list && shown.isEmpty());
    m_errorView->setVisible(m_area == TemplateArea::error);
    m_offlineView->setVisible(m_area == TemplateArea::offlineNotice);
    if (m_area == TemplateArea::error)
        m_message->setText(p ? p->errorMessage().value_or(QString()) : QString());

    // The first card is focused once per arrival or filter pick, not at each rebuild, which would
    // pull the focus away from where the guest moved it. The flag is set before queuing, so
    // several rebuilds in a row queue one call; pickFilter() clears it. The cards are checked
    // again inside because they may be gone by then.
    if (m_area == TemplateArea::list && !m_firstFocusScheduled) {
        m_firstFocusScheduled = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isMounted() && !m_cards.isEmpty())
                    KeyboardNavigation::focusControl(m_cards.first(), Qt::OtherFocusReason);
            },
            Qt::QueuedConnection);
    }
}

void MultiGridTemplateScreen::syncCards(const QList<MultiGridTemplate>& shown) {
    // Cards are matched by template, so the focused one survives a rebuild.
    QList<TemplateCard*> previous = m_cards;
    QList<TemplateCard*> next;
    for (const MultiGridTemplate& layout : shown) {
        TemplateCard* card = nullptr;
        for (int i = 0; i < previous.size(); ++i) {
            if (previous.at(i)->layout().styleId == layout.styleId) {
                // Taken out of the list, so a card serves one template even if two share a
                // styleId; whatever remains afterwards has no template any more.
                card = previous.takeAt(i);
                break;
            }
        }
        if (!card) card = new TemplateCard(m_grid);
        card->setTemplate(layout);
        // Reads the template at the time of the tap, so a card given new data passes on the
        // current one.
        card->setOnTap([this, card] { pick(card->layout()); });
        next.append(card);
    }
    // Hidden at once but deleted later from the event loop, since this may be running inside a
    // call that came from one of these cards.
    for (TemplateCard* gone : previous) {
        gone->hide();
        gone->deleteLater();
    }
    // Compares the cards by pointer and order. Going from A, B, C to B, C keeps two cards but
    // still needs a new layout; an unchanged list leaves the grid alone. A dropped card makes the
    // lists differ, so the layout is then rebuilt without it.
    const bool same = next == m_cards;
    m_cards = next;
    if (same) return;
    layCards();
}

int MultiGridTemplateScreen::columnsFor(int width) {
    // n cards need n widths and n - 1 gaps, so one gap is added to the room and each card is
    // counted with its gap. With cards 300 wide, a width of 1000 gives 1000 - 8 + 28 = 1020, and
    // 1020 / 328 = 3 columns. The lower bound of 1 also keeps layCards() from dividing by zero.
    const int room = width - 2 * kGridSideMargin + kCardSpacing;
    return std::clamp(room / (TemplateCard::kWidth + kCardSpacing), 1, kColumns);
}

void MultiGridTemplateScreen::layCards() {
    // Remembered so that eventFilter() can tell whether a new width changes the number of columns.
    m_columns = columnsFor(m_scroll->viewport()->width());
    while (m_gridLayout->count() > 0) delete m_gridLayout->takeAt(0);
    // Deleting the layout items above leaves the card widgets alive. They are placed again row by
    // row: with 4 columns, card 5 goes to row 1, column 1. A card made while the grid is already
    // visible starts hidden, hence show().
    for (int i = 0; i < m_cards.size(); ++i) {
        m_gridLayout->addWidget(m_cards.at(i), i / m_columns, i % m_columns);
        m_cards.at(i)->show();
    }
}

bool MultiGridTemplateScreen::eventFilter(QObject* watched, QEvent* event) {
    // The viewport has its new size when this arrives. The cards are placed again only if the
    // column count changes, and the event is passed on in either case.
    if (event->type() == QEvent::Resize && m_scroll && watched == m_scroll->viewport() &&
        columnsFor(m_scroll->viewport()->width()) != m_columns) {
        layCards();
    }
    return ScreenBase::eventFilter(watched, event);
}

int MultiGridTemplateScreen::focusedCard() const {
    // Gives -1 when the focus is on something other than a card, such as a chip or the back
    // button, or nowhere.
    QWidget* focus = QApplication::focusWidget();
    for (int i = 0; i < m_cards.size(); ++i) {
        if (m_cards.at(i) == focus) return i;
    }
    return -1;
}

void MultiGridTemplateScreen::pickFilter(std::optional<int> value) {
    // Lets the first card of the newly filtered list take the focus, and makes the back key start
    // its walk afresh.
    m_firstFocusScheduled = false;
    m_exitArmed = false;
    if (MultiGridProvider* p = provider()) p->setGridFilter(value);
    requestRebuild();
}

void MultiGridTemplateScreen::pick(const MultiGridTemplate& layout) {
    MultiGridProvider* p = provider();
    if (!p) return;
    // The selection is stored before routing, so it is in place when the camera route opens.
    p->selectTemplate(layout);
    if (AppRouter* router = appRouter()) router->go(QStringLiteral("/multi-grid/camera"));
}

void MultiGridTemplateScreen::goHome() {
    if (AppRouter* router = appRouter()) router->go(QStringLiteral("/home"));
}

// Lets a keypad with few keys reach the cards. With three cards and the first focused, two presses
// move to the third, the next arms the exit and the fourth goes home. If no card has the focus, a
// press focuses the first one. An empty grid has nothing to step through and leaves at once.
void MultiGridTemplateScreen::onBackKey() {
    if (m_cards.isEmpty()) {
        goHome();
        return;
    }
    if (m_exitArmed) {
        m_exitArmed = false;
        goHome();
        return;
    }
    const int focused = focusedCard();
    if (focused < 0) {
        KeyboardNavigation::focusControl(m_cards.first(), Qt::OtherFocusReason);
        return;
    }
    if (focused + 1 < m_cards.size()) {
        KeyboardNavigation::focusControl(m_cards.at(focused + 1), Qt::OtherFocusReason);
        m_exitArmed = false;
        return;
    }
    m_exitArmed = true;
}

bool MultiGridTemplateScreen::mayPop() {
    // The pop is refused and replaced by a route to "/home". It is queued so that the navigation
    // does not start while the caller is still waiting for the answer.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMounted()) goHome();
        },
        Qt::QueuedConnection);
    return false;
}

void MultiGridTemplateScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0x0E, 0x0B, 0x1A));
    const double w = width();
    const double h = height();
    const struct {
        QPointF from, to;
        double radius;
        QColor color;
    } blobs[] = {
        {{0.15, 0.2}, {0.3, 0.35}, 0.55, QColor(0x7C, 0x3A, 0xED, 110)},
        {{0.85, 0.75}, {0.7, 0.6}, 0.6, QColor(0xEC, 0x48, 0x99, 80)},
        {{0.6, 0.1}, {0.5, 0.25}, 0.4, QColor(0x25, 0x63, 0xEB, 70)},
    };
    for (const auto& blob : blobs) {
        // Positions are fractions of the screen, moved from one point to the other by m_phase. At
        // 1920 x 1080 the first blob goes from (288, 216) to (576, 378), with a radius of 0.55 *
        // 1920 * 0.6 = 633.6.
        const QPointF centre(w * (blob.from.x() + (blob.to.x() - blob.from.x()) * m_phase),
                             h * (blob.from.y() + (blob.to.y() - blob.from.y()) * m_phase));
        QRadialGradient glow(centre, blob.radius * std::max(w, h) * 0.6);
        glow.setColorAt(0, blob.color);
        // A gradient repeats its last stop beyond the radius. With alpha 0 there, filling the
        // whole screen leaves the area outside the glow untouched.
        glow.setColorAt(1, QColor(blob.color.red(), blob.color.green(), blob.color.blue(), 0));
        p.fillRect(rect(), glow);
    }
}
