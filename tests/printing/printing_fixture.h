#pragma once

#include <exception>
#include <memory>
#include <optional>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcorotask.h>

#include <sys/syscall.h>
#include <unistd.h>

#include "app/log_service.h"
#include "printing/hardware_service.h"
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

// Runs a task to its end on the event loop, the fake clock firing the
// timers it waits for; an error the task throws is thrown here. Nothing
// when it did not end in time.
template <typename T>
std::optional<T> run(FakeClock& clock, QCoro::Task<T> task, int realTimeoutMs = 60000) {
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
    };
    auto outcome = std::make_shared<Outcome>();
    auto drive = [](QCoro::Task<T> t, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
        try {
            out->value = co_await t;
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    };
    auto driver = drive(std::move(task), outcome);
    clock.runUntil([&] { return outcome->done; }, realTimeoutMs);
    if (outcome->error) std::rethrow_exception(outcome->error);
    return outcome->value;
}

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
