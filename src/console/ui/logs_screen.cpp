/*
 * Lists the local log files beside the text of the chosen one, and can delete them all after a
 * question. Listing and reading run on worker threads; their results come back to coroutines that
 * first check whether the screen is still there. The coroutines and handlers change the state
 * (files, selection, content, loading flag) and then call rebuild(), which brings the widgets in
 * line with it. Listing leads to opening the first file, and deleting leads to a new listing. A
 * read counter decides which of several overlapping reads may set the text.
 */
#include "console/ui/logs_screen.h"

#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "app/app_localizations.h"
#include "app/app_router.h"
#include "app/log_service.h"
#include "app/overlay_host.h"
#include "app/ui/touch_scroll.h"
#include "app/usb_key_shortcut_wrapper.h"
#include "console/log_file_reader.h"
#include "console/ui/arrow_key_focus.h"
#include "console/ui/console_alert.h"
#include "console/ui/console_controls.h"
#include "console/ui/console_style.h"
#include "console/ui/console_widgets.h"
#include "console/ui/paginated_picker.h"

using namespace ConsoleStyle;

namespace {

// One file of the list: its name, a light blue ground when selected.
class FileRow : public QAbstractButton {
public:
    FileRow(const QString& name, QWidget* parent) : QAbstractButton(parent) {
        setText(name);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(48);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setSelected(bool selected) {
        m_selected = selected;
        update();
    }
    bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (m_selected) p.fillRect(rect(), QColor(0x42, 0xA5, 0xF5, 0x40));
        if (hasFocus()) {
            p.setPen(QPen(kAccent, 2));
            p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
        p.setPen(m_selected ? QColor(0x90, 0xCA, 0xF9) : kText);
        p.setFont(ConsoleStyle::font(14));
        // The text loses 14 px at the left and 8 at the right, hence the 22 in the elision: a row
        // 199 px wide leaves 177. Eliding in the middle keeps both the start and the end of the
        // file name readable.
        p.drawText(
            rect().adjusted(14, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(ConsoleStyle::font(14)).elidedText(text(), Qt::ElideMiddle, width() - 22));
    }
    // QAbstractButton would act on keys such as Space itself. Ignored, they travel on to the
    // parent widgets, up to the key wrapper around the page.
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

private:
    bool m_selected = false;
};

}  // namespace

LogsScreen::LogsScreen(QWidget* parent) : ScreenBase(parent) {
    setObjectName(QStringLiteral("LogsScreen"));
    markFocusScope(this);
    auto* page = new QWidget;
    applyDarkPalette(page, kPage);
    page->setFocusPolicy(Qt::ClickFocus);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(page);
    bar->setFixedHeight(68);
    fillWith(bar, kPanel);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 0, 16, 0);
    m_back = new ConsoleIconButton(Icon::arrowBack, bar);
    m_back->setObjectName(QStringLiteral("backButton"));
    connect(m_back, &QAbstractButton::clicked, this, [] {
        if (AppRouter* router = appRouter()) router->pop();
    });
    barRow->addWidget(m_back);
    m_title = new QLabel(bar);
    m_title->setFont(ConsoleStyle::font(20, QFont::Bold));
    setTextColor(m_title, kText);
    barRow->addWidget(m_title, 1);
    m_refresh = new ConsoleIconButton(Icon::refresh, bar);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { refresh(); });
    barRow->addWidget(m_refresh);
    m_clear = new ConsoleIconButton(PickerIcon::sweep, bar);
    m_clear->setObjectName(QStringLiteral("clearButton"));
    connect(m_clear, &QAbstractButton::clicked, this, [this] { clearLogs(); });
    barRow->addWidget(m_clear);
    column->addWidget(bar);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    m_filePanel = new QWidget(page);
    m_filePanel->setFixedWidth(200);
    m_filePanel->setObjectName(QStringLiteral("filePanel"));
    markFocusTraversalGroup(m_filePanel);
    auto* panelRow = new QHBoxLayout(m_filePanel);
    panelRow->setContentsMargins(0, 0, 0, 0);
    panelRow->setSpacing(0);
    auto* scroll = new ConsoleScrollArea(m_filePanel);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    m_fileColumn = new QVBoxLayout(list);
    m_fileColumn->setContentsMargins(0, 4, 0, 4);
    m_fileColumn->setSpacing(0);
    // The stretch stays the last item and keeps a short list at the top; rebuild() inserts its
    // rows just before it.
    m_fileColumn->addStretch(1);
    scroll->setWidget(list);
    list->setAutoFillBackground(false);
    panelRow->addWidget(scroll, 1);
    auto* border = new QFrame(m_filePanel);
    border->setFixedWidth(1);
    fillWith(border, QColor(0x55, 0x55, 0x60));
    panelRow->addWidget(border);
    body->addWidget(m_filePanel);

    // The order of the pages matters, as rebuild() picks them by number: 0 the spinner, 1 the
    // text, 2 the "no files" label.
    m_body = new QStackedWidget(page);
    auto* spinnerPage = new QWidget(m_body);
    auto* spinnerBox = new QVBoxLayout(spinnerPage);
    spinnerBox->addWidget(new ProgressRing(spinnerPage, 48, kAccent), 0, Qt::AlignCenter);
    m_body->addWidget(spinnerPage);
    m_view = new QPlainTextEdit(m_body);
    m_view->setObjectName(QStringLiteral("contentView"));
    m_view->setReadOnly(true);
    m_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_view->setFont(ConsoleStyle::monospace(12));
    m_view->setFocusPolicy(Qt::StrongFocus);
    TouchScroll::enable(m_view);
    m_view->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { background: #0C0C10; color: #D0D0D8; border: none; padding: 12px; }"
        " QPlainTextEdit:focus { border: 2px solid #7C4DFF; }"));
    m_body->addWidget(m_view);
    m_empty = new QLabel(m_body);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setFont(ConsoleStyle::font(17));
    setTextColor(m_empty, kMuted);
    m_body->addWidget(m_empty);
    body->addWidget(m_body, 1);
    column->addLayout(body, 1);

    UsbKeyShortcutWrapper::Options options;
    options.onBackPressed = [] {
        if (AppRouter* router = appRouter()) router->pop();
    };
    options.backspaceIsBack = true;
    auto* wrapper = new UsbKeyShortcutWrapper(page, std::move(options), this);
    wrapper->setDefaultFocus(m_refresh);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(wrapper);
    // This runs rebuild() as well, which uses the panel, the stack and the text view, so it has to
    // come after all of them are built.
    retranslate();
    loadLogFiles();
}

void LogsScreen::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), kPage); }

QString LogsScreen::localText(const char* zh, const char* en) const {
    return AppLocalizations::pick(AppLocalizations::of(this), zh, en);
}

QCoro::Task<> LogsScreen::loadLogFiles() {
    m_loading = true;
    rebuild();
    // The screen can go away while the worker runs. The guard is taken before the wait, and no
    // member is touched afterwards until it has been asked.
    const ScreenGuard shown = guard();
    QFuture<QList<QFileInfo>> listing =
        QtConcurrent::run([] { return LogService::instance().getLogFiles(); });
    const QList<QFileInfo> files = co_await listing;
    if (!shown) co_return;
    m_files = files;
    // A new listing moves the selection back to its first file, whichever one was chosen before.
    if (!files.isEmpty()) m_selected = files.first();
    m_loading = false;
    rebuild();
    // A QCoro task starts running at the call, so openLogFile() sets m_loading again before
    // control gets back to the event loop.
    if (m_selected) openLogFile(*m_selected);
}

QCoro::Task<> LogsScreen::openLogFile(QFileInfo file) {
    m_loading = true;
    // Each read takes its own number, and after the wait only the holder of the highest one goes
    // on. If file A is opened as read 1 and file B as read 2 before A is done, A comes back with 1
    // against m_read 2 and is dropped, even if it finishes last.
    const int read = ++m_read;
    rebuild();
    const ScreenGuard shown = guard();
    // The worker gets its own copy of the path and uses no member of the screen, which may change
    // or be gone by the time it reads.
    const QString path = file.filePath();
    QFuture<LogFileReader::Result> reading =
        QtConcurrent::run([path] { return LogFileReader::read(path); });
    const LogFileReader::Result result = co_await reading;
    // A later read (another file, a refresh) has the last word.
    if (!shown || read != m_read) co_return;
    switch (result.kind) {
        case LogFileReader::Result::Kind::text:
            m_content = result.cut ? localText("…（文件过大，仅显示最后 8 MB）\n",
                                               "… (file too large, only the last 8 MB shown)\n") +
                                         result.text
                                   : result.text;
            break;
        case LogFileReader::Result::Kind::missing:
            m_content = QStringLiteral("File not found.");
            break;
        case LogFileReader::Result::Kind::error:
            m_content = QStringLiteral("Error reading file: ") + result.text;
            break;
    }
    // An overtaken read has returned above, so the spinner stays until the latest one is done.
    m_loading = false;
    rebuild();
}

// With a file chosen, only its text is read again; the folder is listed again only while no file
// is chosen.
void LogsScreen::refresh() {
    if (!m_selected) {
        loadLogFiles();
        return;
    }
    openLogFile(*m_selected);
}

ConsoleAlert* LogsScreen::buildClearLogsDialog() {
    auto* alert = new ConsoleAlert;
    alert->setObjectName(QStringLiteral("ClearLogsDialog"));
    alert->setTitle(localText("清理日志", "Clear Logs"));
    alert->addParagraph(localText("确定要删除所有本地日志文件吗？",
                                  "Are you sure you want to delete all local log files?"));
    ConsoleButton* cancel =
        alert->addAction(localText("取消", "Cancel"), int(ConsoleButton::Style::text));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAccent(kMuted);
    ConsoleButton* ok =
        alert->addAction(localText("确定", "OK"), int(ConsoleButton::Style::filled));
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setAccent(kRed);
    // The value given to closeDialog() is what clearLogs() receives as its answer: false here,
    // true from the OK button.
    connect(cancel, &QAbstractButton::clicked, alert, [alert] { alert->closeDialog(false); });
    connect(ok, &QAbstractButton::clicked, alert, [alert] { alert->closeDialog(true); });
    return alert;
}

QCoro::Task<> LogsScreen::clearLogs() {
    OverlayHost* host = rootNavigatorKey().currentContext();
    if (!host) co_return;
    const ScreenGuard shown = guard();
    DialogRoute* route = host->showDialog(buildClearLogsDialog(), {});
    auto answer = dialogResult(route);
    const QVariant result = co_await answer;
    // Checking the type first means that just a real boolean true deletes anything; toBool() alone
    // would also accept other values, such as a non-zero number.
    if (!shown || result.typeId() != QMetaType::Bool || !result.toBool()) co_return;
    // Nothing in the loop waits, so m_files cannot be replaced while it is walked.
    for (const QFileInfo& file : m_files) {
        // A failed deletion is left for the next listing to show again.
        if (QFile::exists(file.filePath())) QFile::remove(file.filePath());
    }
    loadLogFiles();
}

// Brings the widgets in line with the state and can be called at any time. The rows are made anew
// only when the list of paths differs from the one last shown, so a change of selection, text or
// loading state keeps the existing rows and the focus one of them may have.
void LogsScreen::rebuild() {
    QList<QString> paths;
    for (const QFileInfo& file : m_files) paths << file.filePath();
    if (paths != m_shownPaths) {
        m_shownPaths = paths;
        for (QAbstractButton* row : m_rows) row->deleteLater();
        m_rows.clear();
        for (const QFileInfo& file : m_files) {
            auto* row = new FileRow(file.fileName(), m_fileColumn->parentWidget());
            row->setObjectName(file.fileName());
            // The handler holds its own copy of the file, so it does not depend on m_files, which
            // the next listing replaces.
            connect(row, &QAbstractButton::clicked, this, [this, file] {
                m_selected = file;
                rebuild();
                openLogFile(file);
            });
            m_fileColumn->insertWidget(m_fileColumn->count() - 1, row);
            m_rows << row;
        }
    }
    for (int i = 0; i < m_rows.size(); ++i) {
        // Row i belongs to m_files[i]: equal path lists mean the same files in the same order, and
        // a different list has just rebuilt the rows. The cast holds because m_rows is filled with
        // FileRow objects only.
        static_cast<FileRow*>(m_rows[i])->setSelected(m_selected && m_files[i].filePath() ==
                                                                        m_selected->filePath());
    }
    m_filePanel->setVisible(!m_files.isEmpty());
    // Loading goes before the file count, so the spinner also shows while no file is known yet.
    m_body->setCurrentIndex(m_loading ? 0 : (m_files.isEmpty() ? 2 : 1));
    // setPlainText() puts the cursor and the view back to the start, so an unchanged text is left
    // alone and the reader keeps their place.
    if (m_view->toPlainText() != m_content) m_view->setPlainText(m_content);
}

void LogsScreen::retranslate() {
    m_title->setText(localText("运行日志", "Runtime Logs"));
    m_refresh->setToolTip(localText("刷新", "Refresh"));
    m_clear->setToolTip(localText("清空日志", "Clear All"));
    m_empty->setText(localText("暂无日志文件", "No log files found"));
    rebuild();
}
