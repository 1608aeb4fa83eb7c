#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <qcoro/qcorotask.h>

#include <sys/syscall.h>
#include <unistd.h>

#include "app/log_service.h"
#include "app/preference_store.h"
#include "printing/hardware_provider.h"
#include "printing/hardware_service.h"
#include "printing/print_task_service.h"
#include "printing/printer_service.h"
#include "support/fake_clock.h"
#include "support/private_cups.h"
#include "support/temp_home.h"

// What the printing tests share: the test build of the status library
// stand-ins with their control file and call log, a prepared hardware
// platform, image files, the log file, and running a task to its end.
namespace PrintingFixture {

// The folders the stand-ins were built into.
inline QString vendorLibraryDir(const char* variant) {
    return QStringLiteral(LUMORA_VENDORSTAT_DIR "/") + QLatin1String(variant);
}

inline long threadId() { return long(syscall(SYS_gettid)); }

// A HardwareService whose platform loads the status libraries from dir.
inline std::unique_ptr<HardwareService> hardwareWith(const QString& libraryDir) {
    auto platform = std::make_unique<WindowsHardwarePlatform>();
    platform->setVendorLibraryLoader(std::make_unique<VendorLibraryLoader>(libraryDir));
    auto service = std::make_unique<HardwareService>();
    service->initPlatform(std::move(platform));
    return service;
}

// One line of the stand-ins' call log.
struct VendorCall {
    QString library;
    QString function;
    QString arguments;
    qint64 answer = 0;
    long thread = 0;
};

// The control file and the call log of the stand-ins, named in the
// environment while this lives.
class VendorStat {
public:
    VendorStat() {
        m_control = m_dir.path() + QStringLiteral("/control");
        m_log = m_dir.path() + QStringLiteral("/calls.log");
        qputenv("LUMORA_VENDORSTAT_CONTROL", m_control.toUtf8());
        qputenv("LUMORA_VENDORSTAT_LOG", m_log.toUtf8());
        reset();
    }
    ~VendorStat() {
        qunsetenv("LUMORA_VENDORSTAT_CONTROL");
        qunsetenv("LUMORA_VENDORSTAT_LOG");
    }

    // Forgets every key and every logged call.
    void reset() {
        m_values.clear();
        write();
        QFile::remove(m_log);
    }
    void set(const QString& key, qint64 value) {
        m_values.insert(key, value);
        write();
    }
    void unset(const QString& key) {
        m_values.remove(key);
        write();
    }

    QList<VendorCall> calls() const {
        QList<VendorCall> found;
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly)) return found;
        static const QRegularExpression line(
            QStringLiteral("^(\\S+) (\\w+)\\((.*)\\) = (-?\\d+) tid=(\\d+)$"));
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QRegularExpressionMatch m = line.match(QString::fromUtf8(raw));
            if (!m.hasMatch()) continue;
            found.append({m.captured(1), m.captured(2), m.captured(3), m.captured(4).toLongLong(),
                          m.captured(5).toLong()});
        }
        return found;
    }
    // The functions called, in order ("PortInitialize", "GetStatus", …).
    QStringList functions() const {
        QStringList names;
        for (const VendorCall& call : calls()) names << call.function;
        return names;
    }
    QList<VendorCall> callsOf(const QString& function) const {
        QList<VendorCall> found;
        for (const VendorCall& call : calls()) {
            if (call.function == function) found << call;
        }
        return found;
    }

private:
    void write() {
        QFile file(m_control);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
            file.write(it.key().toUtf8() + '=' + QByteArray::number(it.value()) + '\n');
        }
    }

    QTemporaryDir m_dir;
    QString m_control;
    QString m_log;
    QMap<QString, qint64> m_values;
};

// Writes a picture of w x h: a colour field with a dark mark in the top
// left corner (so rotations show), as JPEG or PNG.
inline QString writeImage(const QString& dir, const QString& name, int w, int h,
                          const char* format = "JPG", QColor fill = QColor(40, 120, 200),
                          int alpha = 255) {
    QImage image(w, h, alpha == 255 ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    QColor colour = fill;
    colour.setAlpha(alpha);
    image.fill(colour);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, qMax(1, w / 8), qMax(1, h / 8)), QColor(10, 10, 10, alpha));
    painter.end();
    const QString path = dir + QLatin1Char('/') + name;
    if (!image.save(path, format, 95)) qWarning("cannot write %s", qPrintable(path));
    return path;
}

// A photo-like picture of w x h for the prints people look at: a gradient,
// the astronaut portrait, and "TOP LEFT" in its top left corner.
// The printer a booth starts with, as an operator left it: the queue chosen
// and the network print listener on.
inline void storeChosenPrinter(const QString& queue) {
    PreferenceStore::instance().setString("hardware.selectedPrinter", queue);
    PreferenceStore::instance().setBool("hardware.isNetworkPrintListenerEnabled", true);
}

inline QString writePhoto(const QString& dir, const QString& name, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, w, h);
    gradient.setColorAt(0, QColor(250, 220, 190));
    gradient.setColorAt(1, QColor(90, 140, 200));
    painter.fillRect(image.rect(), gradient);
    const QImage portrait(QStringLiteral(LUMORA_SOURCE_DIR "/tests/imaging/data/astronaut.png"));
    const int side = qMin(w, h) * 3 / 4;
    painter.drawImage(QRect((w - side) / 2, (h - side) / 2, side, side), portrait);
    QFont font = painter.font();
    font.setPixelSize(qMax(12, qMin(w, h) / 12));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(20, 20, 20));
    painter.drawText(QRect(w / 40, h / 40, w, h / 6), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("TOP LEFT"));
    painter.end();
    const QString path = dir + QLatin1Char('/') + name;
    if (!image.save(path, "JPG", 92)) qWarning("cannot write %s", qPrintable(path));
    return path;
}

inline QString writeBytes(const QString& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    return path;
}

// The lines of the log file so far.
inline QStringList logLines() {
    QFile file(LogService::instance().logFilePath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
inline bool logContains(const QString& text) {
    for (const QString& line : logLines()) {
        if (line.contains(text)) return true;
    }
    return false;
}

// Runs a task to its end while wait turns the event loop until it is told
// the task ended; an error the task throws is thrown here. Nothing when it
// did not end in time.
template <typename T>
std::optional<T> runTask(QCoro::Task<T> task,
                         const std::function<void(const std::function<bool()>&)>& wait) {
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
    };
    auto outcome = std::make_shared<Outcome>();
    auto drive = [](QCoro::Task<T> t, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
        try {
            out->value = co_await std::move(t);
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    };
    auto driver = drive(std::move(task), outcome);
    wait([&] { return outcome->done; });
    if (outcome->error) std::rethrow_exception(outcome->error);
    return outcome->value;
}

// Runs a task to its end on the event loop, the fake clock firing the
// timers it waits for; an error the task throws is thrown here. Nothing
// when it did not end in time.
template <typename T>
std::optional<T> run(FakeClock& clock, QCoro::Task<T> task, int realTimeoutMs = 60000) {
    return runTask(std::move(task), [&](const std::function<bool()>& done) {
        clock.runUntil(done, realTimeoutMs);
    });
}

// run() for a task the test cannot go on without: one that never ends
// stops the test there.
template <typename T>
T runToEnd(FakeClock& clock, QCoro::Task<T> task) {
    std::optional<T> value = run(clock, std::move(task));
    if (!value) qFatal("task did not finish");
    return *value;
}

// The longest pause of a print that waiting for CUPS lets pass: the DNP
// port's settling (200 ms) and the pause between copies (500 ms).
inline constexpr int kShortPauseMs = 500;

// Processes events until predicate holds, without moving the fake clock:
// for what real time alone brings (a loopback answer, a worker's result).
inline bool waitReal(const std::function<bool()>& predicate, int realTimeoutMs = 60000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!predicate()) {
        if (elapsed.elapsed() > realTimeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        QThread::msleep(1);
    }
    return true;
}

// Processes events until predicate holds. CUPS answers from its worker in
// real time, so fake time moves only to a pending timer of a print's short
// pauses, never to a time limit, a poll or a countdown; but while a job is
// followed it moves on to the follower's next look at the job (paced by the
// clock against real time), firing on the way what falls due before it, as
// the minutes a printer takes would.
inline bool waitForCups(FakeClock& clock, const std::function<bool()>& predicate,
                        int realTimeoutMs = 60000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!predicate()) {
        if (elapsed.elapsed() > realTimeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        const int next = clock.nextTimerInterval();
        const bool movable = (next >= 0 && next <= kShortPauseMs) ||
                             clock.hasActiveTimer(QLatin1String(FakeClock::kJobFollowTimer));
        if (!movable || !clock.advanceToNextTimer()) QThread::msleep(1);
    }
    return true;
}

// Runs a task to its end with waitForCups; an error the task throws is
// thrown here. Nothing when it did not end in time.
template <typename T>
std::optional<T> runWithCups(FakeClock& clock, QCoro::Task<T> task, int realTimeoutMs = 60000) {
    return runTask(std::move(task), [&](const std::function<bool()>& done) {
        waitForCups(clock, done, realTimeoutMs);
    });
}

inline bool runWithCups(FakeClock& clock, QCoro::Task<> task, int realTimeoutMs = 60000) {
    auto done = std::make_shared<bool>(false);
    auto drive = [](QCoro::Task<> t, std::shared_ptr<bool> flag) -> QCoro::Task<> {
        co_await std::move(t);
        *flag = true;
    };
    auto driver = drive(std::move(task), done);
    return waitForCups(
        clock, [&] { return *done; }, realTimeoutMs);
}

// The booth's spooler, with the test's hook called after each page job it
// ends (the count of pages so far and how the job went): a queue can be
// made to refuse, or the server to die, between two copies of one print.
class HookedSpooler : public PrintSpooler {
public:
    using Hook = std::function<void(int pages, const SpooledJob& job)>;
    HookedSpooler(SerialExecutor& io, Hook hook) : PrintSpooler(io), m_hook(std::move(hook)) {}

    QCoro::Task<SpooledJob> gdiPrintImage(QString printerName, QByteArray pixels, int width,
                                          int height, QString documentName,
                                          JobCreated onCreated) override {
        const SpooledJob job = co_await PrintSpooler::gdiPrintImage(
            std::move(printerName), std::move(pixels), width, height, std::move(documentName),
            std::move(onCreated));
        m_hook(++m_pages, job);
        co_return job;
    }

private:
    Hook m_hook;
    int m_pages = 0;
};

// What stops a print of several copies part-way after its first copy.
enum class PartWay { queueRejects, serverDies };

// Puts a spooler on the platform that makes the queue refuse jobs, or the
// server die, once the first copy of a print went out.
inline void stopAfterFirstCopy(WindowsHardwarePlatform& platform, PrivateCups& cups,
                               const QString& queue, PartWay how) {
    platform.setSpooler(std::make_unique<HookedSpooler>(
        platform.printIo(), [&cups, queue, how](int pages, const SpooledJob&) {
            if (pages != 1) return;
            if (how == PartWay::queueRejects) {
                if (!cups.reject(queue))
                    qWarning("cannot reject: %s", qPrintable(cups.errorText()));
            } else {
                cups.crash();
            }
        }));
}

// The job ids the log names for the copies of the driver's prints, in order.
inline QList<int> loggedCopyJobs(const QString& tag) {
    QList<int> ids;
    static const QRegularExpression copy(
        QStringLiteral("🧾 已投递第 \\d+/\\d+ 份, 打印任务号: (\\d+)"));
    for (const QString& line : logLines()) {
        if (!line.contains(tag)) continue;
        const QRegularExpressionMatch m = copy.match(line);
        if (m.hasMatch()) ids << m.captured(1).toInt();
    }
    return ids;
}

// A booth's printing over a private CUPS server with the standard queues:
// the status library stand-ins, the hardware service of one run of the
// booth, its print entry (installed as the booth's), and a cloud print queue
// of its own that never pulls by itself (paused; tests run its cycles).
// restart() gives the next run: new drivers, entry and queue, the same
// preferences and server.
struct CupsPrinting {
    // extraConfig goes into the server's cupsd.conf.
    explicit CupsPrinting(QByteArray extraConfig = {}) : cups(std::move(extraConfig)) {
        started = cups.start() && cups.addStandardQueues();
        if (!started) qWarning("private CUPS: %s", qPrintable(cups.errorText()));
        restart();
    }
    ~CupsPrinting() {
        provider.reset();
        PrinterService::setInstance(nullptr);
    }

    void restart() {
        provider.reset();
        PrinterService::setInstance(nullptr);
        entry.reset();
        if (queue) queue->stop();
        queue = std::make_unique<PrintTaskService>();
        queue->pausePolling();
        hardware = hardwareWith(vendorLibraryDir("full"));
        entry = std::make_unique<DispatchingPrinterService>(*hardware, hardware->dispatcher());
        PrinterService::setInstance(entry.get());
    }
    // The state holder of this run, its start-up load done.
    HardwareProvider& startProvider(FakeClock& clock) {
        provider = std::make_unique<HardwareProvider>(
            HardwareProvider::Dependencies{hardware.get(), queue.get()});
        if (!waitForCups(clock, [&] { return provider->hasFinishedStartup(); }))
            qWarning("the start-up load did not end");
        return *provider;
    }
    // One print through the entry, as the print screen sends it.
    PrintAnswer print(FakeClock& clock, const QString& path, std::optional<QString> brand) {
        std::optional<PrintAnswer> answer =
            runWithCups(clock, entry->printImageAuto(path, std::move(brand), 1, std::nullopt));
        return answer.value_or(PrintAnswer{});
    }
    // How many jobs each queue holds, the queues without any left out.
    QMap<QString, int> jobCounts() const {
        QMap<QString, int> counts;
        for (const PrivateCups::Job& job : cups.jobs()) ++counts[job.queue];
        return counts;
    }

    PrivateCups cups;
    VendorStat vendor;
    bool started = false;
    std::unique_ptr<HardwareService> hardware;
    std::unique_ptr<DispatchingPrinterService> entry;
    std::unique_ptr<PrintTaskService> queue;
    std::unique_ptr<HardwareProvider> provider;
};

// pdfinfo's page sizes ("432 x 288") of a PDF, one per page.
inline QStringList pdfPageSizes(const QString& path) {
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                           QStringLiteral("-l"), QStringLiteral("999"), path});
    info.waitForFinished(20000);
    QStringList sizes;
    static const QRegularExpression page(
        QStringLiteral("^Page\\s+\\d+ size:\\s+([\\d.]+) x ([\\d.]+) pts"));
    for (const QString& line :
         QString::fromUtf8(info.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = page.match(line);
        if (m.hasMatch()) sizes << m.captured(1) + QStringLiteral(" x ") + m.captured(2);
    }
    return sizes;
}

// Renders a PDF's first page with pdftoppm next to it (as <base>-1.png).
inline QString renderFirstPage(const QString& pdf, int dpi = 50) {
    const QString base = pdf.left(pdf.lastIndexOf(QLatin1Char('.')));
    QFile::remove(base + QStringLiteral("-1.png"));
    QProcess render;
    render.start(
        QStringLiteral("pdftoppm"),
        {QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"),
         QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), pdf, base});
    render.waitForFinished(30000);
    for (const QString& candidate :
         {base + QStringLiteral("-1.png"), base + QStringLiteral("-01.png")}) {
        if (QFile::exists(candidate)) return candidate;
    }
    return {};
}

// Copies a file into <build>/print-output/ under that name.
inline QString keepOutput(const QString& source, const QString& name) {
    const QString dir = QStringLiteral(LUMORA_BINARY_DIR "/print-output");
    QDir().mkpath(dir);
    const QString target = dir + QLatin1Char('/') + name;
    QFile::remove(target);
    QFile::copy(source, target);
    return target;
}

}  // namespace PrintingFixture

// Skips the test function when a private CUPS server cannot run here.
#define PRIVATE_CUPS_OR_SKIP()                                                               \
    do {                                                                                     \
        const QString reason = PrivateCups::unavailableReason();                             \
        if (!reason.isEmpty()) QSKIP(qPrintable(QStringLiteral("private CUPS: ") + reason)); \
    } while (false)
