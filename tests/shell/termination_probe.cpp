// Test-only program: the booth's own start-up and signal handling, with a
// file in its private temporary folder as a download would leave one. It
// says where the folder is and waits for a signal; main's way out follows.
#include <cstdio>

#include <QApplication>
#include <QFile>
#include <QTimer>

#include "app/app_paths.h"
#include "platform/booth_module.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    BoothModule::setDirectory(QStringLiteral(LUMORA_BINARY_DIR "/src/shell"));
    quitOnTerminationSignals();
    BoothStartup booth;
    QObject::connect(&booth, &BoothStartup::started, &booth, [] {
        const QString folder = AppPaths::privateTempDir();
        QFile part(folder + QStringLiteral("/print_task_7_half.jpg"));
        if (!part.open(QIODevice::WriteOnly) || part.write("\xFF\xD8\xFF half a picture") < 0) {
            std::puts("probe: cannot write");
            QCoreApplication::exit(2);
            return;
        }
        part.close();
        std::printf("probe: ready %s\n", qPrintable(folder));
        std::fflush(stdout);
    });
    QTimer::singleShot(0, &booth, [&booth] { booth.run(); });
    return QApplication::exec();
}
