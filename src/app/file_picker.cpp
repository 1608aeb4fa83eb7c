#include "app/file_picker.h"

#include <exception>

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorosignal.h>

#include "app/log_service.h"
#include "platform/window_control.h"

namespace {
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
    out.removeDuplicates();
    return out.join(QLatin1Char(' '));
}
}  // namespace

QString nameFilterFor(PickFileType type, const QStringList& allowedExtensions) {
    switch (type) {
        case PickFileType::image:
            return QStringLiteral("Images (%1)").arg(patterns(kImageExtensions));
        case PickFileType::media:
            return QStringLiteral("Media (%1)").arg(patterns(kImageExtensions + kVideoExtensions));
        case PickFileType::custom:
            return QStringLiteral("Files (%1)").arg(patterns(allowedExtensions));
    }
    return {};
}

void setKioskWindow(WindowControl* control, QWidget* parentWindow) {
    g_window = control;
    g_parentWindow = parentWindow;
}

WindowControl* kioskWindowControl() { return g_window; }

FilePicker qtFilePicker(QWidget* parentWindow) {
    QPointer<QWidget> parent = parentWindow;
    return [parent](PickFileType type,
                    const QStringList& extensions) -> QCoro::Task<std::optional<QString>> {
        // Non-native: a native dialog could open behind the kiosk window.
        QPointer<QFileDialog> dialog = new QFileDialog(parent);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilter(nameFilterFor(type, extensions));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
        dialog->open();
        const int result = co_await qCoro(dialog.data(), &QDialog::finished);
        if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
            co_return std::nullopt;
        }
        co_return dialog->selectedFiles().constFirst();
    };
}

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
        failure = std::current_exception();
    }
    co_await window.setAlwaysOnTop(true);
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<std::optional<QString>> pickFileLoweringTopmost(PickFileType type,
                                                            const QStringList& allowedExtensions) {
    const FilePicker picker = qtFilePicker(g_parentWindow);
    if (!g_window) {
        debugPrint(QStringLiteral("[FilePicker] no kiosk window; opening the picker as it is"));
        co_return co_await picker(type, allowedExtensions);
    }
    co_return co_await pickFileLoweringTopmost(*g_window, picker, type, allowedExtensions);
}
