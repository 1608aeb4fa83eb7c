// Test-only program: the booth's own program (runBooth), with files in its
// private temporary folder as a download and a camera would leave them. It
// says where the folder is, then, by its argument:
//   "signal": waits for a signal;
//   "hold":   waits for a signal, and then holds the quit it starts until
//             stdin closes, so that a second signal comes while it runs;
//   "close":  closes the kiosk window as soon as it is shown, and says
//             whether the folder is still there when runBooth returns;
//   "picture <url> <CA file>": fetches the picture through the image cache,
//             trusting the CA, says where it went and quits.
#include <cstdio>
#include <exception>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <qcoro/qcorotask.h>

#include "api/app_http_overrides.h"
#include "app/app_paths.h"
#include "app/network_image_cache.h"
#include "platform/booth_module.h"
#include "shell/kiosk_app.h"
#include "shell/startup.h"

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void say(const QString& line) {
    std::puts(qPrintable(QStringLiteral("probe: ") + line));
    std::fflush(stdout);
}

// Closes the window once it is shown (the start-up shows it in the
// background, perhaps after the start-up ended).
class CloseWhenShown : public QObject {
public:
    explicit CloseWhenShown(QWidget* window) : QObject(window), m_window(window) {
        if (window->isVisible()) {
            QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
        } else {
            window->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Show) {
            m_window->removeEventFilter(this);
            QMetaObject::invokeMethod(m_window, &QWidget::close, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget* m_window;
};

QCoro::Task<> fetchAndQuit(QString url) {
    try {
        const QString path = co_await NetworkImageCache::instance().download(url);
        say(QStringLiteral("picture ") + path);
    } catch (const std::exception& e) {
        say(QStringLiteral("picture failed: ") + QString::fromUtf8(e.what()));
    }
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("signal");
    BoothModule::setDirectory(QStringLiteral(LUMORA_BINARY_DIR "/src/shell"));
    const QString url = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QString caFile = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    QString folder;
    const int code = runBooth(argc, argv, [&folder, mode, url, caFile](BoothStartup& booth) {
        if (mode == QLatin1String("picture")) {
            QFile ca(caFile);
            if (!ca.open(QIODevice::ReadOnly)) say(QStringLiteral("cannot read ") + caFile);
            AppHttpOverrides::install(ca.readAll());
        }
        QObject::connect(&booth, &BoothStartup::started, &booth, [&booth, &folder, mode, url] {
            folder = AppPaths::privateTempDir();
            if (!writeFile(folder + QStringLiteral("/print_task_7_half.jpg"),
                           "\xFF\xD8\xFF half") ||
                !QDir(folder).mkpath(QStringLiteral("canon/100CANON")) ||
                !writeFile(folder + QStringLiteral("/canon/100CANON/IMG_0001.JPG"),
                           "\xFF\xD8\xFF")) {
                say(QStringLiteral("cannot write"));
                QCoreApplication::exit(2);
                return;
            }
            say(QStringLiteral("ready ") + folder);
            if (mode == QLatin1String("close")) new CloseWhenShown(booth.window());
            if (mode == QLatin1String("picture")) fetchAndQuit(url);
        });
        if (mode == QLatin1String("hold")) {
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
                say(QStringLiteral("quitting"));
                while (std::getchar() != EOF) {
                }
            });
        }
    });
    say(QStringLiteral("ended, folder ") +
        (QFileInfo::exists(folder) ? QStringLiteral("kept") : QStringLiteral("gone")));
    return code;
}
