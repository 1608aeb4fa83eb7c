/*
 * Shows the booth's earlier results as a grid of cards and reprints one on request. The session's
 * provider holds the records and the paging state; its change signal leads to rebuild, which picks
 * the loading, empty or grid page, fits the cards to the records and lays them out. A card only
 * emits its record; the screen runs the reprint as a coroutine through the print chain and marks
 * the result's id as submitting meanwhile. That mark lives in the screen and is handed to the
 * cards on each rebuild. Waits may outlast the page, so a guard is tested before the page is
 * touched again.
 */
#include "guest/ui/history_screen.h"

#include <cmath>
#include <exception>
#include <stdexcept>

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "api/json_values.h"
#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/exception_text.h"
#include "app/json_text.h"
#include "app/keyboard_navigation.h"
#include "app/log_service.h"
#include "app/overlay_host.h"
#include "app/ui/busy_ring.h"
#include "app/ui/focus_tween.h"
#include "app/ui/kiosk_style.h"
#include "app/ui/network_picture.h"
#include "app/ui/touch_scroll.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "app/write_failure.h"
#include "guest/ui/guest_widgets.h"
#include "printing/hardware_provider.h"
#include "printing/print_chain.h"
#include "printing/printer_messages.h"
#include "session/wedding_provider.h"

namespace {

const QString kTag = QStringLiteral("[HistoryScreen] ");

constexpr char16_t kPrintGlyph = 0xE8AD;    // print
constexpr char16_t kImageGlyph = 0xE3F4;    // image
constexpr char16_t kBrokenGlyph = 0xE3AD;   // broken_image
constexpr char16_t kNoImageGlyph = 0xF116;  // hide_image

// Timestamps beyond ±100,000,000 days (8.64e15 ms) around the epoch are not
// dates: such a record shows no time.
constexpr qint64 kMaxEpochMs = 8'640'000'000'000'000LL;

// A failure of the reprint flow itself, rendered the way a plain
// exception is.
class ReprintError : public std::runtime_error {
public:
    explicit ReprintError(const QString& message)
        : std::runtime_error(("Exception: " + message).toStdString()) {}
};

// An absent value becomes an empty string, so callers need a single isEmpty test. Values go
// through jsonTextForm, so an id need not be stored as a string.
QString textOf(const Json& record, const char* key) {
    const Json* value = presentValue(record, key);
    return value ? jsonTextForm(*value) : QString();
}

QLabel* makeLabel(QWidget* parent, double px, int weight, QColor colour) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(KioskStyle::font(px, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// The clip code of a record's style, for the print chain to map.
Json clipTypeOf(const Json& record) {
    // A record without a style, or a style without a clip type, yields a null Json rather than an
    // error.
    const Json* style = JsonValues::objectMember(record, "style");
    const Json* clip = style ? presentValue(*style, "clipType") : nullptr;
    return clip ? *clip : Json();
}

// The text of a pair in the language the reprint started in: the page (and
// the localisation it found) may be gone by the time a wait ends.
QString say(bool english, const char* zh, const char* en) {
    return QString::fromUtf8(english ? en : zh);
}

// The grid's scroll area: a finger drags it, and it leaves every key to the
// booth's focus movement: its own arrow-key scrolling would swallow the
// keypad's moves between cards (a focused card is scrolled into view anyway).
class KeylessScrollArea : public QScrollArea {
public:
    KeylessScrollArea() { TouchScroll::enable(this); }

protected:
    // Ignoring the event hands the key to the parent widget, which is how it gets past the scroll
    // area.
    void keyPressEvent(QKeyEvent* event) override { event->ignore(); }
};

}  // namespace

// ---- HistoryCard --------------------------------------------------------------------------

HistoryCard::HistoryCard(QWidget* parent)
    : QWidget(parent),
      m_picture(new NetworkPicture(PictureFit::cover, this)),
      m_button(new PillButton(PillButton::Look::filled, KioskStyle::kBlue, this)),
      m_spinner(new BusyRing(16, Qt::white, 2, m_button)),
      m_focus(new FocusTween(this, 200)) {
    setObjectName(QStringLiteral("history_card"));
    m_button->setObjectName(QStringLiteral("history_reprint"));
    m_button->setGlyph(kPrintGlyph);
    m_button->setPixelSize(15);
    // The focus sits on the button, not on the card, so the card has to watch the button's events
    // to drive its own growth.
    m_button->installEventFilter(this);
    m_spinner->hide();
    // Focusing the card focuses its button; the card grows with either.
    setFocusProxy(m_button);
    connect(m_picture, &NetworkPicture::changed, this, [this] { update(); });
    connect(m_button, &QAbstractButton::clicked, this, [this] {
        // The button stays enabled during a reprint, since Qt takes the focus from a disabled
        // widget; this test is what stops a second press from emitting again.
        if (!m_submitting) emit reprintRequested(m_record);
    });
}

// Fills the card from one record. The chip shows the draw id, else the result id, else N/A. The
// picture comes from the cover address, else the image address, but for a local record imageUrl is
// a file path and the cover is not used.
void HistoryCard::setRecord(const Json& record, const AppLocalizations* l10n) {
    m_record = record;
    const QString drawId = textOf(record, "drawId");
    const QString resultId = textOf(record, "resultId");
    m_chip =
        QStringLiteral("#") +
        (!drawId.isEmpty() ? drawId : (!resultId.isEmpty() ? resultId : QStringLiteral("N/A")));
    m_time = HistoryScreen::timeText(record);
    QString url = textOf(record, "coverUrl");
    if (url.isEmpty()) url = textOf(record, "imageUrl");
    if (WeddingProvider::isLocalRecord(record)) {
        const QString path = textOf(record, "imageUrl");
        if (path.isEmpty())
            m_picture->clear();
        else
            m_picture->setFile(path);
    } else if (url.isEmpty()) {
        m_picture->clear();
    } else {
        m_picture->setUrl(url);
    }
    // Applies the unchanged submitting state again, because the button's text also depends on the
    // language passed in.
    setSubmitting(m_submitting, l10n);
    update();
}

// Swaps the button between its two looks. The glyph is removed while submitting, as the spinner
// takes its place, and the button is placed again because the new text changes its width.
void HistoryCard::setSubmitting(bool submitting, const AppLocalizations* l10n) {
    m_submitting = submitting;
    m_button->setText(submitting ? AppLocalizations::pick(l10n, "提交中", "Submitting")
                                 : AppLocalizations::pick(l10n, "重新打印", "Reprint"));
    m_button->setGlyph(submitting ? 0 : kPrintGlyph);
    m_spinner->setVisible(submitting);
    placeButton();
}

QRectF HistoryCard::cardRect() const {
    // Resting at 1/1.05 of the cell so the focused card still fits.
    const double grow = 1.0 + 0.05 * m_focus->value();
    // Example: in a cell 210 px wide the card is 200 px at rest, 205 with the tween at 0.5 and 210
    // when fully focused, centred throughout.
    const QRectF cell = QRectF(rect());
    const QSizeF size = cell.size() / 1.05 * grow;
    return QRectF(cell.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

void HistoryCard::placeButton() {
    const QRectF card = cardRect();
    const QSize hint = m_button->sizeHint();
    // The button is never wider than the card less 16 px, so a long label in a narrow column
    // cannot push it over the edges.
    const int w = std::min(hint.width(), int(card.width()) - 16);
    m_button->setGeometry(int(card.center().x() - w / 2.0), int(card.bottom() - hint.height() - 10),
                          w, hint.height());
    if (m_spinner->isVisible()) {
        const QFontMetrics metrics(KioskStyle::font(15, QFont::Bold));
        const int textWidth = metrics.horizontalAdvance(m_button->text());
        // The button centres its text, so the spinner is placed from the middle: with a width of
        // 140 and a text of 60 it starts at 70 - 30 - 24 = 16, ends at 32, and leaves 8 px before
        // the text at 40.
        m_spinner->setGeometry(w / 2 - textWidth / 2 - 24, (hint.height() - 16) / 2, 16, 16);
    }
    // Decoded for the grown card (the whole cell) once: the focus growth
    // then needs no decode of its own.
    m_picture->setTargetSize((QSizeF(size()) * devicePixelRatioF()).toSize());
}

void HistoryCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButton();
}

bool HistoryCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_button &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // The event is only observed: it goes on to the base class and then to the button, which
        // runs its own focus tween.
        m_focus->sync();
    }
    return QWidget::eventFilter(watched, event);
}

void HistoryCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF card = cardRect();
    const double focus = m_focus->value();
    const qreal radius = 16;
    if (focus > 0) {
        // The glow: a few widening translucent outlines.
        for (int i = 3; i >= 1; --i) {
            QPainterPath glow;
            glow.addRoundedRect(card.adjusted(-2.0 * i, -2.0 * i, 2.0 * i, 2.0 * i), radius + 2 * i,
                                radius + 2 * i);
            p.fillPath(glow, QColor(255, 255, 255, int(22 * focus)));
        }
    }
    QPainterPath shape;
    shape.addRoundedRect(card, radius, radius);
    p.save();
    // Keeps the picture, the shade and the chip inside the rounded corners. The border comes after
    // restore, since this clip would cut off the outer half of its line.
    p.setClipPath(shape);
    p.fillPath(shape, QColor(255, 255, 255, 18));
    const QImage& image = m_picture->image();
    if (!image.isNull()) {
        // Scales the picture into the card at its present growth. The card keeps the cell's
        // proportions, and the picture was requested at the cell's size, so growing does not
        // distort it.
        p.drawImage(card, image);
    } else {
        // With no image to draw, the state chooses the sign: a failed picture and a record with no
        // picture get brighter glyphs of their own, anything else the faint image glyph.
        char16_t glyph = kImageGlyph;
        QColor ink(255, 255, 255, 40);
        if (m_picture->state() == NetworkPicture::State::failed) {
            glyph = kBrokenGlyph;
            ink = QColor(255, 255, 255, 110);
        } else if (m_picture->state() == NetworkPicture::State::none) {
            glyph = kNoImageGlyph;
            ink = QColor(255, 255, 255, 110);
        }
        p.setPen(ink);
        p.setFont(KioskStyle::iconFont(int(card.width() / 4)));
        p.drawText(card, Qt::AlignCenter, QString(QChar(glyph)));
    }
    // The bottom gradient under the time and the button.
    const QRectF foot(card.left(), card.top() + card.height() * 0.55, card.width(),
                      card.height() * 0.45);
    QLinearGradient shade(foot.topLeft(), foot.bottomLeft());
    shade.setColorAt(0, QColor(0, 0, 0, 0));
    shade.setColorAt(1, QColor(0, 0, 0, 215));
    p.fillRect(foot, shade);
    // The time, one line above the button.
    const QFont timeFont = KioskStyle::font(14, QFont::Medium);
    p.setFont(timeFont);
    p.setPen(QColor(255, 255, 255, 220));
    // Measured from the button's geometry rather than the card's, so the time keeps its distance
    // when the button moves.
    const QRectF timeBox(card.left() + 14, m_button->geometry().top() - 28, card.width() - 28, 22);
    p.drawText(timeBox, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(timeFont).elidedText(m_time, Qt::ElideRight, int(timeBox.width())));
    // The id chip.
    const QFont chipFont = KioskStyle::monoFont(12, QFont::Bold);
    const QFontMetrics chipMetrics(chipFont);
    // The text may take the card's width less 40; with 16 px of padding and the 10 px offset, the
    // chip still ends at least 14 px before the right edge.
    const QString chip = chipMetrics.elidedText(m_chip, Qt::ElideRight, int(card.width() - 40));
    const QRectF chipBox(card.left() + 10, card.top() + 10,
                         chipMetrics.horizontalAdvance(chip) + 16, 24);
    QPainterPath chipShape;
    chipShape.addRoundedRect(chipBox, 8, 8);
    p.fillPath(chipShape, QColor(0, 0, 0, 150));
    p.setFont(chipFont);
    p.setPen(Qt::white);
    p.drawText(chipBox, Qt::AlignCenter, chip);
    p.restore();
    if (focus > 0) {
        p.setPen(QPen(QColor(255, 255, 255, int(255 * focus)), 3));
        p.drawPath(shape);
    } else {
        p.setPen(QPen(QColor(255, 255, 255, 30), 1));
        p.drawPath(shape);
    }
    // The growth moves the card's bottom edge, so the button is placed again on frames painted
    // with focus above 0.
    if (focus > 0) placeButton();
}

// ---- HistoryScreen ------------------------------------------------------------------------

HistoryScreen::HistoryScreen(QWidget* parent) : ScreenBase(parent) {
    setObjectName(QStringLiteral("HistoryScreen"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x0B, 0x0D, 0x12));
    setPalette(palette);
    // Without a context both pointers stay null. The code below allows for that: no provider means
    // an empty list, no hardware means no brand in the print request.
    if (AppContext* context = AppContext::of(this)) {
        m_wedding = context->weddingProvider();
        m_hardware = context->hardwareProvider();
    }

    m_content = new QWidget;
    // Back and Backspace both end in goHome, the same as the close button.
    UsbKeyShortcutWrapper::Options keys;
    keys.onBackPressed = [this] { goHome(); };
    keys.backspaceIsBack = true;
    m_wrapper = new UsbKeyShortcutWrapper(m_content, keys, this);

    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(48, 40, 48, 24);
    column->setSpacing(28);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    m_caption = makeLabel(m_content, 14, QFont::Bold, QColor(0x60, 0xA5, 0xFA));
    m_caption->setText(QStringLiteral("REPRINT CENTER"));
    titles->addWidget(m_caption);
    m_title = makeLabel(m_content, 34, QFont::Bold, Qt::white);
    titles->addWidget(m_title);
    header->addLayout(titles, 1);
    m_close = new PillButton(PillButton::Look::outlined, Qt::white, m_content);
    m_close->setObjectName(QStringLiteral("history_close"));
    m_close->setGlyph(KioskStyle::Glyph::close);
    m_close->setPixelSize(22);
    // Round: as wide as it is high.
    m_close->setFixedSize(m_close->sizeHint().height(), m_close->sizeHint().height());
    connect(m_close, &QAbstractButton::clicked, this, [this] { goHome(); });
    header->addWidget(m_close, 0, Qt::AlignTop);
    column->addLayout(header);

    // The pages are added in the order loading, empty, grid. rebuild selects one by int(m_body),
    // so this order and the values of Body must agree.
    m_pages = new QStackedWidget(m_content);
    auto* loading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch();
    loadingLayout->addWidget(new BusyRing(56, QColor(0x60, 0xA5, 0xFA), 4, loading), 0,
                             Qt::AlignHCenter);
    loadingLayout->addStretch();
    m_pages->addWidget(loading);

    auto* empty = new QWidget;
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch();
    auto* icon = makeLabel(empty, 10, QFont::Normal, QColor(255, 255, 255, 70));
    icon->setFont(KioskStyle::iconFont(96));
    icon->setText(QString(QChar(KioskStyle::Glyph::history)));
    icon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(icon);
    m_emptyText = makeLabel(empty, 22, QFont::Medium, QColor(255, 255, 255, 140));
    m_emptyText->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(m_emptyText);
    emptyLayout->addStretch();
    m_pages->addWidget(empty);

    m_scroll = new KeylessScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // layoutGrid sets the panel's size itself; a resizable widget would be stretched to the
    // viewport instead.
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    // Keeps the scroll area out of the focus order, which rebuild chains from the close button
    // through the cards to Load More.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                       "QScrollBar::handle:vertical { background: rgba(255,255,255,60); "
                       "border-radius: 4px; min-height: 48px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: "
                       "transparent; }"));
    m_gridPanel = new QWidget;
    m_gridPanel->setAutoFillBackground(false);
    // A child of the grid panel, so it scrolls along beneath the last row.
    m_loadMore = new PillButton(PillButton::Look::outlined, Qt::white, m_gridPanel);
    m_loadMore->setObjectName(QStringLiteral("history_load_more"));
    m_loadMore->setPixelSize(18);
    m_loadMoreSpinner = new BusyRing(24, Qt::white, 2.5, m_loadMore);
    m_loadMoreSpinner->hide();
    connect(m_loadMore, &QAbstractButton::clicked, this, [this] {
        // rebuild disables the button during a load, but only once it has run; until then this
        // test keeps a quick second press from asking for another page.
        if (m_wedding && !m_wedding->isLoadingHistory()) m_wedding->loadPrintableHistory(false);
    });
    m_scroll->setWidget(m_gridPanel);
    m_pages->addWidget(m_scroll);
    column->addWidget(m_pages, 1);

    m_wrapper->setDefaultFocus(m_close);
    if (m_wedding) {
        // Starts from the provider's present state, so a load already running when the page opens
        // is also noticed when it ends.
        m_pageLoading = m_wedding->isLoadingHistory();
        // The failure check comes first because it compares the loading flag with the one seen at
        // the previous change. The screen's own rebuild is then requested whatever the check
        // found.
        own(connect(m_wedding, &WeddingProvider::changed, this, [this] {
            noticeFailedPage();
            requestRebuild();
        }));
    }
    // Fills the page from what the provider already holds, so there is something to show before
    // the queued load below begins.
    rebuild();

    // After the first frame: the first page, replacing what the list holds.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Queued calls run later from the event loop, when the page may have been left, hence
            // the mounted test. With this as the context object, Qt drops the call if the screen
            // is destroyed first.
            if (isMounted() && m_wedding) m_wedding->loadPrintableHistory(true);
        },
        Qt::QueuedConnection);
}

HistoryScreen::~HistoryScreen() = default;

void HistoryScreen::onRelease() {}

// Refuses the pop and goes home instead. The move is queued so that the route does not change
// while the caller is still waiting for this answer.
bool HistoryScreen::mayPop() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMounted()) goHome();
        },
        Qt::QueuedConnection);
    return false;
}

void HistoryScreen::goHome() {
    if (AppRouter* router = appRouter()) router->go(QStringLiteral("/home"));
}

void HistoryScreen::resizeEvent(QResizeEvent* event) {
    ScreenBase::resizeEvent(event);
    // The wrapper is in no layout of this screen, so it has to be given the new size by hand
    // before the grid is laid out.
    m_wrapper->setGeometry(rect());
    layoutGrid();
}

void HistoryScreen::rebuild() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    m_title->setText(AppLocalizations::pick(l10n, "历史记录", "History"));
    m_emptyText->setText(AppLocalizations::pick(l10n, "暂无生成记录", "No records found"));
    const QList<Json> records = m_wedding ? m_wedding->recentResults() : QList<Json>();
    const bool loading = m_wedding && m_wedding->isLoadingHistory();
    // The loading page is for an empty list only. When a further page is being fetched the grid
    // stays up, and the spinner on Load More shows the progress.
    m_body = records.isEmpty() ? (loading ? Body::loading : Body::empty) : Body::grid;
    m_pages->setCurrentIndex(int(m_body));

    // Cards are kept where their record is unchanged, so the focus and the
    // decoded thumbnails survive a page being appended.
    while (m_cards.size() > records.size()) {
        HistoryCard* gone = m_cards.takeLast();
        // The focus is moved before the card is hidden, as Qt would otherwise choose the next
        // widget itself. deleteLater lets a card finish any signal it is still sending.
        if (gone->reprintButton()->hasFocus()) m_loadMore->setFocus(Qt::OtherFocusReason);
        gone->deleteLater();
        gone->hide();
    }
    // Cards are matched to records by position. If 12 records become 24, the first 12 cards are
    // left alone and 12 are made; if another record now stands at a position, that card is
    // refilled in place.
    for (int i = 0; i < records.size(); ++i) {
        if (i == m_cards.size()) {
            auto* card = new HistoryCard(m_gridPanel);
            connect(card, &HistoryCard::reprintRequested, this,
                    [this](const Json& record) { reprint(record); });
            m_cards.append(card);
            card->setRecord(records[i], l10n);
            card->show();
        } else if (m_cards[i]->record() != records[i]) {
            m_cards[i]->setRecord(records[i], l10n);
        }
        // Done for unchanged records too, since a reprint can start or end without its record
        // changing.
        m_cards[i]->setSubmitting(isSubmitting(textOf(records[i], "resultId")), l10n);
    }
    // Focus order: the close button, the cards in reading order, Load More.
    QWidget* previous = m_close;
    for (HistoryCard* card : m_cards) {
        // setTabOrder places one widget after another, so the chain has to be built in sequence;
        // new cards would otherwise come after Load More, which was created before them.
        setTabOrder(previous, card->reprintButton());
        previous = card->reprintButton();
    }
    setTabOrder(previous, m_loadMore);

    const bool more = m_wedding && m_wedding->hasMoreHistory();
    // Has to come before the button is hidden below: hiding a focused widget makes Qt pass the
    // focus on by its own rule.
    if (!more && m_loadMore->hasFocus() && !m_cards.isEmpty()) {
        // The last page came: the focus stays in the grid, on its last card.
        KeyboardNavigation::focusControl(m_cards.last()->reprintButton(), Qt::OtherFocusReason);
    }
    m_loadMore->setVisible(more);
    m_loadMore->setEnabled(!loading);
    // The text is emptied while loading because the spinner is drawn in the middle of the same
    // button.
    m_loadMore->setText(loading ? QString()
                                : AppLocalizations::pick(l10n, "加载更多 Load More", "Load More"));
    m_loadMoreSpinner->setVisible(loading && more);
    layoutGrid();
}

// Places the cards and Load More by hand from the viewport's width, then sizes the panel to match.
// It runs after each rebuild and resize, and does nothing while the width is still 0.
void HistoryScreen::layoutGrid() {
    if (!m_scroll || !m_gridPanel) return;
    const int width = m_scroll->viewport()->width();
    if (width <= 0) return;
    // The gaps are taken off before dividing: with 4 columns 20 px apart in 1000 px, a card is
    // (1000 - 60) / 4 = 235 wide and 235 * 4 / 3 = 313 high. The floor of 40 keeps sizes positive
    // in a very narrow window.
    const int cardWidth = std::max(40, (width - (kColumns - 1) * kSpacing) / kColumns);
    const int cardHeight = cardWidth * 4 / 3;
    // Room above the first row for a focused card's growth.
    const int top = 8;
    for (int i = 0; i < m_cards.size(); ++i) {
        // With 4 columns, index 5 lands in row 1, column 1, both counted from 0.
        const int row = i / kColumns;
        const int col = i % kColumns;
        m_cards[i]->setGeometry(col * (cardWidth + kSpacing), top + row * (cardHeight + kSpacing),
                                cardWidth, cardHeight);
    }
    // Division rounded up: with 4 columns, 9 cards need (9 + 3) / 4 = 3 rows, and no cards need
    // none.
    const int rows = (int(m_cards.size()) + kColumns - 1) / kColumns;
    int height = top + rows * (cardHeight + kSpacing);
    // isVisible is false while a parent is hidden, even for a button set to show, so the provider
    // is asked as well; otherwise the first layout would leave no room for it.
    if (m_loadMore->isVisible() || (m_wedding && m_wedding->hasMoreHistory())) {
        const QSize hint = m_loadMore->sizeHint();
        const int w = std::max(hint.width(), 260);
        m_loadMore->setGeometry((width - w) / 2, height + 8, w, hint.height());
        m_loadMoreSpinner->setGeometry((w - 24) / 2, (hint.height() - 24) / 2, 24, 24);
        height += hint.height() + 40;
    }
    m_gridPanel->resize(width, height);
}

void HistoryScreen::showSnack(const QString& text, int ms, bool success) {
    // The notice belongs to the root overlay rather than to this page. With no overlay host it is
    // dropped without a word.
    OverlayHost* host = rootNavigatorKey().currentContext();
    if (!host) return;
    host->showSnackBar(text, ms, success ? SnackBarTone::success : SnackBarTone::error);
}

// Reports a load that ended in an error, once. Only a step from loading to not loading counts, so
// changes with some other cause pass by. The new state is stored before any return, or the same
// ending would be seen again at the next change.
void HistoryScreen::noticeFailedPage() {
    const bool loading = m_wedding->isLoadingHistory();
    const bool ended = m_pageLoading && !loading;
    m_pageLoading = loading;
    if (!ended || !isMounted()) return;
    // A page that did not come leaves the list as it was: without a word
    // the guest would take the old list for the backend's answer.
    const std::optional<QString> error = m_wedding->errorMessage();
    if (!error) return;
    // The page as it now stands first (the pager pressable again), so that
    // the notice finds its place beside its controls.
    rebuild();
    showSnack(failedPageText(*error, AppLocalizations::of(this)), 4000, false);
}

// An empty text and the provider's fixed Chinese text both become a localized line; any other text
// is shown as it came.
QString HistoryScreen::failedPageText(const QString& error, const AppLocalizations* l10n) {
    // The session holder's own text for an answer without a message.
    if (error.trimmed().isEmpty() || error == QStringLiteral("获取历史记录失败"))
        return AppLocalizations::pick(l10n, "获取历史记录失败", "Failed to load history");
    return error;
}

// Marks are kept by result id, not by card, because a card may be given another record while the
// reprint runs. The cards learn of the change at the rebuild requested here.
void HistoryScreen::setSubmitting(const QString& resultId, bool on) {
    if (!isMounted()) return;
    if (on)
        m_submitting.insert(resultId, true);
    else
        m_submitting.remove(resultId);
    requestRebuild();
}

// ---- texts --------------------------------------------------------------------------------

QString HistoryScreen::timeText(const Json& record) {
    // A creation time in the record wins and is shown as it stands; the timestamp is formatted
    // only when there is none.
    if (const Json* created = presentValue(record, "createTime")) return jsonTextForm(*created);
    const Json* stamp = JsonValues::member(record, "timestamp");
    return stamp ? formatTimestamp(*stamp) : QString();
}

// Takes milliseconds since the epoch, as an integer or as text, and gives local month/day and
// time. 1700000000000 reads "11/14 22:13" on a booth set to UTC. Anything that is not such a
// number, or is out of range, gives an empty string.
QString HistoryScreen::formatTimestamp(const Json& value) {
    qint64 ms = 0;
    if (value.is_number_integer()) {
        // Tested before the signed read: an unsigned value beyond the signed range would wrap, the
        // largest one to -1, and then pass the range check below as a real time.
        if (value.is_number_unsigned() && value.get<quint64>() > quint64(kMaxEpochMs)) return {};
        ms = value.get<qint64>();
    } else if (value.is_string()) {
        bool ok = false;
        // The whole trimmed text must be a number: " 1700000000000 " is accepted, while "17x" and
        // an empty string are not.
        ms = jsonText(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (!ok) return {};
    } else {
        return {};
    }
    if (ms > kMaxEpochMs || ms < -kMaxEpochMs) return {};
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    if (!time.isValid()) return {};
    return QStringLiteral("%1/%2 %3")
        .arg(time.date().month())
        .arg(time.date().day())
        .arg(time.time().toString(QStringLiteral("HH:mm")));
}

// ---- reprint ------------------------------------------------------------------------------

QCoro::Task<> HistoryScreen::reprint(Json record) {
    // The record is taken by value because the coroutine outlives the signal that started it, and
    // the card may hold another record by then. The language is reduced to a bool here for the
    // same reason: the localisation is not used after the wait.
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const bool english = l10n && l10n->isEnglish();
    const QString resultId = textOf(record, "resultId");
    const QString drawId = textOf(record, "drawId");
    const QString imageUrl = textOf(record, "imageUrl");
    const bool isLocal = WeddingProvider::isLocalRecord(record);
    // Both ids are required, for a local record too, and are checked before anything is marked, so
    // this exit has nothing to undo.
    if (resultId.isEmpty() || drawId.isEmpty()) {
        showSnack(say(english, "无法提交，缺少必要ID参数",
                      "Unable to submit, missing required ID parameters"),
                  4000, false);
        co_return;
    }
    // The same result cannot be sent twice at once, whichever card asks, while different results
    // may be in progress together.
    if (isSubmitting(resultId)) co_return;
    // After every wait below, the page is touched only while this says it
    // is still shown: it may close while the printer or the backend answers.
    const ScreenGuard alive = guard();
    setSubmitting(resultId, true);

    // Here when the printer is connected and idle, else the cloud queue;
    // the print chain chooses, and hands a printer still busy after its
    // wait to the cloud queue too.
    PrintChainRequest request;
    request.logTag = kTag;
    request.flow = PrintFlow::reprint;
    (isLocal ? request.localPath : request.address) = imageUrl;
    // For a result id of 42 the prefix is "reprint_42_".
    request.downloadPrefix = QStringLiteral("reprint_") + resultId + QLatin1Char('_');
    request.brand = m_hardware ? m_hardware->brand() : std::nullopt;
    request.copies = 1;
    request.clipType = clipTypeOf(record);
    request.resultId = resultId;
    request.drawId = drawId;
    // A local record is this booth's own: the backend has no result under
    // its file name to record a print against, nor a cloud queue for it.
    request.record =
        isLocal ? PrintChainRequest::Record::none : PrintChainRequest::Record::beforeAnswer;
    // With the cloud closed to it, a local record that the printer cannot take may come back as
    // noRoute, which has its own message below.
    request.cloudAllowed = !isLocal;
    request.printer = PrinterSeen::of(m_hardware);
    request.english = english;
    // Read before the request is moved into the print chain, after which its fields can't be
    // relied on. It tells the printer's state at the start, which the queued message below refers
    // to.
    const bool connected = request.printer.here;
    const PrintChainOutcome outcome = co_await PrintChain::print(std::move(request));

    // The outcome is sorted from success to failure, and the order matters: a thrown error is kept
    // as it is, a cloud refusal is recognised by its route, and what no earlier branch claims is
    // taken as a local print failure. Failure branches only set failureText, so the display is
    // left to one place below.
    std::exception_ptr failure = outcome.error;
    QString failureText;
    using Kind = PrintChainOutcome::Kind;
    if (outcome.printed()) {
        if (alive) {
            showSnack(say(english, "🖨️ 重新打印任务已成功发送至打印机！",
                          "🖨️ Reprint task successfully sent to printer!"),
                      2000, true);
        }
    } else if (outcome.queued()) {
        if (alive) {
            // A queued job has two causes: a printer that was connected was too busy to take it,
            // or none was there and the cloud was the first choice.
            showSnack(connected
                          ? say(english, "打印机正忙，重新打印任务已转交云端排队",
                                "Printer is busy, reprint task transferred to cloud queue")
                          : say(english, "重新打印任务已成功发送至云端，将由网络打印机拉取执行",
                                "Reprint task successfully sent to cloud, will be fetched "
                                "by network printer"),
                      2000, true);
        }
    } else if (failure) {
        // Rendered as the thrown failure renders itself.
    } else if (outcome.kind == Kind::noRoute) {
        failureText = say(english, "本地打印机正忙，离线任务无法云端排队，请稍后重试",
                          "Local printer is busy, offline tasks cannot be queued to cloud, "
                          "please try again later");
    } else if (outcome.route == PrintRoute::cloud) {
        // The message that came with the outcome is preferred; the general text is for an outcome
        // without one.
        failureText = !outcome.message.isEmpty()
                          ? outcome.message
                          : say(english, "云端提交排队失败", "Failed to queue to cloud");
    } else if (outcome.kind == Kind::noImage) {
        // A full disk is looked for first, since it can also surface as a failed download, and the
        // guest would then read about the download rather than the disk.
        if (WriteFailure::saysNoSpace(outcome.message)) {
            failureText = say(english, WriteFailure::kNoSpaceZh, WriteFailure::kNoSpaceEn);
        } else if (outcome.image == PrintChainOutcome::Image::downloadFailed ||
            outcome.image == PrintChainOutcome::Image::notAnImage) {
            const QString why =
                outcome.image == PrintChainOutcome::Image::notAnImage
                    ? say(english, "不是有效的 JPEG/PNG 图片", "not a JPEG or PNG image")
                    : outcome.message;
            failureText =
                say(english, "下载历史图片失败: ", "Failed to download history image: ") + why;
        } else {
            failureText =
                say(english, "未找到有效的图片文件路径", "Valid image file path not found");
        }
    } else {
        // The printer's message is put in the guest's language, and a note made from the print
        // result is added after it.
        failureText =
            (outcome.message.isEmpty() ? say(english, "本地打印失败", "Local printing failed")
                                       : localizedPrinterText(outcome.message, english)) +
            copiesPrintedNote(outcome.result, english);
    }
    // Wraps the text as an exception, so worded failures and thrown ones go through the same
    // display below.
    if (!failureText.isEmpty()) failure = std::make_exception_ptr(ReprintError(failureText));
    if (failure && alive) {
        QString why = exceptionText(failure);
        // Needed again here: a thrown failure skipped the branches above, so its text has not yet
        // been tested for a full disk.
        if (WriteFailure::saysNoSpace(why))
            why = say(english, WriteFailure::kNoSpaceZh, WriteFailure::kNoSpaceEn);
        showSnack(say(english, "重新打印失败: ", "Reprint failed: ") + why, 3000, false);
    }
    // Reached after success and failure alike, so the card can be pressed again. If the page is
    // gone, its marks went with it.
    if (alive) setSubmitting(resultId, false);
}
