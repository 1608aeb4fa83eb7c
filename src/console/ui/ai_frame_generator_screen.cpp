/*
 * Runs a two-pane workspace: a form on the left that starts image generation tasks, and a paged
 * grid of task cards on the right. State is held in members; handlers and coroutines change these
 * and then have rebuild() push them into the widgets, with layoutCards() as its last step.
 * Coroutines that wait for the backend take a ScreenGuard and test it after the wait, before they
 * touch a member. The numbers in m_pageRequest and m_uploadRequest tell an outdated answer from
 * the latest one. A request refused for a lost login goes through verifyAgain(), which also
 * restarts the loads that were refused.
 */
#include "console/ui/ai_frame_generator_screen.h"

#include <utility>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedWidget>

#include "api/api_error.h"
#include "api/api_service.h"
#include "api/json_values.h"
#include "app/app_localizations.h"
#include "app/app_router.h"
#include "app/input_modality.h"
#include "app/overlay_host.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "console/admin_session_rules.h"
#include "console/ai_frame_task_rules.h"
#include "console/ui/admin_console_dialog.h"
#include "console/ui/ai_frame_task_card.h"
#include "console/ui/arrow_key_focus.h"
#include "console/ui/console_controls.h"
#include "console/ui/console_style.h"
#include "console/ui/console_widgets.h"
#include "console/ui/network_image_view.h"
#include "console/ui/paginated_picker.h"
#include "console/upload_answer.h"

using namespace ConsoleStyle;
namespace Rules = AiFrameTaskRules;

namespace {

// The reference picture's box: the local file fitted inside, or the hint.
class UploadBox : public QAbstractButton {
public:
    // The height is fixed because paintEvent() places the icon and the hint at set offsets from
    // the top.
    explicit UploadBox(QWidget* parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(140);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // rebuild() calls this on each pass, so an unchanged path returns early and the picture is not
    // decoded again. No path and an empty path mean the same here: the image is dropped and the
    // hint comes back.
    void setPicture(const std::optional<QString>& path) {
        const QString wanted = path.value_or(QString());
        if (wanted == m_path) return;
        m_path = wanted;
        m_image = wanted.isEmpty() ? QImage() : NetworkImageView::decodeLimited(wanted);
        update();
    }
    // Painted while m_image is null, which covers both no picture and one that did not decode.
    // retranslate() fills it.
    QString hint;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const bool focused = hasFocus();
        QPainterPath shape;
        // The inset of 2 leaves room for the focus border: a pen 3 wide reaches 1.5 beyond the
        // path, which would be cut off at the widget's edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 12, 12);
        p.fillPath(shape, withAlpha(Qt::white, 0.04));
        p.setPen(QPen(focused ? kAccent : withAlpha(Qt::white, 0.25), focused ? 3 : 1,
                      focused ? Qt::SolidLine : Qt::DashLine));
        p.drawPath(shape);
        if (!m_image.isNull()) {
            // Leaves at least 8 pixels on each side and keeps the proportions, enlarging small
            // pictures too. In a box of 400 x 140 the room is 384 x 124, so a picture of 1000 x
            // 500 is drawn as 248 x 124 at (76, 8).
            const QSizeF fitted =
                QSizeF(m_image.size()).scaled(QSizeF(size()) - QSizeF(16, 16), Qt::KeepAspectRatio);
            p.drawImage(
                QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                       fitted),
                m_image);
            return;
        }
        p.setPen(kMuted);
        p.setFont(iconFont(36));
        p.drawText(QRect(0, 22, width(), 48), Qt::AlignCenter, glyph(PickerIcon::addPhoto));
        p.setFont(ConsoleStyle::font(13));
        // Starts below the icon, whose area ends at 70. At the height of 140 the text gets 54
        // pixels, from 78 to 132.
        p.drawText(QRect(12, 78, width() - 24, height() - 86),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, hint);
    }
    // Both key handlers ignore the event, so the base class does not turn Space into a click and
    // the key travels on to the parent widgets.
    void keyPressEvent(QKeyEvent* event) override { event->ignore(); }
    void keyReleaseEvent(QKeyEvent* event) override { event->ignore(); }
    // The border drawn in paintEvent() depends on hasFocus(), so gaining or losing focus has to
    // repaint the box.
    void focusInEvent(QFocusEvent* event) override {
        QAbstractButton::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QAbstractButton::focusOutEvent(event);
        update();
    }

private:
    QString m_path;
    QImage m_image;
};

// Keeps the cards' width : height at 0.8 as the grid's width changes.
class CardHeights : public QObject {
public:
    // Being a child of the grid, this object is deleted with it, so m_grid stays valid as long as
    // the filter is in use.
    explicit CardHeights(QWidget* grid) : QObject(grid), m_grid(grid) {
        grid->installEventFilter(this);
    }
    void apply() {
        // The 16 and the 8 are the spacing and right margin given to m_gridLayout in the screen's
        // constructor; change them together. A grid 824 wide gives columns of 400 and cards 500
        // high. The floor of 200 keeps cards at least 250 high while the grid has no real width
        // yet.
        const int width = std::max(200, (m_grid->width() - 16 - 8) / 2);
        for (AiFrameTaskCard* card :
             m_grid->findChildren<AiFrameTaskCard*>(Qt::FindDirectChildrenOnly)) {
            card->setFixedHeight(int(width / 0.8));
        }
    }

protected:
    // New card heights can resize the grid again, but the width then gives the same heights,
    // setFixedHeight() changes nothing and the chain ends. Returning false lets the grid handle
    // the event itself.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_grid && event->type() == QEvent::Resize) apply();
        return false;
    }

private:
    QWidget* m_grid;
};

// The label starts without text; retranslate() sets it, so a change of language reaches it as
// well.
QLabel* heading(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(ConsoleStyle::font(15, QFont::Bold));
    setTextColor(label, kAccent.lighter(140));
    return label;
}

}  // namespace

// Builds the widgets once, leaving translated texts empty. retranslate() at the end fills them and
// runs rebuild(), which uses the widgets without null checks, so new widgets have to be created
// before that call.
AiFrameGeneratorScreen::AiFrameGeneratorScreen(QWidget* parent) : ScreenBase(parent) {
    setObjectName(QStringLiteral("AiFrameGeneratorScreen"));
    markFocusScope(this);
    auto* page = new QWidget;
    applyDarkPalette(page, kPage);
    // Lets a click on an empty part of the page take the focus away from the prompt field.
    page->setFocusPolicy(Qt::ClickFocus);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(page);
    bar->setFixedHeight(68);
    fillWith(bar, kPanel);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 0, 16, 0);
    auto* back = new ConsoleIconButton(Icon::arrowBack, bar);
    back->setObjectName(QStringLiteral("backButton"));
    connect(back, &QAbstractButton::clicked, this, [] {
        if (AppRouter* router = appRouter()) router->pop();
    });
    barRow->addWidget(back);
    m_title = new QLabel(bar);
    m_title->setFont(ConsoleStyle::font(20, QFont::Bold));
    setTextColor(m_title, kText);
    barRow->addWidget(m_title, 1);
    column->addWidget(bar);

    auto* panes = new QHBoxLayout;
    panes->setContentsMargins(24, 20, 24, 20);
    panes->setSpacing(24);

    // Left: the form.
    m_left = new QStackedWidget(page);
    auto* spinner = new QWidget(m_left);
    auto* spinnerBox = new QVBoxLayout(spinner);
    spinnerBox->addWidget(new ProgressRing(spinner, 44, kAccent), 0, Qt::AlignCenter);
    // The order of adding fixes the indexes rebuild() switches between: 0 is this spinner, 1 the
    // form.
    m_left->addWidget(spinner);
    auto* scroll = new ConsoleScrollArea(m_left);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* form = new QWidget;
    markFocusTraversalGroup(form);
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(0, 0, 8, 0);
    rows->setSpacing(10);
    // The index of a heading is its section's place in the form; retranslate() sets the texts by
    // the same indexes.
    for (int i = 0; i < 4; ++i) m_headings << heading(form);
    rows->addWidget(m_headings[0]);
    m_uploadBox = new UploadBox(form);
    m_uploadBox->setObjectName(QStringLiteral("uploadBox"));
    connect(m_uploadBox, &QAbstractButton::clicked, this, [this] { uploadReferenceImage(); });
    // A child of the upload box that belongs to no layout, so rebuild() has to size and place it.
    m_removeReference = new ConsoleIconButton(PickerIcon::deleteIcon, m_uploadBox);
    m_removeReference->setObjectName(QStringLiteral("removeReference"));
    m_removeReference->setColor(kError);
    connect(m_removeReference, &QAbstractButton::clicked, this, [this] { removeReference(); });
    rows->addWidget(m_uploadBox);
    rows->addSpacing(8);
    rows->addWidget(m_headings[1]);
    m_prompt = new QPlainTextEdit(form);
    m_prompt->setObjectName(QStringLiteral("promptField"));
    m_prompt->setFont(ConsoleStyle::font(15));
    // Room for four lines of text plus 28 pixels for the padding and border of the style sheet
    // below. With a line spacing of 20 the field is 108 high.
    m_prompt->setFixedHeight(QFontMetrics(m_prompt->font()).lineSpacing() * 4 + 28);
    // Without this, Tab would type a tab character and the keyboard could not leave the field that
    // way.
    m_prompt->setTabChangesFocus(true);
    m_prompt->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: #272736; color: white; border: 1px solid "
                       "#44445A; border-radius: 10px; padding: 8px; }"
                       " QPlainTextEdit:focus { border: 2px solid #7C4DFF; }"));
    ArrowKeyFocusFilter::install(m_prompt);
    rows->addWidget(m_prompt);
    rows->addSpacing(8);
    rows->addWidget(m_headings[2]);
    m_ratioList = new ConsoleDropdown(form);
    m_ratioList->setObjectName(QStringLiteral("ratioList"));
    connect(m_ratioList, &ConsoleDropdown::chosen, this,
            [this](const QVariant& v) { selectAspectRatio(v.toString()); });
    rows->addWidget(m_ratioList);
    rows->addSpacing(8);
    rows->addWidget(m_headings[3]);
    m_styleList = new ConsoleDropdown(form);
    m_styleList->setObjectName(QStringLiteral("styleList"));
    connect(m_styleList, &ConsoleDropdown::chosen, this,
            [this](const QVariant& v) { selectStyle(v.toString()); });
    rows->addWidget(m_styleList);
    rows->addSpacing(16);
    m_generate = new ConsoleButton(QString(), ConsoleButton::Style::filled, form);
    m_generate->setObjectName(QStringLiteral("generateButton"));
    m_generate->setGlyph(PickerIcon::autoAwesome);
    m_generate->setHeight(52);
    m_generate->setBold(true);
    m_generate->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_generate, &QAbstractButton::clicked, this, [this] { submitTask(); });
    rows->addWidget(m_generate);
    rows->addStretch(1);
    scroll->setWidget(form);
    form->setAutoFillBackground(false);
    m_left->addWidget(scroll);
    panes->addWidget(m_left, 4);

    // Right: the tasks.
    auto* right = new QWidget(page);
    markFocusTraversalGroup(right);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    auto* head = new QHBoxLayout;
    m_header = new QLabel(right);
    m_header->setFont(ConsoleStyle::font(17, QFont::Bold));
    setTextColor(m_header, kText);
    head->addWidget(m_header, 1);
    m_refresh = new ConsoleIconButton(Icon::refresh, right);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    // Called without a page, the load repeats the current one. The returned task is dropped on
    // purpose: a QCoro task starts at the call and keeps running after its Task object is gone.
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { loadTaskPage(); });
    head->addWidget(m_refresh);
    rightColumn->addLayout(head);
    m_list = new QStackedWidget(right);
    auto* listSpinner = new QWidget(m_list);
    auto* listSpinnerBox = new QVBoxLayout(listSpinner);
    listSpinnerBox->addWidget(new ProgressRing(listSpinner, 44, kAccent), 0, Qt::AlignCenter);
    // Index 0 of the list pane; the empty text follows as 1 and the scrolled grid as 2, the order
    // rebuild() counts on.
    m_list->addWidget(listSpinner);
    m_empty = new QLabel(m_list);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setFont(ConsoleStyle::font(16));
    setTextColor(m_empty, kMuted);
    m_list->addWidget(m_empty);
    auto* gridScroll = new ConsoleScrollArea(m_list);
    gridScroll->setFrameShape(QFrame::NoFrame);
    gridScroll->setFocusPolicy(Qt::NoFocus);
    gridScroll->setWidgetResizable(true);
    gridScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    gridScroll->viewport()->setAutoFillBackground(false);
    m_grid = new QWidget;
    m_gridLayout = new QGridLayout(m_grid);
    // CardHeights computes the column width from this right margin and the spacing below.
    m_gridLayout->setContentsMargins(0, 0, 8, 0);
    m_gridLayout->setSpacing(16);
    m_heights = new CardHeights(m_grid);
    gridScroll->setWidget(m_grid);
    m_grid->setAutoFillBackground(false);
    m_list->addWidget(gridScroll);
    rightColumn->addWidget(m_list, 1);
    auto* pager = new QHBoxLayout;
    m_previous = new ConsoleButton(QString(), ConsoleButton::Style::outlined, right);
    m_previous->setObjectName(QStringLiteral("previousButton"));
    // The page may come out below 1 here; loadTaskPage() raises it to 1, and rebuild() enables the
    // button from page 2 on.
    connect(m_previous, &QAbstractButton::clicked, this, [this] { loadTaskPage(m_page - 1); });
    m_pageLabel = new QLabel(right);
    m_pageLabel->setFont(ConsoleStyle::font(14));
    setTextColor(m_pageLabel, kText);
    m_next = new ConsoleButton(QString(), ConsoleButton::Style::outlined, right);
    m_next->setObjectName(QStringLiteral("nextButton"));
    connect(m_next, &QAbstractButton::clicked, this, [this] { loadTaskPage(m_page + 1); });
    pager->addStretch(1);
    pager->addWidget(m_previous);
    pager->addSpacing(16);
    pager->addWidget(m_pageLabel);
    pager->addSpacing(16);
    pager->addWidget(m_next);
    pager->addStretch(1);
    rightColumn->addLayout(pager);
    panes->addWidget(right, 6);
    column->addLayout(panes, 1);

    UsbKeyShortcutWrapper::Options options;
    options.onBackPressed = [] {
        if (AppRouter* router = appRouter()) router->pop();
    };
    auto* wrapper = new UsbKeyShortcutWrapper(page, std::move(options), this);
    wrapper->setDefaultFocus(m_uploadBox);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(wrapper);
    // Comes before the load, so that the texts and the spinners are in place when the first
    // request starts.
    retranslate();
    loadWorkspace();
}

void AiFrameGeneratorScreen::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), kPage); }

QString AiFrameGeneratorScreen::localText(const char* zh, const char* en) const {
    return AppLocalizations::pick(AppLocalizations::of(this), zh, en);
}

// Shows nothing when the screen is not mounted or there is no overlay host, so a message must not
// be the sole carrier of a state. The tone is a SnackBarTone passed as an int.
void AiFrameGeneratorScreen::notify(const QString& text, int tone, int ms) {
    if (!isMounted()) return;
    if (OverlayHost* host = rootNavigatorKey().currentContext())
        host->showSnackBar(text, ms, SnackBarTone(tone));
}

// QCoro tasks begin at the call, so both requests are under way before the first co_await.
// Awaiting each call directly would make the task list wait for the configurations.
QCoro::Task<> AiFrameGeneratorScreen::loadWorkspace() {
    // Both at once.
    auto configs = loadConfigs();
    auto tasks = loadTaskPage(1);
    co_await configs;
    co_await tasks;
}

QCoro::Task<> AiFrameGeneratorScreen::loadConfigs() {
    const ScreenGuard shown = guard();
    // Read before the request goes out, so verifyAgain() is handed the session that was in use
    // then, not one set during the wait.
    const std::optional<QString> session = ApiService::instance().adminSessionCookie();
    auto request = ApiService::instance().getTenantImageDrawConfigs();
    const AdminResult<TenantImageDrawConfigs> configs = co_await request;
    if (!shown) co_return;
    if (AdminSessionRules::isSessionLost(configs.refusalCode, configs.message)) {
        // Asked for again once the operator is verified, here or by any
        // later request of the screen; the pane waits until then.
        m_configsNeedLogin = true;
        // On success verifyAgain() has already started loadConfigs() anew through the flag set
        // above, and that run ends the spinner. If the operator stays unverified, the form opens
        // without new options, and the flag stays set for a later verification.
        if (co_await verifyAgain(session) || !shown) co_return;
        m_loadingConfigs = false;
        rebuild();
        notify(AdminSessionRules::sessionLostText(AppLocalizations::of(this)),
               int(SnackBarTone::error));
        co_return;
    }
    // After any other failure the lists and selections stay as they were and the form still opens;
    // without a ratio and a style, submitTask() refuses to start.
    if (configs.ok()) {
        m_ratios = configs.data.aspectRatios;
        m_styles = configs.data.styles;
        // A first entry without a value selects nothing: "" is no ratio.
        if (!m_ratios.isEmpty() && !m_ratios.first().value.value_or(QString()).isEmpty())
            m_ratio = m_ratios.first().value;
        if (!m_styles.isEmpty()) m_style = m_styles.first();
    }
    m_loadingConfigs = false;
    rebuild();
}

// Without a page it loads m_page again, and values below 1 become 1. m_page itself changes when
// the answer is taken over, so the page label keeps the old number during the load.
QCoro::Task<> AiFrameGeneratorScreen::loadTaskPage(std::optional<int> page) {
    const int wanted = std::max(1, page.value_or(m_page));
    // Two quick refreshes take, say, numbers 4 and 5. When the answer to 4 arrives, m_pageRequest
    // is 5 and the answer is dropped, whichever of the two comes first.
    const int request = ++m_pageRequest;
    m_loadingTasks = true;
    // Makes layoutCards() lay the grid out afresh after the load, even when the keys compare
    // equal.
    m_freshCards = true;
    m_tasksNeedLogin = false;
    rebuild();
    const ScreenGuard shown = guard();
    const std::optional<QString> session = ApiService::instance().adminSessionCookie();
    auto loading = ApiService::instance().queryTenantImageDrawPage(wanted);
    const AdminResult<QList<TenantImageDrawTask>> tasks = co_await loading;
    // A later load (another page, a refresh) has the last word.
    if (!shown || request != m_pageRequest) co_return;
    m_page = wanted;
    m_tasks = tasks.data;
    // The length of the page stands in for a total: 10 tasks enable the next button, 9 do not.
    // After a last page of exactly 10, the next one can therefore be empty.
    m_hasNextPage = m_tasks.size() > 9;
    m_loadingTasks = false;
    // The list says why it is empty, and its page is asked for again once
    // the operator is verified; left unverified, a refresh asks again.
    m_tasksNeedLogin = AdminSessionRules::isSessionLost(tasks.refusalCode, tasks.message);
    rebuild();
    // The result is not needed: once verified, verifyAgain() itself starts the page load again
    // because m_tasksNeedLogin is set.
    if (m_tasksNeedLogin) co_await verifyAgain(session);
}

// The screen's one way to a new login, used by both loads, the upload and the submission, so
// whichever of them gets verified also revives the refused loads. Returns false when the screen is
// gone, so callers test their own guard to tell that from a refusal.
QCoro::Task<bool> AiFrameGeneratorScreen::verifyAgain(std::optional<QString> session) {
    const ScreenGuard shown = guard();
    const bool verified = co_await AdminConsoleDialog::verifyAgain(std::move(session));
    if (!shown) co_return false;
    // Each once, however many requests were refused together.
    if (verified && std::exchange(m_configsNeedLogin, false)) loadConfigs();
    // loadTaskPage() clears m_tasksNeedLogin before its first wait, so this flag needs no exchange
    // here.
    if (verified && m_tasksNeedLogin) loadTaskPage();
    co_return verified;
}

QCoro::Task<std::optional<QString>> AiFrameGeneratorScreen::pickImage() {
    // Without an injected picker the standard dialog is used. An injected one is run with the
    // kiosk window lowered when there is such a window, and directly when there is none.
    if (!m_picker) co_return co_await pickFileLoweringTopmost(PickFileType::image);
    if (WindowControl* window = kioskWindowControl()) {
        co_return co_await pickFileLoweringTopmost(*window, m_picker, PickFileType::image, {});
    }
    co_return co_await m_picker(PickFileType::image, {});
}

QCoro::Task<> AiFrameGeneratorScreen::uploadReferenceImage() {
    // A submission takes the reference's name at its start, so the picture must not change while
    // one runs. m_uploading is set after a file has been picked; a cancelled dialog leaves the
    // form as it was.
    if (m_uploading || m_submitting) co_return;
    const ScreenGuard shown = guard();
    std::optional<QString> path;
    try {
        path = co_await pickImage();
    } catch (...) {
        co_return;  // a failed file dialog ends it quietly
    }
    if (!shown || !path || path->isEmpty()) co_return;
    // The number ties this upload to the check passed below: a later upload raises m_uploadRequest
    // and this one no longer counts.
    const int request = ++m_uploadRequest;
    m_uploading = true;
    rebuild();
    notify(localText("正在上传参考图...", "Uploading reference image..."),
           int(SnackBarTone::neutral), 1000);
    // Refused for a login the backend forgot: the picked file goes up again
    // once the operator is verified, the upload running until then.
    auto uploading = AdminConsoleDialog::uploadVerified(
        *path, QStringLiteral("OTHER"),
        [this](std::optional<QString> session) { return verifyAgain(std::move(session)); },
        [shown, this, request] { return shown && request == m_uploadRequest; });
    const AdminConsoleDialog::VerifiedUpload upload = co_await std::move(uploading);
    // Returns without touching m_uploading, because the screen may be gone or the flag may belong
    // to a newer upload.
    if (upload.abandoned) co_return;
    const Json& answer = upload.answer;
    std::optional<QString> failure = upload.failure;
    if (upload.loginLost) failure = AdminSessionRules::sessionLostText(AppLocalizations::of(this));
    // Cleared before the outcomes part, so that the rebuild() in either branch enables the upload
    // box and the generate button again.
    m_uploading = false;
    // An answer that names no stored file stored nothing: a submission
    // would go without the picture shown.
    const std::optional<UploadAnswer::StoredPicture> stored =
        failure ? std::nullopt : UploadAnswer::storedPicture(answer);
    if (stored) {
        // The picture and the name it is submitted under change together.
        m_referencePath = *path;
        m_referenceUrl = stored->name;
        rebuild();
        notify(localText("参考图上传成功！", "Reference image uploaded successfully!"),
               int(SnackBarTone::success));
        co_return;
    }
    // A failed upload leaves m_referencePath and m_referenceUrl alone, so an earlier picture and
    // its stored name still belong together.
    rebuild();
    // Picks the reason in order: a failure already known, then a code of zero without a stored
    // picture, then the answer's own message, and last a general text. One of them is set before
    // the text is dereferenced below.
    if (!failure && JsonValues::isCodeZero(answer)) {
        failure = UploadAnswer::namesNoPictureText(AppLocalizations::of(this));
    } else if (!failure) {
        const Json* message = JsonValues::member(answer, "message");
        failure = message && !message->is_null()
                      ? jsonTextForm(*message)
                      : localText("未知网络或服务器错误", "Unknown network or server error");
    }
    notify(localText("上传参考图失败: ", "Failed to upload reference image: ") + *failure,
           int(SnackBarTone::error));
}

// Both go together; with the name left behind, a submission would still send the picture that is
// no longer shown.
void AiFrameGeneratorScreen::removeReference() {
    m_referencePath.reset();
    m_referenceUrl.reset();
    requestRebuild();
}

// An option without a value arrives here as an empty text, which submitTask() treats as no choice.
void AiFrameGeneratorScreen::selectAspectRatio(const QString& value) {
    m_ratio = value;
    requestRebuild();
}

// Takes the style as the backend listed it, not the label shown in the dropdown; the same text
// goes into the submission.
void AiFrameGeneratorScreen::selectStyle(const QString& style) {
    m_style = style;
    requestRebuild();
}

QCoro::Task<> AiFrameGeneratorScreen::submitTask() {
    // Waits out a running upload too, as m_referenceUrl would still name the previous picture or
    // none.
    if (m_submitting || m_uploading) co_return;
    // A prompt of blanks and line breaks counts as empty, and the trimmed text is what gets sent.
    const QString prompt = m_prompt->toPlainText().trimmed();
    if (prompt.isEmpty()) {
        notify(localText("请输入具体的 AI 提示词", "Please enter a specific AI prompt"),
               int(SnackBarTone::warning));
        co_return;
    }
    if (!m_ratio || m_ratio->isEmpty() || !m_style) {
        notify(localText("请选择画面比例与风格", "Please select aspect ratio and style"),
               int(SnackBarTone::warning));
        co_return;
    }
    m_submitting = true;
    rebuild();
    const ScreenGuard shown = guard();
    // The form can still be edited during the waits. These copies make a repeated attempt, and the
    // card added at the end, carry what was first submitted.
    const QString ratio = *m_ratio, style = *m_style;
    const std::optional<QString> reference = m_referenceUrl;
    std::optional<qint64> id;
    std::optional<QString> failure;
    // Refused for a login the backend forgot, nothing was started: the
    // same task goes again once the operator is verified.
    for (;;) {
        // Read anew in each round, because a verification between two rounds can change the
        // session.
        const std::optional<QString> session = ApiService::instance().adminSessionCookie();
        bool sessionLost = false;
        try {
            auto submitting =
                ApiService::instance().submitTenantImageDraw(ratio, prompt, reference, style);
            id = co_await submitting;
        } catch (const AdminRefusalError& refusal) {
            // The refusal has its own handler ahead of the general one, since it carries the code
            // that tells a lost login from other errors.
            failure = ApiService::errorText(refusal);
            sessionLost =
                AdminSessionRules::isSessionLost(refusal.refusalCode(), refusal.message());
        } catch (...) {
            failure = ApiService::errorText(std::current_exception());
        }
        if (!shown) co_return;
        // The verification happens here and not in the handler because C++ does not allow co_await
        // inside a catch block; sessionLost carries the finding out.
        if (!sessionLost) break;
        const bool verified = co_await verifyAgain(session);
        if (!shown) co_return;
        if (!verified) {
            failure = AdminSessionRules::sessionLostText(AppLocalizations::of(this));
            break;
        }
        // Without this, the text of the refused attempt would remain and a successful repeat would
        // be reported as failed.
        failure.reset();
    }
    m_submitting = false;
    if (failure) {
        rebuild();
        notify(localText("提交失败: ", "Submission failed: ") + *failure, int(SnackBarTone::error));
        co_return;
    }
    // The prompt is cleared after a success alone, so a failed one can be sent again as typed.
    // Picture, ratio and style stay selected for the next task.
    m_prompt->clear();
    notify(localText("🎉 提交生图任务成功！", "🎉 Image generation task submitted successfully!"),
           int(SnackBarTone::success));
    // Without an id the new task cannot be followed as a card of its own, so the first page is
    // fetched instead.
    if (!id) {
        loadTaskPage(1);
        co_return;
    }
    // Puts the new task on top without asking the backend again. It goes before the tasks of
    // whatever page is showing and stays until the next load replaces m_tasks.
    TenantImageDrawTask task;
    task.id = id;
    task.aiWorkflowId = Rules::kWorkflowId;
    task.prompt = prompt;
    task.style = style;
    task.aspectRatio = ratio;
    task.sourceImageUrl = reference;
    task.drawStatus = 0;
    m_tasks.prepend(task);
    rebuild();
}

// Follows m_cardOrder because the map sorts its keys as text, which would put "10" before "9". A
// card already deleted reads as null through its QPointer and is left out.
QList<AiFrameTaskCard*> AiFrameGeneratorScreen::cards() const {
    QList<AiFrameTaskCard*> list;
    for (const QString& key : m_cardOrder) {
        if (AiFrameTaskCard* card = m_cards.value(key)) list << card;
    }
    return list;
}

QString AiFrameGeneratorScreen::headerText() const { return m_header->text(); }

void AiFrameGeneratorScreen::layoutCards() {
    if (m_loadingTasks) {
        // The cards go with the spinner; a reload makes them anew.
        for (const auto& card : std::as_const(m_cards)) {
            if (card) {
                card->release();
                // Deletion is put off because a card's own callback can start the reload that
                // leads here; deleting at once would destroy the card while its code is still
                // running.
                card->deleteLater();
            }
        }
        m_cards.clear();
        m_cardOrder.clear();
        return;
    }
    QList<QString> keys;
    for (int i = 0; i < m_tasks.size(); ++i) {
        // Ids 7, none and 5 give the keys "7", "#1" and "5", so a task without an id is known by
        // its position.
        keys << (m_tasks[i].id ? QString::number(*m_tasks[i].id) : QStringLiteral("#%1").arg(i));
    }
    // rebuild() also runs for changes in the form. With the same tasks in the same order the cards
    // are left alone, keeping whatever state they hold.
    if (keys == m_cardOrder && !m_freshCards) return;
    m_freshCards = false;
    QMap<QString, QPointer<AiFrameTaskCard>> kept;
    for (int i = 0; i < keys.size(); ++i) {
        // take() removes the card from the old map, so what remains there after this loop are the
        // cards whose tasks are gone. After ids 12, 11 become 13, 12, 11, one card is made and two
        // are reused.
        QPointer<AiFrameTaskCard> card = m_cards.take(keys[i]);
        if (!card) {
            card = new AiFrameTaskCard(
                m_tasks[i], [this] { loadTaskPage(); }, m_grid);
            card->setObjectName(QStringLiteral("taskCard_") + keys[i]);
        }
        kept.insert(keys[i], card);
    }
    for (const auto& gone : std::as_const(m_cards)) {
        if (gone) {
            gone->release();
            gone->deleteLater();
        }
    }
    m_cards = kept;
    m_cardOrder = keys;
    // takeAt hands the items over; the cards themselves stay.
    while (QLayoutItem* item = m_gridLayout->takeAt(0)) delete item;
    for (int i = 0; i < keys.size(); ++i) {
        AiFrameTaskCard* card = m_cards.value(keys[i]);
        // Fills two columns row by row: the card at index 3 goes to row 1, column 1.
        m_gridLayout->addWidget(card, i / 2, i % 2);
        card->show();
    }
    // Adding cards need not resize the grid, so the event filter alone could leave new ones
    // without their height. The cast holds because the constructor puts a CardHeights into
    // m_heights.
    static_cast<CardHeights*>(m_heights)->apply();
}

// Derives the widgets' state from the members alone, so it can be run after any change and
// repeated without harm. A change to a member becomes visible when this runs.
void AiFrameGeneratorScreen::rebuild() {
    m_left->setCurrentIndex(m_loadingConfigs ? 0 : 1);
    auto* box = static_cast<UploadBox*>(m_uploadBox);
    box->setPicture(m_referencePath);
    box->setEnabled(!m_uploading);
    m_removeReference->setVisible(m_referencePath.has_value() && !m_uploading);
    // Keeps the button 8 pixels from the top and right edges: in a box 400 wide, a button 32 wide
    // sits at x = 360.
    m_removeReference->move(m_uploadBox->width() - m_removeReference->sizeHint().width() - 8, 8);
    m_removeReference->resize(m_removeReference->sizeHint());
    QList<ConsoleDropdown::Entry> ratios;
    for (const AspectRatioOption& option : m_ratios) {
        // The label joins both parts, while the value alone is what a choice hands back: name
        // "Square" with value "1:1" shows as "Square (1:1)" and yields "1:1".
        ratios << ConsoleDropdown::Entry{option.name.value_or(QString()) + QStringLiteral(" (") +
                                             option.value.value_or(QString()) + QStringLiteral(")"),
                                         option.value.value_or(QString())};
    }
    m_ratioList->setEntries(ratios);
    m_ratioList->setCurrentValue(m_ratio ? QVariant(*m_ratio) : QVariant());
    QList<ConsoleDropdown::Entry> styles;
    for (const QString& style : m_styles) {
        styles << ConsoleDropdown::Entry{Rules::gridStyleLabel(style, AppLocalizations::of(this)),
                                         style};
    }
    m_styleList->setEntries(styles);
    m_styleList->setCurrentValue(m_style ? QVariant(*m_style) : QVariant());
    // An upload disables the button without the busy look; a submission does both.
    m_generate->setBusy(m_submitting);
    m_generate->setEnabled(!m_submitting && !m_uploading);
    m_generate->setText(m_submitting ? localText("任务提交中...", "Submitting task...")
                                     : localText("立即生成相框", "Generate Frame Now"));
    const AppLocalizations* l10n = AppLocalizations::of(this);
    // Counts the tasks held for the current page, including one just submitted, not the total over
    // the pages.
    m_header->setText(l10n && l10n->isEnglish()
                          ? QStringLiteral("Task List (%1 records)").arg(m_tasks.size())
                          : QStringLiteral("生成任务列表 (%1 条)").arg(m_tasks.size()));
    m_list->setCurrentIndex(m_loadingTasks ? 0 : (m_tasks.isEmpty() ? 1 : 2));
    m_empty->setText(m_tasksNeedLogin
                         ? AdminSessionRules::sessionLostText(l10n)
                         : localText("当前页暂无任务记录，快在左侧提交一个吧！",
                                     "No tasks on current page, submit one on the left!"));
    // Paging is off while a load runs, as m_page and m_hasNextPage still describe the previous
    // page until the answer is in.
    m_previous->setEnabled(m_page >= 2 && !m_loadingTasks);
    m_next->setEnabled(m_hasNextPage && !m_loadingTasks);
    m_pageLabel->setText(l10n && l10n->isEnglish() ? QStringLiteral("Page %1").arg(m_page)
                                                   : QStringLiteral("第 %1 页").arg(m_page));
    layoutCards();
}

// Sets the texts that depend on the language alone. The closing rebuild() renews those that also
// depend on state, such as the generate button, the header, the page label and the style names.
void AiFrameGeneratorScreen::retranslate() {
    m_title->setText(localText("AI 生成相框工作台", "AI Frame Generator Workspace"));
    m_headings[0]->setText(localText("1. 参考图片 (可选)", "1. Reference Image (Optional)"));
    m_headings[1]->setText(localText("2. 画面提示词 Prompt", "2. Prompt Description"));
    m_headings[2]->setText(localText("3. 画面比例尺寸", "3. Aspect Ratio"));
    m_headings[3]->setText(localText("4. 画面宫格风格", "4. Grid Style"));
    static_cast<UploadBox*>(m_uploadBox)->hint = localText(
        "点击选择或拖拽本地图片参考上传", "Click to select or drag a local image to upload");
    m_prompt->setPlaceholderText(
        localText("请输入详细的画面描述，例如：浪漫海滩婚礼，粉色晚霞背景，高清细节...",
                  "Enter detailed description, e.g., romantic beach wedding, pink sunset "
                  "background, high-res details..."));
    m_ratioList->setLabel(localText("画面比例尺寸", "Aspect Ratio"));
    m_styleList->setLabel(localText("画面宫格风格", "Grid Style"));
    m_refresh->setToolTip(localText("刷新当前页", "Refresh current page"));
    m_previous->setText(localText("上一页", "Prev Page"));
    m_next->setText(localText("下一页", "Next Page"));
    rebuild();
}
