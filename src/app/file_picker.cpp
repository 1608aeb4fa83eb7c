/*
 * Runs a file dialog as a coroutine and keeps the kiosk window from covering it. The short form of
 * pickFileLoweringTopmost() builds a picker with qtFilePicker() and, if a kiosk window is set,
 * passes both to the long form, which lowers the window, awaits the picker and raises the window
 * again. The dialog's signals settle a promise, and the picker's coroutine waits on that promise's
 * future. setKioskWindow() has to run first for the lowering to happen.
 */
#include "app/file_picker.h"

#include <exception>
#include <memory>

#include <QFileDialog>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QWidget>

#include <qcoro/qcorofuture.h>

#include "app/app_localizations.h"
#include "app/log_service.h"
#include "platform/window_control.h"

namespace {
// Not owned: the QPointer turns null when the window is destroyed, so a later pick sees no window
// instead of a dangling pointer.
QPointer<WindowControl> g_window;
QPointer<QWidget> g_parentWindow;

const QStringList kImageExtensions = {QStringLiteral("png"),  QStringLiteral("jpg"),
                                      QStringLiteral("jpeg"), QStringLiteral("gif"),
                                      QStringLiteral("bmp"),  QStringLiteral("webp")};
const QStringList kVideoExtensions = {QStringLiteral("mp4"), QStringLiteral("mov"),
                                      QStringLiteral("avi"), QStringLiteral("mkv"),
                                      QStringLiteral("webm")};

QString patterns(const QStringList& extensions) {
    QStringList out;
    for (const QString& ext : extensions) {
        out << QStringLiteral("*.") + ext.toLower();
        // Linux file names are case-sensitive.
        if (ext.toUpper() != ext.toLower()) out << QStringLiteral("*.") + ext.toUpper();
    }
    // Two spellings of one extension, such as "Jpg" and "jpg", yield the same two patterns, *.jpg
    // and *.JPG, which are listed once.
    out.removeDuplicates();
    return out.join(QLatin1Char(' '));
}
}  // namespace

QString nameFilterFor(PickFileType type, const QStringList& allowedExtensions,
                      const AppLocalizations* l10n) {
    const auto pick = [l10n](const char* zh, const char* en) {
        return AppLocalizations::pick(l10n, zh, en);
    };
    switch (type) {
        case PickFileType::image:
            return pick("图片", "Images") + QStringLiteral(" (%1)").arg(patterns(kImageExtensions));
        case PickFileType::media:
            return pick("图片和视频", "Images and videos") +
                   QStringLiteral(" (%1)").arg(patterns(kImageExtensions + kVideoExtensions));
        case PickFileType::custom:
            return pick("文件", "Files") + QStringLiteral(" (%1)").arg(patterns(allowedExtensions));
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return {};
}

void setKioskWindow(WindowControl* control, QWidget* parentWindow) {
    g_window = control;
    g_parentWindow = parentWindow;
}

WindowControl* kioskWindowControl() { return g_window; }

FilePicker qtFilePicker(QWidget* parentWindow) {
    QPointer<QWidget> parent = parentWindow;
    // The parent is read when the picker runs, not when it is made: if it has been deleted by
    // then, the dialog opens without a parent.
    return [parent](PickFileType type,
                    const QStringList& extensions) -> QCoro::Task<std::optional<QString>> {
        // Non-native: a native dialog could open behind the kiosk window.
        auto* dialog = new QFileDialog(parent);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilter(nameFilterFor(type, extensions, AppLocalizations::of(parent)));
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint);

        // The answer is taken while the dialog still exists and settled at
        // most once. A dialog deleted on close would drop a queued wake-up
        // and leave the caller (and the window's on-top state) waiting.
        auto answer = std::make_shared<QPromise<std::optional<QString>>>();
        answer->start();
        const auto settle = [answer](const std::optional<QString>& chosen) {
            // finished and destroyed both end here: after a normal close the first answer stands,
            // and the nullopt sent on deletion is dropped.
            if (answer->future().isFinished()) return;
            answer->addResult(chosen);
            answer->finish();
        };
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, settle](int result) {
            const QStringList files = dialog->selectedFiles();
            settle(result == QDialog::Accepted && !files.isEmpty()
                       ? std::optional<QString>(files.constFirst())
                       : std::nullopt);
            // Deferred, as the dialog is still emitting finished.
            dialog->deleteLater();
        });
        // Gone with its window: nothing was chosen.
        QObject::connect(dialog, &QObject::destroyed, [settle] { settle(std::nullopt); });
        const QFuture<std::optional<QString>> future = answer->future();
        dialog->open();
        co_return co_await qCoro(future).waitForFinished();
    };
}

// The window and the picker are taken by reference and used after a suspension, so both must live
// until the task ends.
QCoro::Task<std::optional<QString>> pickFileLoweringTopmost(WindowControl& window,
                                                            const FilePicker& picker,
                                                            PickFileType type,
                                                            const QStringList& allowedExtensions) {
    co_await window.setAlwaysOnTop(false);
    std::optional<QString> result;
    std::exception_ptr failure;
    try {
        result = co_await picker(type, allowedExtensions);
    } catch (...) {
        // co_await is not allowed inside a catch block, so the failure is kept until the window
        // has been raised.
        failure = std::current_exception();
    }
    co_await window.setAlwaysOnTop(true);
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<std::optional<QString>> pickFileLoweringTopmost(PickFileType type,
                                                            const QStringList& allowedExtensions) {
    // Kept in the coroutine's frame, so the picker and its captures live until the awaited task
    // has finished.
    const FilePicker picker = qtFilePicker(g_parentWindow);
    if (!g_window) {
        debugPrint(QStringLiteral("[FilePicker] no kiosk window; opening the picker as it is"));
        co_return co_await picker(type, allowedExtensions);
    }
    co_return co_await pickFileLoweringTopmost(*g_window, picker, type, allowedExtensions);
}
