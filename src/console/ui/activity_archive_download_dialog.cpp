/*
 * Runs one archive download as a coroutine and shows its state in a single dialog whose parts are
 * shown or hidden as needed. The state is not stored: view() derives it from m_errorText and
 * m_savedPath, and rebuild() brings the widgets in line with it. download() starts from a queued
 * call after construction, feeds onDownloadProgress() while it runs, and ends by setting one of
 * the two optionals. If the login was lost it has the operator verified and starts over. Code that
 * resumes after a wait must check that the dialog is still there before it touches a member.
 */
#include "console/ui/activity_archive_download_dialog.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include "api/api_error.h"
#include "api/api_service.h"
#include "app/app_localizations.h"
#include "app/file_picker.h"
#include "app/log_service.h"
#include "app/overlay_host.h"
#include "console/activity_rules.h"
#include "console/admin_session_rules.h"
#include "console/kiosk_window_steps.h"
#include "console/ui/admin_console_dialog.h"
#include "console/ui/console_style.h"
#include "console/ui/console_widgets.h"
#include "platform/file_revealer.h"

using namespace ConsoleStyle;

// Creates the widgets of all three views at once; rebuild() later just switches their visibility.
// It dereferences every one of them, so it may run only after the last has been created. The title
// and the OK button's text stay empty here and are filled in by retranslate().
ActivityArchiveDownloadDialog::ActivityArchiveDownloadDialog(qint64 productId, int imageType, QString typeLabel,
                                                             QWidget* parent)
    : ConsoleAlert(parent), m_productId(productId), m_imageType(imageType), m_typeLabel(std::move(typeLabel)) {
    setObjectName(QStringLiteral("ActivityArchiveDownloadDialog"));
    setPreferredWidth(520);
    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(8);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { background: rgba(255,255,255,30); border: none; border-radius: 4px; }"
                                        "QProgressBar::chunk { background: #7C4DFF; border-radius: 4px; }"));
    contentLayout()->addWidget(m_bar);
    m_status = addParagraph(QString(), kMuted);
    m_status->setObjectName(QStringLiteral("statusLabel"));
    m_savedIntro = addParagraph(QString(), kGreen);
    m_savedIntro->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The bulb of "💡 请前往…" as an icon: a kiosk may have no emoji font.
    m_savedHint = new QWidget(this);
    auto* hintRow = new QHBoxLayout(m_savedHint);
    hintRow->setContentsMargins(0, 0, 0, 0);
    hintRow->setSpacing(6);
    auto* bulb = new QLabel(glyph(Icon::lightbulb), m_savedHint);
    bulb->setFont(iconFont(18));
    setTextColor(bulb, kAmber);
    hintRow->addWidget(bulb, 0, Qt::AlignTop);
    auto* hintText = new QLabel(QStringLiteral("请前往系统【下载/LumoraDownloads】文件夹查看解压"), m_savedHint);
    hintText->setWordWrap(true);
    hintText->setFont(ConsoleStyle::font(14));
    setTextColor(hintText, kMuted);
    hintRow->addWidget(hintText, 1);
    contentLayout()->addWidget(m_savedHint);
    m_error = addParagraph(QString(), kError);
    m_error->setObjectName(QStringLiteral("errorLabel"));

    m_revealButton = addAction(QStringLiteral("打开所在文件夹"), int(ConsoleButton::Style::tonal));
    m_revealButton->setObjectName(QStringLiteral("revealButton"));
    m_revealButton->setGlyph(Icon::folderOpen);
    m_okButton = addAction(QString(), int(ConsoleButton::Style::filled));
    m_okButton->setObjectName(QStringLiteral("okButton"));
    // The task returned by the coroutine is dropped: it starts at the click and runs on by itself.
    connect(m_revealButton, &QAbstractButton::clicked, this, [this] { revealInExplorer(); });
    connect(m_okButton, &QAbstractButton::clicked, this, [this] { closeDialog(); });

    // Once the dialog is on screen, in its place in the overlay.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Queued, so it runs from the event loop, after show() has handed the dialog to the
            // host. m_started keeps the first download from being started twice.
            if (!m_started && isMounted()) {
                m_started = true;
                download();
            }
        },
        Qt::QueuedConnection);
    rebuild();
}

DialogRoute* ActivityArchiveDownloadDialog::show(OverlayHost* host, qint64 productId, int imageType,
                                                 const QString& typeLabel) {
    if (!host) return nullptr;
    auto* dialog = new ActivityArchiveDownloadDialog(productId, imageType, typeLabel);
    // The back handler is stored with the route's options and may be called when the dialog is
    // already gone, so it holds a QPointer instead of a plain pointer.
    QPointer<ActivityArchiveDownloadDialog> guard(dialog);
    DialogOptions options;
    options.barrierDismissible = false;
    // True lets the back key close the dialog: once the view is done or failed, or when there is
    // no dialog left to protect.
    options.onBack = [guard] { return !guard || guard->view() != View::downloading; };
    return host->showDialog(dialog, std::move(options));
}

// An error wins over a saved path, and with neither set the dialog counts as downloading. That
// also covers the time before the start and the wait for a new login.
ActivityArchiveDownloadDialog::View ActivityArchiveDownloadDialog::view() const {
    if (m_errorText) return View::failed;
    if (m_savedPath) return View::done;
    return View::downloading;
}

void ActivityArchiveDownloadDialog::retranslate() {
    const AppLocalizations* l10n = AppLocalizations::of(this);
    // Fills in the opening text only when there is none, so a progress line already on show is
    // kept. download() clears the text before a retry to get this line back.
    if (m_statusText.isEmpty()) {
        m_statusText = AppLocalizations::pick(l10n, "正在建立鉴权通道...", "Establishing connection...");
    }
    setTitle(AppLocalizations::pick(l10n, "下载 ", "Download ") + m_typeLabel);
    m_okButton->setText(AppLocalizations::pick(l10n, "确定", "OK"));
    rebuild();
}

void ActivityArchiveDownloadDialog::rebuild() {
    const View current = view();
    const bool downloading = current == View::downloading;
    m_bar->setVisible(downloading);
    m_status->setVisible(downloading);
    // Zero means that no fraction is known yet. A known one is scaled to thousandths for a smooth
    // bar: 0.5 sets 500 of 1000.
    if (m_progress > 0) {
        m_bar->setRange(0, 1000);
        m_bar->setValue(int(m_progress * 1000));
    } else {
        m_bar->setRange(0, 0);  // indeterminate
    }
    m_status->setText(m_statusText);
    m_savedIntro->setVisible(current == View::done);
    m_savedHint->setVisible(current == View::done);
    // Set in every view; in those where the label is hidden the path may be missing, hence the
    // empty fallback.
    m_savedIntro->setText(QStringLiteral("文件已保存至本地目录：\n") + m_savedPath.value_or(QString()));
    m_revealButton->setVisible(current == View::done);
    m_error->setVisible(current == View::failed);
    m_error->setText(m_errorText.value_or(QString()));
    m_okButton->setVisible(!downloading);
    // A new view has a new height: the overlay centres it again.
    updateGeometry();
}

void ActivityArchiveDownloadDialog::onDownloadProgress(qint64 received, qint64 total) {
    if (!isMounted()) return;
    const auto line = ActivityRules::archiveProgress(received, total, AppLocalizations::of(this));
    // Without a line for these counts the bar and text stay as they were.
    if (!line) return;
    m_progress = line->fraction;
    m_statusText = line->text;
    requestRebuild();
}

// Runs until one of the two result members is set, the dialog is gone, or a retry takes over.
// Results are gathered in locals first, because members may be touched only after the guard has
// been checked.
QCoro::Task<> ActivityArchiveDownloadDialog::download() {
    const ScreenGuard shown = guard();
    QPointer<ActivityArchiveDownloadDialog> self(this);
    // Called while the coroutine is suspended, perhaps after the dialog was destroyed; the
    // QPointer then turns the report into nothing.
    auto progress = [self](qint64 received, qint64 total) {
        if (self) self->onDownloadProgress(received, total);
    };
    QString path;
    std::optional<QString> failure;
    bool sessionLost = false;
    // Read before the request, so that verifyAgain() is given the session this download started
    // with, even if another one has replaced it by then.
    const std::optional<QString> session = ApiService::instance().adminSessionCookie();
    try {
        path = co_await ApiService::instance().downloadProductImages(m_productId, m_imageType, progress);
    } catch (const AdminRefusalError& refusal) {
        failure = ApiService::errorText(refusal);
        sessionLost = AdminSessionRules::isSessionLost(refusal.refusalCode(), refusal.message());
    } catch (...) {
        failure = ApiService::errorText(std::current_exception());
    }
    if (!shown) co_return;
    if (sessionLost) {
        // Refused for a login the backend forgot: downloaded again once the
        // operator is verified, the dialog downloading until then.
        const bool verified = co_await AdminConsoleDialog::verifyAgain(session);
        // Asking the operator is a second wait, so the guard is checked again.
        if (!shown) co_return;
        if (verified) {
            // The bar goes back to indeterminate and the opening text returns before the new
            // attempt. That attempt is a coroutine of its own with its own session and failure, so
            // this one ends without setting a result.
            m_progress = 0;
            m_statusText.clear();
            retranslate();
            download();
            co_return;
        }
        failure = AdminSessionRules::sessionLostText(AppLocalizations::of(this));
    }
    // Exactly one of the two optionals is set here, which is what moves view() away from
    // downloading and brings up the OK button.
    if (failure) {
        m_errorText = ActivityRules::archiveErrorText(*failure, AppLocalizations::of(this));
    } else {
        m_savedPath = path;
    }
    rebuild();
}

QCoro::Task<> ActivityArchiveDownloadDialog::revealInExplorer() {
    if (!m_savedPath) co_return;
    // The path and the failure text are copied before the first wait, so the later steps depend
    // neither on m_savedPath nor on a localisation that may have changed.
    const QString path = *m_savedPath;
    const AppLocalizations* l10n = AppLocalizations::of(this);
    const QString failureText = AppLocalizations::pick(l10n, "无法打开所在文件夹：", "Could not open the folder: ") +
                                QFileInfo(path).absolutePath();
    // The kiosk window has to step aside first, or it could cover the file manager. After a
    // success it stays aside; only a failure brings it back, and then the message goes to the root
    // host, since nothing in the dialog shows it.
    co_await KioskWindowSteps::stepAside(kioskWindowControl());
    const bool shownInFileManager = co_await FileRevealer::instance().reveal(path);
    if (shownInFileManager) co_return;
    logWarning(QStringLiteral("[ActivityArchiveDownloadDialog] the file manager could not show ") + path);
    co_await KioskWindowSteps::comeBack(kioskWindowControl());
    if (OverlayHost* host = rootNavigatorKey().currentContext()) {
        host->showSnackBar(failureText, OverlayHost::kDefaultSnackBarMs, SnackBarTone::error);
    }
}
