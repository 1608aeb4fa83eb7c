/*
 * Runs the form that creates an event or edits an existing one, with a wait page in front until
 * its data has arrived. m_form holds the state: controls write into it, and rebuild() picks the
 * page to show and copies the form back into the widgets. Loads, saves, pickers and drawers are
 * coroutines that take a guard() before they wait and test it afterwards, because the screen may
 * be gone by then. A request refused for a lost login goes through verifyAgain() and is then sent
 * again.
 */
#include "console/ui/create_activity_screen.h"

#include <utility>

#include <QEasingCurve>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "api/api_service.h"
#include "api/json_values.h"
#include "app/app_localizations.h"
#include "app/app_router.h"
#include "app/clock.h"
#include "app/input_modality.h"
#include "app/log_service.h"
#include "app/overlay_host.h"
#include "app/text_wrap.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "console/admin_session_rules.h"
#include "console/console_settings.h"
#include "console/picker_labels.h"
#include "console/ui/activity_form_text_field.h"
#include "console/ui/activity_models_frames.h"
#include "console/ui/admin_console_dialog.h"
#include "console/ui/arrow_key_focus.h"
#include "console/ui/console_alert.h"
#include "console/ui/console_controls.h"
#include "console/ui/console_style.h"
#include "console/ui/console_widgets.h"
#include "console/ui/date_time_dialogs.h"
#include "console/ui/image_slot_tile.h"
#include "console/ui/network_image_view.h"
#include "console/ui/selection_drawers.h"
#include "console/upload_answer.h"

using namespace ConsoleStyle;
namespace Rules = ActivityFormRules;

namespace {

// Both time rows use this format, for example "2025-03-01 18:30:00".
constexpr const char* kTimeFormat = "yyyy-MM-dd HH:mm:ss";
// The longest gap between two scroll steps, about 60 steps a second; scrollStep() shortens the
// last one.
constexpr int kScrollTickMs = 16;
// Pictures past these are refused before they are sent.
constexpr qint64 kMaxUploadBytes = 20LL * 1024 * 1024;

// Paints the ground for the whole page. The scroll area's viewport and content switch their own
// background off so that this colour shows through behind the cards.
class DarkPage : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kPage); }
};

// Draws just the rounded panel behind a section's rows; the rows themselves are child widgets laid
// out by buildSection().
class SectionCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintPanel(p, QRectF(rect()), 16, kCard, withAlpha(Qt::white, 0.06));
    }
};

// The amber panel above the sections. Its icon and text are children added in buildForm(), and
// rebuild() shows it while the form is locked.
class LockBanner : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintPanel(p, QRectF(rect()), 12, withAlpha(kAmber, 0.12), withAlpha(kAmber, 0.8));
    }
};

// Makes a one pixel line between two rows. The parent owns it, so callers just add it to their
// layout.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    fillWith(line, QColor(0x38, 0x38, 0x4A));
    return line;
}

}  // namespace

// A row of the time section: title, value, a small note and an icon. The
// start row is a control; the end row only shows.
class TimeRow : public QAbstractButton {
public:
    // A row that is not interactive takes no focus and lets the mouse through, so the operator
    // cannot click it and the arrow keys have nothing to stop on.
    TimeRow(char16_t icon, bool interactive, QWidget* parent)
        : QAbstractButton(parent), m_icon(icon), m_interactive(interactive) {
        setFocusPolicy(interactive ? Qt::StrongFocus : Qt::NoFocus);
        setCursor(interactive ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(92);
        if (!interactive) setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Replaces everything the row shows in one go and schedules a repaint. The muted flags change
    // colours only; they do not disable the row, so a locked start row can still be tapped and
    // explain why it is locked.
    void set(QString title, QString value, bool valueMuted, QString note, bool iconMuted) {
        m_title = std::move(title);
        m_value = std::move(value);
        m_valueMuted = valueMuted;
        m_note = std::move(note);
        m_iconMuted = iconMuted;
        update();
    }
    QString value() const { return m_value; }
    QString note() const { return m_note; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The frame is drawn first so that the texts and the icon lie on top of its tint.
        if (m_interactive && showsFocusFrame(this)) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -2), 12, 12);
            p.fillPath(shape, withAlpha(kAccent, 0.16));
            p.setPen(QPen(kAccent, 2));
            p.drawPath(shape);
        }
        // Keeps the texts clear of the icon. In a row 700 wide the texts run from 20 to 620 and
        // the icon box starts at 630, which leaves a gap of 10.
        const int textWidth = width() - 100;
        p.setPen(kMuted);
        p.setFont(ConsoleStyle::font(13));
        p.drawText(QRect(20, 10, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter, m_title);
        p.setPen(m_valueMuted ? kMuted : kText);
        p.setFont(ConsoleStyle::font(17, QFont::Medium));
        p.drawText(QRect(20, 32, textWidth, 28), Qt::AlignLeft | Qt::AlignVCenter, m_value);
        p.setPen(kMuted);
        p.setFont(ConsoleStyle::font(12));
        // The note is the longest text, so it is cut with an ellipsis when the row is narrow. It
        // is measured in the same font it is drawn in, otherwise the cut would fall in the wrong
        // place.
        p.drawText(QRect(20, 62, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(ConsoleStyle::font(12)).elidedText(m_note, Qt::ElideRight, textWidth));
        p.setPen(m_iconMuted ? withAlpha(kMuted, 0.6) : kAccent.lighter(140));
        p.setFont(iconFont(28));
        p.drawText(QRect(width() - 70, 0, 50, height()), Qt::AlignCenter, glyph(m_icon));
    }
    // Ignored keys travel on to the parent. QAbstractButton would otherwise act on Space and the
    // arrow keys itself, beside the application's own key bindings.
    void keyPressEvent(QKeyEvent* event) override { event->ignore(); }
    void keyReleaseEvent(QKeyEvent* event) override { event->ignore(); }
    // The focus frame exists only in paintEvent(), so gaining or losing the focus has to repaint
    // the row.
    void focusInEvent(QFocusEvent* event) override {
        QAbstractButton::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QAbstractButton::focusOutEvent(event);
        update();
    }

private:
    char16_t m_icon;
    // Set once in the constructor, because the focus policy, cursor and mouse handling are derived
    // from it there and are not updated later.
    bool m_interactive;
    QString m_title, m_value, m_note;
    bool m_valueMuted = false;
    bool m_iconMuted = false;
};

// Without a product id the form starts empty and waits just for the product list; with one it also
// loads that event. The order matters: both pages are built first, then the loads start, then the
// texts are filled in. The load coroutines run at once up to their first wait and may call
// rebuild() on the way, which needs the widgets to exist.
CreateActivityScreen::CreateActivityScreen(std::optional<qint64> productId, QWidget* parent) : ScreenBase(parent) {
    setObjectName(QStringLiteral("CreateActivityScreen"));
    markFocusScope(this);
    m_form.productId = productId;
    m_views = new QStackedWidget(this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(m_views);

    // Loading and failed: only the wait (or the reason), back and Backspace close.
    auto* waitPage = new DarkPage;
    applyDarkPalette(waitPage, kPage);
    waitPage->setFocusPolicy(Qt::ClickFocus);
    auto* waitColumn = new QVBoxLayout(waitPage);
    // rebuild() picks the state by index: 0 is the spinner and 1 the failure, so the two must be
    // added in this order.
    m_waitStates = new QStackedWidget(waitPage);
    auto* spinner = new QWidget(m_waitStates);
    auto* spinnerBox = new QVBoxLayout(spinner);
    spinnerBox->addWidget(new ProgressRing(spinner, 48, kAccent), 0, Qt::AlignCenter);
    m_waitStates->addWidget(spinner);
    auto* failed = new QWidget(m_waitStates);
    auto* failedBox = new QVBoxLayout(failed);
    failedBox->addStretch(1);
    auto* failedIcon = new QLabel(glyph(Icon::error), failed);
    failedIcon->setFont(iconFont(56));
    setTextColor(failedIcon, kError);
    failedBox->addWidget(failedIcon, 0, Qt::AlignHCenter);
    m_failure = new QLabel(failed);
    // The reason can be a message from the server. As plain text, any angle brackets in it are
    // shown as they are instead of being read as markup.
    m_failure->setTextFormat(Qt::PlainText);
    m_failure->setWordWrap(true);
    m_failure->setAlignment(Qt::AlignCenter);
    m_failure->setFont(ConsoleStyle::font(17));
    setTextColor(m_failure, kText);
    failedBox->addWidget(centredTextRow(m_failure, 720, failed));
    failedBox->addSpacing(12);
    m_reload = new ConsoleButton(QString(), ConsoleButton::Style::filled, failed);
    m_reload->setObjectName(QStringLiteral("reloadButton"));
    m_reload->setGlyph(Icon::refresh);
    // A tap while a load is already running does nothing, since loadActivityDetail() returns at
    // once in that case.
    connect(m_reload, &QAbstractButton::clicked, this, [this] { loadActivityDetail(); });
    failedBox->addWidget(m_reload, 0, Qt::AlignHCenter);
    failedBox->addStretch(1);
    m_waitStates->addWidget(failed);
    waitColumn->addWidget(m_waitStates);
    UsbKeyShortcutWrapper::Options waitOptions;
    waitOptions.onBackPressed = [] {
        if (AppRouter* router = appRouter()) router->pop();
    };
    // This page has no text field, so Backspace is free to mean back. The form page sets the
    // opposite.
    waitOptions.backspaceIsBack = true;
    m_loadingWrapper = new UsbKeyShortcutWrapper(waitPage, std::move(waitOptions), m_views);
    m_loadingWrapper->setDefaultFocus(m_reload);
    m_views->addWidget(m_loadingWrapper);

    buildForm();

    // Both loads run side by side and may finish in either order; view() keeps the wait page up
    // until neither is pending.
    loadServiceProducts();
    if (m_form.productId) loadActivityDetail();
    // The widgets were built without texts. This gives them their words and ends with a rebuild(),
    // which also picks the first page.
    retranslate();
}

// Creates each widget of the form once and connects it; later changes go through rebuild() instead
// of building anew. The sections have to be built in the order 0 to 3, because buildSection()
// appends them to the lists that the tabs, the scrolling and the titles index by number.
void CreateActivityScreen::buildForm() {
    m_formPage = new DarkPage;
    applyDarkPalette(m_formPage, kPage);
    // Click focus lets releaseFocus() park the focus on the page while keeping the page out of the
    // Tab order.
    m_formPage->setFocusPolicy(Qt::ClickFocus);
    auto* page = new QVBoxLayout(m_formPage);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto* bar = new QWidget(m_formPage);
    bar->setFixedHeight(76);
    fillWith(bar, kPanel);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 0, 24, 0);
    barRow->setSpacing(12);
    m_back = new ConsoleIconButton(Icon::arrowBack, bar);
    m_back->setObjectName(QStringLiteral("backButton"));
    connect(m_back, &QAbstractButton::clicked, this, [] {
        if (AppRouter* router = appRouter()) router->pop();
    });
    barRow->addWidget(m_back);
    m_title = new QLabel(bar);
    m_title->setFont(ConsoleStyle::font(22, QFont::Bold));
    setTextColor(m_title, kText);
    barRow->addWidget(m_title, 1);
    page->addWidget(bar);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto* tabsPanel = new QWidget(m_formPage);
    tabsPanel->setFixedWidth(240);
    fillWith(tabsPanel, QColor(0x18, 0x18, 0x22));
    markFocusTraversalGroup(tabsPanel);
    auto* tabs = new QVBoxLayout(tabsPanel);
    tabs->setContentsMargins(8, 24, 8, 24);
    tabs->setSpacing(8);
    // One icon per section in section order. This array and the titles in retranslate() are both
    // read up to kSectionCount, so adding a section means extending both.
    const char16_t tabIcons[] = {Icon::info, Icon::schedule, Icon::tune, Icon::category};
    for (int i = 0; i < kSectionCount; ++i) {
        auto* tab = new ConsoleButton(QString(), ConsoleButton::Style::text, tabsPanel);
        tab->setObjectName(QStringLiteral("sectionTab%1").arg(i));
        tab->setGlyph(tabIcons[i], 20);
        tab->setTextSize(15);
        tab->setHeight(52);
        tab->setFocusOutline(kAccent);
        tab->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The index is captured by value, as the loop variable is gone when the tab is clicked.
        connect(tab, &QAbstractButton::clicked, this, [this, i] { scrollToSection(i); });
        tabs->addWidget(tab);
        m_tabs << tab;
    }
    tabs->addStretch(1);
    body->addWidget(tabsPanel);

    m_formArea = new ConsoleScrollArea(m_formPage);
    m_formArea->setFrameShape(QFrame::NoFrame);
    m_formArea->setFocusPolicy(Qt::NoFocus);
    // The content takes the width of the viewport instead of its own. That is what lets the
    // horizontal bar stay off without hiding part of the form.
    m_formArea->setWidgetResizable(true);
    m_formArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_formArea->viewport()->setAutoFillBackground(false);
    m_formContent = new QWidget;
    m_formContent->setAutoFillBackground(false);
    auto* centre = new QHBoxLayout(m_formContent);
    centre->setContentsMargins(40, 40, 40, 40);
    auto* columnHolder = new QWidget(m_formContent);
    columnHolder->setMaximumWidth(800);
    markFocusTraversalGroup(columnHolder);
    auto* column = new QVBoxLayout(columnHolder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    centre->addStretch(1);
    // The column gets nearly all the width until it reaches its maximum of 800; what is left goes
    // to the two sides. With a viewport of 1100 and margins of 40, 1020 remain, so the column is
    // 800 wide with 110 free on each side.
    centre->addWidget(columnHolder, 100);
    centre->addStretch(1);

    m_lockBanner = new LockBanner(columnHolder);
    auto* lockRow = new QHBoxLayout(m_lockBanner);
    lockRow->setContentsMargins(16, 14, 16, 14);
    lockRow->setSpacing(12);
    auto* lockIcon = new QLabel(glyph(Icon::warning), m_lockBanner);
    lockIcon->setFont(iconFont(26));
    setTextColor(lockIcon, kAmber);
    lockRow->addWidget(lockIcon, 0, Qt::AlignTop);
    m_lockText = new QLabel(m_lockBanner);
    m_lockText->setWordWrap(true);
    m_lockText->setFont(ConsoleStyle::font(14));
    setTextColor(m_lockText, kAmber);
    lockRow->addWidget(m_lockText, 1);
    column->addWidget(m_lockBanner);
    column->addSpacing(24);

    // buildSection() points this at the card of the section just built, so each addWidget on it
    // lands in the latest section.
    QVBoxLayout* rows = nullptr;
    // Section 0: basic information.
    column->addWidget(buildSection(0, columnHolder, &rows));
    m_name = new ActivityFormTextField(QString(), m_sections[0]);
    m_name->setObjectName(QStringLiteral("nameField"));
    // The name is read-only in every edit; only an effective event's lock
    // is worth a warning.
    m_name->setOnLockedTap([this] {
        if (m_form.isLocked) showLockWarning();
    });
    // Typing goes straight into the form without a rebuild(), since the field already shows the
    // new text and nothing else on the page depends on it.
    connect(m_name, &ActivityFormTextField::textEdited, this, [this](const QString& text) { m_form.nameText = text; });
    rows->addWidget(m_name);
    m_password = new ActivityFormTextField(QString(), m_sections[0]);
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_password->setNumeric(true);
    // The pattern accepts zero to six digits, so an empty or half typed password can still be
    // edited. It keeps other characters out but does not demand all six.
    m_password->setInputValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), m_password), 6);
    m_password->setOnLockedTap([this] { showLockWarning(); });
    connect(m_password, &ActivityFormTextField::textEdited, this,
            [this](const QString& text) { m_form.passwordText = text; });
    m_generate = new ConsoleButton(QString(), ConsoleButton::Style::text);
    m_generate->setObjectName(QStringLiteral("generateButton"));
    m_generate->setHeight(40);
    // The button stays clickable while the form is locked and merely turns grey in rebuild(), so
    // that a tap can say why nothing happens.
    connect(m_generate, &QAbstractButton::clicked, this, [this] {
        if (m_form.isLocked) {
            showLockWarning();
            return;
        }
        generatePassword();
    });
    m_password->setSuffix(m_generate);
    rows->addWidget(m_password);
    rows->addWidget(divider(m_sections[0]));
    m_mainImage = new ImageSlotTile(m_sections[0]);
    m_mainImage->setObjectName(QStringLiteral("mainImageSlot"));
    // No lock is tested here or in uploadProductImage(): the pictures may still be changed while
    // an event is in effect, as the lock banner says.
    connect(m_mainImage, &ImageSlotTile::uploadRequested, this, [this] { uploadProductImage(ImageSlot::mainImage); });
    rows->addWidget(m_mainImage);
    column->addSpacing(32);

    // Section 1: time.
    column->addWidget(buildSection(1, columnHolder, &rows));
    m_startRow = new TimeRow(Icon::calendar, true, m_sections[1]);
    m_startRow->setObjectName(QStringLiteral("startTimeRow"));
    // Always connected, because pickStartTime() tests the lock itself and answers with the
    // warning.
    connect(m_startRow, &QAbstractButton::clicked, this, [this] { pickStartTime(); });
    rows->addWidget(m_startRow);
    rows->addWidget(divider(m_sections[1]));
    // Display only: the end follows from the start time and the product's duration, so there is
    // nothing to pick.
    m_endRow = new TimeRow(Icon::lockClock, false, m_sections[1]);
    rows->addWidget(m_endRow);
    column->addSpacing(32);

    // Section 2: the mini program.
    column->addWidget(buildSection(2, columnHolder, &rows));
    m_miniSwitch = new ConsoleSwitchRow(m_sections[2]);
    m_miniSwitch->setObjectName(QStringLiteral("miniProgramSwitch"));
    // The change goes through the form rules instead of a plain assignment. The rebuild() after it
    // shows or hides the rows that belong to the mini program.
    connect(m_miniSwitch, &ConsoleSwitchRow::switched, this, [this](bool on) {
        Rules::setMiniProgramEnabled(m_form, on);
        rebuild();
    });
    connect(m_miniSwitch, &ConsoleSwitchRow::lockedTap, this, [this] { showLockWarning(); });
    rows->addWidget(m_miniSwitch);
    // Holds all rows that make sense only with the mini program on, so that rebuild() can hide
    // them with a single call.
    m_miniRows = new QWidget(m_sections[2]);
    auto* miniColumn = new QVBoxLayout(m_miniRows);
    miniColumn->setContentsMargins(0, 0, 0, 0);
    miniColumn->setSpacing(4);
    m_printSwitch = new ConsoleSwitchRow(m_miniRows);
    m_printSwitch->setObjectName(QStringLiteral("printSwitch"));
    connect(m_printSwitch, &ConsoleSwitchRow::switched, this, [this](bool on) {
        m_form.enablePrint = on;
        rebuild();
    });
    connect(m_printSwitch, &ConsoleSwitchRow::lockedTap, this, [this] { showLockWarning(); });
    miniColumn->addWidget(m_printSwitch);
    m_printPoints = new ConsoleDropdown(m_miniRows);
    m_printPoints->setObjectName(QStringLiteral("printPointsList"));
    // The choice is kept as text, so picking 2 stores "2". Unlike the switches above, this list is
    // never locked: the print points stay changeable while an event is in effect.
    connect(m_printPoints, &ConsoleDropdown::chosen, this, [this](const QVariant& value) {
        m_form.printQuotaText = QString::number(value.toLongLong());
        rebuild();
    });
    auto* pointsHolder = new QWidget(m_miniRows);
    auto* pointsRow = new QHBoxLayout(pointsHolder);
    pointsRow->setContentsMargins(20, 4, 20, 8);
    // Adding the list to this layout makes pointsHolder its parent. rebuild() relies on that when
    // it hides the list through parentWidget(); with the list placed directly in the mini program
    // rows, all of them would vanish instead.
    pointsRow->addWidget(m_printPoints);
    miniColumn->addWidget(pointsHolder);
    miniColumn->addWidget(divider(m_miniRows));
    m_banner = new ImageSlotTile(m_miniRows);
    m_banner->setObjectName(QStringLiteral("bannerSlot"));
    connect(m_banner, &ImageSlotTile::uploadRequested, this, [this] { uploadProductImage(ImageSlot::banner); });
    miniColumn->addWidget(m_banner);
    miniColumn->addWidget(divider(m_miniRows));
    m_popup = new ImageSlotTile(m_miniRows);
    m_popup->setObjectName(QStringLiteral("popupSlot"));
    connect(m_popup, &ImageSlotTile::uploadRequested, this, [this] { uploadProductImage(ImageSlot::wxPopup); });
    miniColumn->addWidget(m_popup);
    rows->addWidget(m_miniRows);
    column->addSpacing(32);

    // Section 3: the product (its AI models and frames join it later).
    column->addWidget(buildSection(3, columnHolder, &rows));
    m_productList = new ConsoleDropdown(m_sections[3]);
    m_productList->setObjectName(QStringLiteral("productList"));
    connect(m_productList, &ConsoleDropdown::chosen, this, [this](const QVariant& value) {
        chooseProduct(value.toLongLong());
    });
    connect(m_productList, &ConsoleDropdown::lockedTap, this, [this] { showLockWarning(); });
    auto* productHolder = new QWidget(m_sections[3]);
    auto* productRow = new QHBoxLayout(productHolder);
    productRow->setContentsMargins(20, 8, 20, 8);
    productRow->addWidget(m_productList);
    rows->addWidget(productHolder);
    m_modelsFrames = new ActivityModelsFrames(m_sections[3]);
    connect(m_modelsFrames, &ActivityModelsFrames::selectModels, this, [this] { openModelDrawer(); });
    connect(m_modelsFrames, &ActivityModelsFrames::selectFrames, this, [this] { openStyleDrawer(); });
    // The index is a position in the list last handed over by setContent(), which has the same
    // order as the form's list.
    connect(m_modelsFrames, &ActivityModelsFrames::removeModel, this, [this](int i) { removeModel(i); });
    connect(m_modelsFrames, &ActivityModelsFrames::removeFrame, this, [this](int i) { removeFrame(i); });
    rows->addWidget(m_modelsFrames);
    column->addSpacing(32);

    m_save = new ConsoleButton(QString(), ConsoleButton::Style::filled, columnHolder);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setHeight(56);
    m_save->setBold(true);
    m_save->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_save, &QAbstractButton::clicked, this, [this] { saveActivity(); });
    column->addWidget(m_save);
    column->addSpacing(60);
    column->addStretch(1);

    m_formArea->setWidget(m_formContent);
    m_formContent->setAutoFillBackground(false);  // setWidget turns it on
    body->addWidget(m_formArea, 1);
    page->addLayout(body, 1);
    // Fires for a finger drag and for each step of an animated scroll alike, so the marked tab
    // follows both.
    connect(m_formArea->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScroll(); });

    UsbKeyShortcutWrapper::Options options;
    options.onBackPressed = [] {
        if (AppRouter* router = appRouter()) router->pop();
    };
    // Here Backspace has to stay with the text fields, where it erases a character; as back it
    // would close the form in the middle of typing.
    options.backspaceIsBack = false;
    m_formWrapper = new UsbKeyShortcutWrapper(m_formPage, std::move(options), m_views);
    m_formWrapper->setDefaultFocus(m_tabs.first());
    m_views->addWidget(m_formWrapper);
}

// Builds a titled card, appends it to m_sections and m_sectionTitles and returns it for the caller
// to place. The section's number is therefore set by the order of the calls; index goes only into
// the object name and must agree with that order. The layout for the card's rows comes back
// through rows, which must not be null.
QWidget* CreateActivityScreen::buildSection(int index, QWidget* parent, QVBoxLayout** rows) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("section%1").arg(index));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* title = new QLabel(block);
    title->setFont(ConsoleStyle::font(18, QFont::Bold));
    setTextColor(title, kAccent.lighter(135));
    column->addWidget(title);
    auto* card = new SectionCard(block);
    auto* cardRows = new QVBoxLayout(card);
    cardRows->setContentsMargins(0, 12, 0, 12);
    cardRows->setSpacing(4);
    column->addWidget(card);
    m_sections << block;
    m_sectionTitles << title;
    *rows = cardRows;
    return block;
}

// Looks the language up on each call and stores nothing. A text already put into a widget
// therefore changes only when it is set again.
QString CreateActivityScreen::localText(const char* zh, const char* en) const {
    return AppLocalizations::pick(AppLocalizations::of(this), zh, en);
}

// The message goes to the root overlay, not to this screen, so it can still be read after the
// screen has closed, as after a successful save. Without an overlay it is dropped. tone is a
// SnackBarTone passed as a number.
void CreateActivityScreen::showSnack(const QString& text, int tone, int durationMs) {
    if (OverlayHost* host = rootNavigatorKey().currentContext()) host->showSnackBar(text, durationMs, SnackBarTone(tone));
}

// Derives the page from the flags, so no separate state can drift away from them. Loading wins
// over failure, which keeps the spinner up during a reload. Only an edit can fail: a new event
// opens its form even when the product list could not be fetched.
CreateActivityScreen::View CreateActivityScreen::view() const {
    if (m_loadingProducts || m_loading) return View::loading;
    if (m_form.isEditMode() && !m_form.loaded) return View::failed;
    return View::form;
}

// These getters read the widgets, not the form, so they give what was last put on the screen.
// Until the form page has been shown once they are empty.
QString CreateActivityScreen::titleText() const { return m_title->text(); }
QString CreateActivityScreen::saveButtonText() const { return m_save->text(); }
QString CreateActivityScreen::startTimeText() const { return m_startRow->value(); }
QString CreateActivityScreen::endTimeText() const { return m_endRow->value(); }
QString CreateActivityScreen::endTimeNote() const { return m_endRow->note(); }
QWidget* CreateActivityScreen::startTimeRow() const { return m_startRow; }

// The advert QR code has no tile, so its answer is null. rebuild() uses the result without a test
// and therefore must not ask for that slot.
ImageSlotTile* CreateActivityScreen::imageSlot(ImageSlot slot) const {
    switch (slot) {
        case ImageSlot::mainImage: return m_mainImage;
        case ImageSlot::banner: return m_banner;
        case ImageSlot::wxPopup: return m_popup;
        case ImageSlot::adQrcode: return nullptr;
    }
    return nullptr;
}

// Looks the product up anew each time and returns a copy. When none is chosen, or the list does
// not hold it, the answer is a default product, so callers can read its price, duration and
// categories without a test.
ServiceProduct CreateActivityScreen::chosenProduct() const {
    for (const ServiceProduct& product : m_serviceProducts) {
        if (m_form.serviceProductId && product.serviceProductId == *m_form.serviceProductId) return product;
    }
    return ServiceProduct();
}

// Replaces the whole list of models; an empty list removes them all.
void CreateActivityScreen::setChosenModels(QList<AppModel> models) {
    m_form.appModelList = std::move(models);
    requestRebuild();
}

void CreateActivityScreen::setChosenFrames(QList<TemplateStyle> frames) {
    m_form.styleList = std::move(frames);
    requestRebuild();
}

// Sets the texts that depend on the language alone and leaves those that also depend on the form,
// such as the title, the times and the save button, to the rebuild() at the end. buildForm()
// creates its widgets without words, so a new fixed text has to be added here.
void CreateActivityScreen::retranslate() {
    m_reload->setText(localText("重新加载", "Reload"));
    const char* titles[][2] = {{"基本信息", "Basic Info"},
                               {"时间与位置", "Time & Location"},
                               {"小程序配置", "Mini Program Config"},
                               {"产品与模型", "Products & Models"}};
    // A tab and the heading it leads to share one pair of texts, so they cannot come to differ.
    for (int i = 0; i < kSectionCount; ++i) {
        m_tabs[i]->setText(localText(titles[i][0], titles[i][1]));
        m_sectionTitles[i]->setText(localText(titles[i][0], titles[i][1]));
    }
    // Its phrases stay whole on the narrow banner ("点数" not split).
    m_lockText->setText(keepCjkWordsWhole(localText("安全提醒：当前活动正在生效运行中，底层核心参数已锁定。当前仅允许修改相框、背景图、Banner、弹窗及打印点数。",
                                  "Security notice: Activity is currently effective. Core parameters are locked. You "
                                  "can only modify Frame, Background, Banner, Popup, and Print Points.")));
    m_name->setLabel(localText("活动名称", "Activity Name"));
    m_password->setLabel(localText("登录口令 (必须为6位纯数字)", "Login Password (must be 6 digits)"));
    m_generate->setText(localText("随机生成", "Generate Random"));
    m_mainImage->setTitle(localText("活动主页背景图", "Activity MP Background"));
    m_miniSwitch->setTitle(localText("开启微信小程序", "Enable Mini Program"));
    m_printSwitch->setTitle(localText("开启小程序打印", "Enable MP Print"));
    m_printSwitch->setSubtitle(localText("开启后，用户可以从小程序端直接发起打印任务",
                                         "When enabled, users can initiate print tasks from the mini program."));
    m_printPoints->setLabel(localText("微信打印点数", "MP Print Points"));
    m_banner->setTitle(localText("小程序Banner图", "Mini Program Banner"));
    m_banner->setHint(localText("用于小程序【现场】模块顶部，给本场活动配套的Banner图，强制要求4:3的宽高比",
                                "Banner used at the top of the MP Live module, must be 4:3 aspect ratio."));
    m_popup->setTitle(localText("小程序主页弹窗", "Mini Program Popup"));
    m_popup->setHint(localText("用于用户首次进入小程序主页时，显示与活动配套的宣传图片，建议异形PNG图片",
                               "Promotional image shown when users first enter the MP homepage. PNG recommended."));
    m_productList->setLabel(localText("选择产品 (必选)", "Choose Product (Required)"));
    // Built before the form had its place in the window: told the language now.
    for (ImageSlotTile* tile : {m_mainImage, m_banner, m_popup}) tile->retranslate(AppLocalizations::of(this));
    rebuild();
}

// Brings the widgets in line with m_form. It may be called at any time after buildForm() and as
// often as needed, since it reads the form and does not change it.
void CreateActivityScreen::rebuild() {
    const View current = view();
    m_views->setCurrentWidget(current == View::form ? static_cast<QWidget*>(m_formWrapper) : m_loadingWrapper);
    m_waitStates->setCurrentIndex(current == View::failed ? 1 : 0);
    m_failure->setText(m_loadFailure.value_or(QString()));
    // While another page is in front the form's widgets keep their old content. They catch up on
    // the first rebuild() that finds the form ready.
    if (current != View::form) return;

    const ActivityForm& f = m_form;
    m_title->setText(f.isEditMode() ? localText("修改活动运维配置", "Edit Activity Config")
                                    : localText("创建活动", "Create Activity"));
    for (int i = 0; i < kSectionCount; ++i) {
        ConsoleButton* tab = m_tabs[i];
        const bool selected = i == m_selectedSection;
        tab->setAccent(selected ? kAccent.lighter(135) : kMuted);
        tab->setBold(selected);
    }
    m_lockBanner->setVisible(f.isLocked);
    // A field is written only when it differs from the form. A rebuild() can come while the
    // operator is typing, for instance when scrolling marks another tab, and must leave the field
    // being edited alone.
    if (m_name->text() != f.nameText) m_name->setText(f.nameText);
    if (m_password->text() != f.passwordText) m_password->setText(f.passwordText);
    m_name->setLocked(f.isEditMode());
    m_password->setLocked(f.isLocked);
    m_generate->setAccent(f.isLocked ? kMuted : kAccent.lighter(140));

    const QString base = ConsoleSettings::objectStorageBaseUrl();
    for (ImageSlot slot : {ImageSlot::mainImage, ImageSlot::banner, ImageSlot::wxPopup}) {
        const auto address = Rules::imageSlotAddress(Rules::imageKey(f, slot), Rules::imageAddress(f, slot), base);
        // Skipping an unchanged address means that an unrelated rebuild() does not disturb a
        // picture already on display.
        if (imageSlot(slot)->address() != address) imageSlot(slot)->setAddress(address);
    }

    const ServiceProduct product = chosenProduct();
    m_startRow->set(localText("活动开始时间", "Start Time"),
                    f.startTime ? f.startTime->toString(QString::fromLatin1(kTimeFormat))
                                : localText("未设置，请选择开始时间", "Not set, please select start time"),
                    !f.startTime,
                    localText("精确到秒，活动开始后才可以使用AI功能",
                              "Accurate to seconds. AI functions are available only after start."),
                    f.isLocked);
    // Without an end time the row explains what still has to be chosen. The hours in the note come
    // from the same product as the calculation, so the two agree.
    const auto end = Rules::endTimeShown(f, product.duration);
    const QString hours = QString::number(product.duration);
    m_endRow->set(localText("活动结束时间", "End Time"),
                  end ? end->toString(QString::fromLatin1(kTimeFormat))
                      : localText("未推算（请先选择开始时间和产品）", "Not calculated (select start time and product first)"),
                  !end,
                  localText("根据产品时长 (", "Automatically calculated based on product duration (") + hours +
                      localText("小时) 自动计算，不可修改", "h), cannot be modified."),
                  true);

    m_miniSwitch->setOn(f.miniProgramEnabled);
    m_miniSwitch->setLocked(f.isLocked);
    m_miniRows->setVisible(f.miniProgramEnabled);
    m_printSwitch->setOn(f.enablePrint);
    m_printSwitch->setLocked(f.isLocked);
    // Hides the holder and not just the list, so that its margins of 4 above and 8 below go as
    // well.
    m_printPoints->parentWidget()->setVisible(f.enablePrint);
    QList<ConsoleDropdown::Entry> points;
    // Loaded points outside 1 to 3 still show as themselves: they are what a save sends back.
    for (const qint64 n : Rules::printQuotaChoices(f)) {
        points << ConsoleDropdown::Entry{QString::number(n) + localText(" 枚", " pcs"), n};
    }
    // The entries go in first, so that the value set next refers to the current list.
    m_printPoints->setEntries(points);
    m_printPoints->setCurrentValue(Rules::printQuotaChosen(f));

    QList<ConsoleDropdown::Entry> products;
    // Tells whether the list offers the form's product. With products 7 and 9 on offer and a
    // loaded event that uses 42, it stays false and a third entry "Product #42" is added below;
    // with no product chosen nothing is added.
    bool known = false;
    for (const ServiceProduct& p : m_serviceProducts) {
        products << ConsoleDropdown::Entry{p.name, p.serviceProductId};
        known = known || (f.serviceProductId && p.serviceProductId == *f.serviceProductId);
    }
    // A loaded product the list does not offer still shows as itself.
    if (f.serviceProductId && !known) {
        products << ConsoleDropdown::Entry{localText("产品 #", "Product #") + QString::number(*f.serviceProductId),
                                           *f.serviceProductId};
    }
    m_productList->setEntries(products);
    // An empty QVariant stands for no choice yet.
    m_productList->setCurrentValue(f.serviceProductId ? QVariant(*f.serviceProductId) : QVariant());
    m_productList->setLocked(f.isLocked);

    m_modelsFrames->setContent(f.appModelList, f.styleList, f.isLocked);

    // The ring shows that a save is under way, and disabling the button stops a second tap.
    // saveActivity() also tests m_saving, for calls that do not come from the button.
    m_save->setBusy(m_saving);
    m_save->setEnabled(!m_saving);
    // The price always has two decimals: 99.5 is shown as 99.50.
    m_save->setText(localText("保存并创建活动 (¥ ", "Save & Create (¥ ") + QString::number(product.price, 'f', 2) +
                    QStringLiteral(")"));

    // The focus is placed only the first time the form comes up. Doing it on each rebuild() would
    // pull it away from whatever the operator is using.
    if (!m_formShownOnce) {
        m_formShownOnce = true;
        focusDefault();
    }
}

// Runs through the event queue, because the page has only just been switched to and may not be
// visible yet. By the time the call arrives the screen or the tab may be gone, so both are
// checked, and a hidden tab gets no focus.
void CreateActivityScreen::focusDefault() {
    QPointer<ConsoleButton> first = m_tabs.first();
    const ScreenGuard shown = guard();
    QMetaObject::invokeMethod(
        this,
        [shown, first] {
            if (shown && first && first->isVisible()) KeyboardNavigation::focusControl(first, Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

// Takes the focus off the current control and gives it to the page in front. This ends text
// editing before a picker or drawer opens, and leaves no control focused after a drawer closes.
void CreateActivityScreen::releaseFocus() {
    QWidget* page = view() == View::form ? m_formPage : m_loadingWrapper;
    page->setFocus(Qt::OtherFocusReason);
}

// Fetches the products that the form can be based on. m_loadingProducts is cleared however the
// fetch ends, except while a login is pending, and until then the wait page stays up.
QCoro::Task<> CreateActivityScreen::loadServiceProducts() {
    const ScreenGuard shown = guard();
    // Read before the request goes out, so that verifyAgain() is told which login was in use when
    // the server refused it.
    const std::optional<QString> session = ApiService::instance().adminSessionCookie();
    AdminResult<QList<ServiceProduct>> products;
    std::optional<QString> failure;
    try {
        products = co_await ApiService::instance().getServiceProductList();
    } catch (...) {
        // Kept as text and reported further down, after the guard has been tested, since the
        // screen may have closed during the request.
        failure = ApiService::errorText(std::current_exception());
    }
    if (!shown) co_return;
    if (!failure && AdminSessionRules::isSessionLost(products.refusalCode, products.message)) {
        // The list goes again once the operator is verified (here or by any
        // later request of the form); until then the form waits for it.
        m_productsNeedLogin = true;
        // Once the operator is verified, verifyAgain() has already started this load anew, so this
        // run just ends. If not, the form opens without products, and m_productsNeedLogin stays
        // set so that a later login, for a save or an upload, still fetches them.
        if (co_await verifyAgain(session) || !shown) co_return;
        m_loadingProducts = false;
        rebuild();
        showSnack(localText("获取产品列表失败: ", "Failed to fetch product list: ") +
                      AdminSessionRules::sessionLostText(AppLocalizations::of(this)),
                  int(SnackBarTone::error));
        co_return;
    }
    // After a failure this list is empty, but the form opens all the same and the message explains
    // why there is nothing to choose.
    m_serviceProducts = products.data;
    m_loadingProducts = false;
    rebuild();
    if (failure) {
        showSnack(localText("获取产品列表失败: ", "Failed to fetch product list: ") + *failure, int(SnackBarTone::error));
    }
}

// Asks the operator to log in again on behalf of any request here. It is true only if that worked
// and the screen still exists, so a caller that gets false must test its own guard before touching
// the screen. The session is taken by value because a coroutine can outlive its caller's
// variables.
QCoro::Task<bool> CreateActivityScreen::verifyAgain(std::optional<QString> session) {
    const ScreenGuard shown = guard();
    const bool verified = co_await AdminConsoleDialog::verifyAgain(std::move(session));
    if (!shown) co_return false;
    // The exchange reads and clears the flag in one step, so a single login starts the product
    // load once even if several requests were waiting. The load is not awaited; the caller's own
    // retry runs beside it.
    if (verified && std::exchange(m_productsNeedLogin, false)) loadServiceProducts();
    co_return verified;
}

// Loads the event to edit, at the start and again from the reload button. On failure the reason is
// kept in m_loadFailure and the wait page shows it with that button; on success fillFromDetail()
// brings up the form.
QCoro::Task<> CreateActivityScreen::loadActivityDetail() {
    // The second test keeps two loads from running at once and overwriting each other's result.
    if (!m_form.productId || m_loading) co_return;
    m_loading = true;
    m_loadFailure.reset();
    rebuild();
    const ScreenGuard shown = guard();
    const std::optional<QString> session = ApiService::instance().adminSessionCookie();
    const auto result = co_await ApiService::instance().getProductDetail(*m_form.productId);
    if (!shown) co_return;
    // Cleared before the branches below, because the retry after a new login calls this function
    // again and would otherwise be turned away by its first test.
    m_loading = false;
    if (result.ok()) {
        fillFromDetail(result.data);
        co_return;
    }
    if (AdminSessionRules::isSessionLost(result.refusalCode, result.message)) {
        // The reason is on the page while the operator is asked to log in. If that is cancelled it
        // simply stays there, and a retry clears it.
        m_loadFailure = AdminSessionRules::sessionLostText(AppLocalizations::of(this));
        rebuild();
        if (co_await verifyAgain(session) && shown) loadActivityDetail();
        co_return;
    }
    const QString fallbackZh = QStringLiteral("查询活动详情失败");
    // An empty message, or the stock Chinese one, is replaced by the text in the current language.
    // Any other message from the server is shown as it came.
    const QString message = result.message.isEmpty() || result.message == fallbackZh
                                ? localText("查询活动详情失败", "Failed to query activity details")
                                : result.message;
    m_loadFailure = message;
    rebuild();
    showSnack(message, int(SnackBarTone::error));
}

// Copies a loaded event into the form. It also ends the wait and clears an old failure, so neither
// can keep the form from showing.
void CreateActivityScreen::fillFromDetail(const ProductDetail& detail) {
    Rules::fillFromDetail(m_form, detail);
    m_loading = false;
    m_loadFailure.reset();
    rebuild();
}

void CreateActivityScreen::chooseProduct(qint64 serviceProductId) {
    // The rules report whether the choice had an effect; if not, the widgets are already right.
    if (Rules::chooseProduct(m_form, serviceProductId)) rebuild();
}

void CreateActivityScreen::generatePassword() {
    // Only the form is written here; rebuild() sees that the field's text differs and puts the new
    // password into it.
    m_form.passwordText = Rules::generatePassword();
    rebuild();
}

void CreateActivityScreen::showLockWarning() {
    showSnack(localText("⚠️ 当前活动处于生效状态，该底层配置项已锁定不可更改",
                        "⚠️ Activity is effective, underlying configuration is locked."),
              int(SnackBarTone::lockWarning), kLockWarningMs);
}

// Asks for the date and then the time. Nothing is stored until both are given, so cancelling
// either one keeps the old start time.
QCoro::Task<> CreateActivityScreen::pickStartTime() {
    if (m_form.isLocked) {
        showLockWarning();
        co_return;
    }
    releaseFocus();
    const ScreenGuard shown = guard();
    // The clock is read once, so the range and the proposed start refer to the same moment even
    // around midnight.
    const QDateTime now = Clock::instance().now();
    const auto range = Rules::startDateRange(now.date(), m_form.startTime);
    const QDateTime initial = m_form.startTime.value_or(now);
    const std::optional<QDate> date = co_await DatePickerDialog::pick(initial.date(), range.first, range.last);
    if (!shown || !date) co_return;
    const std::optional<QTime> time = co_await TimePickerDialog::pick(initial.time());
    if (!shown || !time) co_return;
    // The time dialog's hours and minutes are used and the seconds set to zero, so 18:45 becomes
    // 18:45:00 in local time.
    m_form.startTime = QDateTime(*date, QTime(time->hour(), time->minute(), 0), Qt::LocalTime);
    rebuild();
}

// Takes the texts from the fields once more, so that a save sends exactly what is on the screen
// whether or not each edit was reported.
void CreateActivityScreen::syncTexts() {
    m_form.nameText = m_name->text();
    m_form.passwordText = m_password->text();
}

// Checks the form, sends it and closes the screen on success. The form keeps its content after a
// refusal, so the operator can correct it and try again.
QCoro::Task<> CreateActivityScreen::saveActivity() {
    if (m_saving) co_return;
    syncTexts();
    const AppLocalizations* l10n = AppLocalizations::of(this);
    // Both fields are checked before the results are combined; with the calls inside the && a bad
    // name would leave the password unchecked.
    const bool nameValid = m_name->validate();
    const bool passwordValid = m_password->validate();
    if (const auto problem = Rules::saveProblem(m_form, nameValid && passwordValid, l10n)) {
        showSnack(*problem, int(SnackBarTone::error));
        co_return;
    }
    // Set before the first wait, so a second call during the request returns at once.
    m_saving = true;
    rebuild();
    // Noted before the wait, so that the success message fits the request that was sent.
    const bool editing = m_form.isEditMode();
    const ScreenGuard shown = guard();
    const std::optional<QString> session = ApiService::instance().adminSessionCookie();
    const Json answer = co_await ApiService::instance().saveProduct(Rules::saveRequest(m_form, l10n));
    if (!shown) co_return;
    // Cleared before the answer is examined, because the resend after a new login calls
    // saveActivity() again and must pass its first test.
    m_saving = false;
    rebuild();
    if (JsonValues::isCodeZero(answer)) {
        showSnack(editing ? localText("修改活动成功", "Activity modified successfully")
                          : localText("创建活动成功", "Activity created successfully"),
                  int(SnackBarTone::success));
        // Popping can take this screen away, so nothing of it is used afterwards.
        if (AppRouter* router = appRouter()) router->pop();
        co_return;
    }
    if (AdminSessionRules::isSessionLost(answer)) {
        // Nothing was saved: once the operator is verified again, the form
        // as it stands is sent again.
        const bool verified = co_await verifyAgain(session);
        if (!shown) co_return;
        if (verified) {
            // Starts from the top, so the fields are read and checked again before the form is
            // sent.
            saveActivity();
        } else {
            showSnack(localText("操作失败: ", "Operation failed: ") +
                          AdminSessionRules::sessionLostText(AppLocalizations::of(this)),
                      int(SnackBarTone::error));
        }
        co_return;
    }
    // An answer without a message is reported as "null" instead of leaving the reason blank.
    const Json* message = JsonValues::member(answer, "message");
    showSnack(localText("操作失败: ", "Operation failed: ") +
                  (message ? jsonTextForm(*message) : QStringLiteral("null")),
              int(SnackBarTone::error));
}

// A picker set in m_picker takes the place of the default one. Where a kiosk window exists it is
// run through the helper that handles that window; otherwise it is called directly. Errors pass
// through to uploadProductImage(), which reports them.
QCoro::Task<std::optional<QString>> CreateActivityScreen::pickImageFile() {
    if (!m_picker) co_return co_await pickFileLoweringTopmost(PickFileType::image);
    if (WindowControl* window = kioskWindowControl()) {
        co_return co_await pickFileLoweringTopmost(*window, m_picker, PickFileType::image, {});
    }
    co_return co_await m_picker(PickFileType::image, {});
}

// Picks a file, checks it, uploads it behind a wait dialog and stores the result in the given
// slot. The form changes only at the very end, so a cancelled or failed upload leaves the earlier
// picture in place.
QCoro::Task<> CreateActivityScreen::uploadProductImage(ImageSlot slot) {
    releaseFocus();
    const ScreenGuard shown = guard();
    std::optional<QString> path;
    try {
        path = co_await pickImageFile();
    } catch (...) {
        const QString error = ApiService::errorText(std::current_exception());
        if (shown) showSnack(localText("上传出错: ", "Upload error: ") + error, int(SnackBarTone::error));
        co_return;
    }
    // No path or an empty one means the operator cancelled, which needs no message.
    if (!shown || !path || path->isEmpty()) co_return;

    // A file that is no picture (or one too large) is refused here, with
    // the reason, instead of being stored under the event.
    QImageReader reader(*path);
    // The reader takes the size from the file's header where the format allows it, so a huge
    // picture is turned away without being decoded first.
    const QSize size = reader.size();
    // The limits themselves are still allowed: a file of exactly 20971520 bytes passes and one
    // byte more is refused. A picture whose size cannot be read is refused too.
    if (!reader.canRead() || !size.isValid() || size.width() > NetworkImageView::kMaxSide ||
        size.height() > NetworkImageView::kMaxSide || QFileInfo(*path).size() > kMaxUploadBytes) {
        showSnack(localText("上传失败: 所选文件不是可用的图片", "Upload failed: the chosen file is not a usable picture"),
                  int(SnackBarTone::error));
        co_return;
    }

    // A guarded pointer, since the dialog may be closed and deleted by something else while the
    // upload runs.
    QPointer<DialogRoute> progress;
    if (OverlayHost* host = rootNavigatorKey().currentContext()) {
        auto* wait = new ConsoleAlert;
        wait->setObjectName(QStringLiteral("UploadProgressDialog"));
        wait->setPreferredWidth(200);
        wait->contentLayout()->addWidget(new ProgressRing(wait, 48, kAccent), 0, Qt::AlignCenter);
        DialogOptions options;
        // A tap outside does not end the wait, and the back handler below answers false, so it is
        // left to the code after the upload to close it.
        options.barrierDismissible = false;
        options.onBack = [] { return false; };
        progress = host->showDialog(wait, std::move(options));
    }
    // Refused for a login the backend forgot: the picked file goes up again
    // once the operator is verified, the wait staying until then.
    auto uploading = AdminConsoleDialog::uploadVerified(
        *path, QStringLiteral("PRODUCT_IMAGE"),
        [this](std::optional<QString> session) { return verifyAgain(std::move(session)); },
        [shown] { return bool(shown); });
    // A login needed during the upload runs through this screen's verifyAgain(), so a product list
    // that was waiting for one is fetched again as well.
    const AdminConsoleDialog::VerifiedUpload upload = co_await std::move(uploading);
    const Json& answer = upload.answer;
    const std::optional<QString>& failure = upload.failure;
    const bool loginLost = upload.loginLost;
    // The wait goes in every case, so it never stays over another screen.
    if (progress) progress->close();
    if (!shown) co_return;
    // Tested before the general failure, so that a lost login gets its own explanation.
    if (loginLost) {
        showSnack(localText("上传失败: ", "Upload failed: ") +
                      AdminSessionRules::sessionLostText(AppLocalizations::of(this)),
                  int(SnackBarTone::error));
        co_return;
    }
    if (failure) {
        showSnack(localText("上传出错: ", "Upload error: ") + *failure, int(SnackBarTone::error));
        co_return;
    }
    // An answer naming no stored file would leave the event without its
    // picture: it counts as a failed upload.
    if (const auto stored = UploadAnswer::storedPicture(answer)) {
        // The slot gets the stored name and its address, except for the advert QR code, which
        // keeps the name alone.
        Rules::setImage(m_form, slot, stored->name, slot == ImageSlot::adQrcode ? std::nullopt : stored->url);
        rebuild();
        showSnack(localText("上传成功", "Upload successful"), int(SnackBarTone::success));
        co_return;
    }
    const Json* message = JsonValues::member(answer, "message");
    QString reason;
    // Two different refusals end up here. A code of zero means the server accepted the upload but
    // named no picture, which has its own text; with any other code the server's message is the
    // reason.
    if (JsonValues::isCodeZero(answer)) {
        reason = UploadAnswer::namesNoPictureText(AppLocalizations::of(this));
    } else {
        reason = message ? jsonTextForm(*message) : QStringLiteral("null");
    }
    showSnack(localText("上传失败: ", "Upload failed: ") + reason, int(SnackBarTone::error));
}

// Marks the tab of the section being read: the last visible one whose top lies above kSectionLine,
// measured from the top of the window. If sections 0 and 1 have passed the line and 2 has not, 1
// is marked. Going upwards from 0 would stop at the first section every time. If none has passed
// the line, the mark stays where it was.
void CreateActivityScreen::onScroll() {
    for (int i = kSectionCount - 1; i >= 0; --i) {
        QWidget* block = m_sections[i];
        if (!block->isVisible()) continue;
        const int top = block->mapTo(window(), QPoint(0, 0)).y();
        if (top < kSectionLine) {
            // The bar reports each small movement, so the form is rebuilt only when the marked
            // section really changes.
            if (m_selectedSection != i) {
                m_selectedSection = i;
                rebuild();
            }
            return;
        }
    }
}

// Does one step of an animated scroll and arms the timer for the next. The position comes from the
// time elapsed since start, not from a count of steps, so a late timer skips ahead instead of
// making the scroll last longer.
void CreateActivityScreen::scrollStep(QScrollBar* bar, int from, int to, QEasingCurve curve, qint64 start) {
    const qint64 elapsed = Clock::instance().nowMillis() - start;
    const double t = std::min(1.0, double(elapsed) / kScrollMs);
    // Halfway through, the curve used here gives 0.5, so a scroll from 100 to 500 stands at 300.
    // Setting the bar also triggers onScroll(), which moves the marked tab along.
    bar->setValue(from + int(std::lround((to - from) * curve.valueForProgress(t))));
    if (t >= 1.0) {
        // The timer that led here has already fired. Clearing the handle keeps scrollToSection()
        // from cancelling it later.
        m_scrollTimer = nullptr;
        return;
    }
    // The last step lands exactly at the end of the scroll.
    const int next = int(std::min<qint64>(kScrollTickMs, kScrollMs - elapsed));
    m_scrollTimer = startTimer(next, false, [this, bar, from, to, curve, start] { scrollStep(bar, from, to, curve, start); });
}

void CreateActivityScreen::scrollToSection(int index) {
    // value() gives null for an index outside the list, so a wrong number is ignored just like a
    // hidden section.
    QWidget* block = m_sections.value(index);
    if (!block || !block->isVisible()) return;
    QScrollBar* bar = m_formArea->verticalScrollBar();
    const int from = bar->value();
    // The section's position inside the content equals the scroll value that puts it at the top.
    // It is limited to the bar's range: a section at 1500 with a maximum of 1200 scrolls to 1200,
    // the end of the form.
    const int to = std::clamp(block->mapTo(m_formContent, QPoint(0, 0)).y(), bar->minimum(), bar->maximum());
    // A scroll still running is stopped first, or both would keep moving the bar towards different
    // sections.
    if (m_scrollTimer) cancelTimer(m_scrollTimer);
    if (from == to) return;
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // Starts and ends slowly and is symmetrical about its middle. The last point has to be (1, 1),
    // so that full progress gives the full distance.
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    const qint64 start = Clock::instance().nowMillis();
    // The first step runs straight away with almost no time elapsed; it barely moves the bar but
    // arms the timer.
    scrollStep(bar, from, to, curve, start);
}

// Lets the operator choose the AI models in a drawer. It needs a chosen product, because the
// drawer's categories come from it, and it is refused while the form is locked.
QCoro::Task<> CreateActivityScreen::openModelDrawer() {
    if (m_form.isLocked) {
        showLockWarning();
        co_return;
    }
    releaseFocus();
    if (!m_form.serviceProductId) {
        showSnack(localText("请先选择产品", "Please select product first"), int(SnackBarTone::error));
        co_return;
    }
    // A copy, because the default categories take its place when the product has none.
    std::map<int, QString> categories = chosenProduct().categories;
    if (categories.empty()) {
        showSnack(localText("该产品未返回任何分类数据，已回退到默认分类", "Product has no categories, fell back to default."),
                  int(SnackBarTone::warning));
        categories = PickerLabels::defaultCategories(AppLocalizations::of(this));
    }
    // The drawer opens at the category of the first model already chosen, or without a preset one
    // when there is none.
    const std::optional<int> initialCategory =
        m_form.appModelList.isEmpty() ? std::nullopt : std::optional<int>(int(m_form.appModelList.first().category));
    const ScreenGuard shown = guard();
    auto drawer = PaginatedModelSelectionDrawer::open(localText("选择AI模型", "Choose AI Model"), m_form.appModelList,
                                                      categories, initialCategory);
    const std::optional<QList<AppModel>> result = co_await drawer;
    if (!shown) co_return;
    releaseFocus();
    // No result means the drawer was closed without a choice and the models stay. An empty list is
    // a result and clears them.
    if (result) setChosenModels(*result);
}

// Works like openModelDrawer() but without the lock test, since frames may be changed while an
// event is in effect. The product id is used directly further down, so the test for it has to come
// first.
QCoro::Task<> CreateActivityScreen::openStyleDrawer() {
    releaseFocus();
    if (!m_form.serviceProductId) {
        showSnack(localText("请先选择产品/活动", "Please select product/activity"), int(SnackBarTone::error));
        co_return;
    }
    const ScreenGuard shown = guard();
    auto drawer = PaginatedStyleSelectionDrawer::open(localText("选择相框", "Choose Frame"), m_form.styleList,
                                                      *m_form.serviceProductId);
    const std::optional<QList<TemplateStyle>> result = co_await drawer;
    if (!shown) co_return;
    releaseFocus();
    if (result) setChosenFrames(*result);
}

// Models are part of what the lock covers, so a locked form answers with the warning. An index
// outside the list is ignored, as removeAt() requires a valid one.
void CreateActivityScreen::removeModel(int index) {
    if (m_form.isLocked) {
        showLockWarning();
        return;
    }
    if (index < 0 || index >= m_form.appModelList.size()) return;
    m_form.appModelList.removeAt(index);
    requestRebuild();
}

// Frames are not covered by the lock, so only the index is checked.
void CreateActivityScreen::removeFrame(int index) {
    if (index < 0 || index >= m_form.styleList.size()) return;
    m_form.styleList.removeAt(index);
    requestRebuild();
}
