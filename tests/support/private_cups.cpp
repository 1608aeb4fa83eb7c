#include "support/private_cups.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cups/cups.h>
#include <unistd.h>

namespace {

const QString kCupsd = QStringLiteral("/usr/sbin/cupsd");
const QString kPdfPpd = QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd");
const QString kPdfBackend = QStringLiteral("/usr/lib/cups/backend/cups-pdf");

// A one-page PDF for jobs the tests queue themselves.
QByteArray tinyPdf() {
    return QByteArrayLiteral(
        "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
        "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
        "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 288 432]>>endobj\n"
        "trailer<</Root 1 0 R>>\n%%EOF\n");
}

}  // namespace

const QStringList& PrivateCups::rawQueueNames() {
    static const QStringList names = {QStringLiteral("DNP_DS-RX1HS"), QStringLiteral("DNP_DS820"),
                                      QStringLiteral("Citizen_CZ-01"),
                                      QStringLiteral("Citizen_CY-02")};
    return names;
}

const QStringList& PrivateCups::pdfQueueNames() {
    static const QStringList names = {QStringLiteral("EPSON_L8050_Series"),
                                      QStringLiteral("Canon_SELPHY_CP1500")};
    return names;
}

QString PrivateCups::defaultQueueName() { return QStringLiteral("EPSON_L8050_Series"); }

PrivateCups::PrivateCups(QByteArray extraConfig, QString outputDirectory)
    : m_extraConfig(std::move(extraConfig)),
      m_outputDirectory(std::move(outputDirectory)),
      m_dir(QDir::tempPath() + QStringLiteral("/lumora-cups-XXXXXX")) {}

PrivateCups::~PrivateCups() {
    stop();
    for (const QString& path : std::as_const(m_pdfConfigFiles)) QFile::remove(path);
}

QString PrivateCups::unavailableReason() {
    if (geteuid() != 0) {
        return QStringLiteral(
            "needs root: cupsd runs its filters as another user and cups-pdf reads its "
            "instance files from /etc/cups only");
    }
    if (!QFileInfo(kCupsd).isExecutable())
        return QStringLiteral("cupsd is not installed (cups-daemon)");
    if (!QFileInfo(kPdfBackend).exists() || !QFileInfo(kPdfPpd).exists()) {
        return QStringLiteral("cups-pdf is not installed (printer-driver-cups-pdf)");
    }
    if (!QFileInfo(QStringLiteral("/etc/cups")).isDir())
        return QStringLiteral("/etc/cups does not exist");
    return {};
}

QString PrivateCups::socketPath() const { return m_dir.path() + QStringLiteral("/cups.sock"); }

QString PrivateCups::outputDirectory() const {
    return m_outputDirectory.isEmpty() ? m_dir.path() + QStringLiteral("/out") : m_outputDirectory;
}

bool PrivateCups::writeFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(contents) != contents.size()) {
        m_error = QStringLiteral("cannot write ") + path;
        return false;
    }
    return true;
}

bool PrivateCups::start() {
    m_error = unavailableReason();
    if (!m_error.isEmpty()) return false;
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString dir = m_dir.path();
    // cupsd's filters run as the lp user: the folder must be reachable.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                   QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                   QFileDevice::ExeOther);
    for (const char* sub : {"spool", "spool/tmp", "cache", "state", "log", "ppd", "out"}) {
        QDir().mkpath(dir + QLatin1Char('/') + QLatin1String(sub));
    }
    // The raw queues' file: devices are written by the lp user; a folder
    // given by the caller keeps its own permissions (cups-pdf writes as root).
    if (m_outputDirectory.isEmpty()) {
        QFile::setPermissions(outputDirectory(), QFileDevice::Permissions(0x7777));
    } else if (!QDir().mkpath(m_outputDirectory)) {
        m_error = QStringLiteral("cannot make ") + m_outputDirectory;
        return false;
    }

    const QByteArray cupsd =
        "Listen " + socketPath().toUtf8() +
        "\n"
        "LogLevel info\n"
        "PreserveJobFiles Yes\n"
        "PreserveJobHistory Yes\n"
        "Browsing No\n"
        "WebInterface No\n"
        "DefaultAuthType None\n"
        "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
        "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
        "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n"
        // No such user: a resume is forbidden, and no password is asked for.
        "<Policy refuse-resume>\n  <Limit Resume-Printer>\n    AuthType Default\n"
        "    Require user lumora-nobody\n  </Limit>\n"
        "  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n" +
        m_extraConfig + "\n";
    const QByteArray d = dir.toUtf8();
    const QByteArray files =
        "FileDevice Yes\n"
        "ServerRoot " +
        d +
        "\n"
        "RequestRoot " +
        d +
        "/spool\n"
        "TempDir " +
        d +
        "/spool/tmp\n"
        "CacheDir " +
        d +
        "/cache\n"
        "StateDir " +
        d +
        "/state\n"
        "AccessLog " +
        d +
        "/log/access_log\n"
        "ErrorLog " +
        d +
        "/log/error_log\n"
        "PageLog " +
        d +
        "/log/page_log\n"
        "SystemGroup root\n";
    if (!writeFile(dir + QStringLiteral("/cupsd.conf"), cupsd) ||
        !writeFile(dir + QStringLiteral("/cups-files.conf"), files)) {
        return false;
    }

    m_oldServer = qgetenv("CUPS_SERVER");
    qputenv("CUPS_SERVER", socketPath().toUtf8());
    // A default chosen by the environment would hide the server's default.
    qunsetenv("LPDEST");
    qunsetenv("PRINTER");
    m_serverSet = true;

    m_cupsd.setProcessChannelMode(QProcess::MergedChannels);
    m_cupsd.start(kCupsd,
                  {QStringLiteral("-f"), QStringLiteral("-c"), dir + QStringLiteral("/cupsd.conf"),
                   QStringLiteral("-s"), dir + QStringLiteral("/cups-files.conf")});
    if (!m_cupsd.waitForStarted(5000)) {
        m_error = QStringLiteral("cupsd did not start: ") + m_cupsd.errorString();
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        if (m_cupsd.state() != QProcess::Running) {
            m_error = QStringLiteral("cupsd stopped: ") +
                      QString::fromLocal8Bit(m_cupsd.readAll()) + errorLog();
            return false;
        }
        if (QFileInfo::exists(socketPath())) {
            cupsSetServer(nullptr);
            http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                                        HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr);
            if (http) {
                httpClose(http);
                return true;
            }
        }
        QThread::msleep(20);
    }
    m_error = QStringLiteral("cupsd did not answer on ") + socketPath();
    return false;
}

bool PrivateCups::isRunning() const { return m_cupsd.state() == QProcess::Running; }

void PrivateCups::stop() {
    if (m_cupsd.state() != QProcess::NotRunning) {
        m_cupsd.terminate();
        if (!m_cupsd.waitForFinished(5000)) {
            m_cupsd.kill();
            m_cupsd.waitForFinished(2000);
        }
    }
    if (m_serverSet) {
        if (m_oldServer.isNull()) {
            qunsetenv("CUPS_SERVER");
        } else {
            qputenv("CUPS_SERVER", m_oldServer);
        }
        cupsSetServer(nullptr);
        m_serverSet = false;
    }
}

bool PrivateCups::run(const QString& program, const QStringList& arguments, QString* output) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(20000)) {
        m_error = program + QStringLiteral(" did not finish");
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    const QString text = QString::fromLocal8Bit(process.readAll());
    if (output) *output = text;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) +
                  QStringLiteral(": ") + text;
        return false;
    }
    return true;
}

bool PrivateCups::addRawQueue(const QString& name) {
    const QString device = outputDirectory() + QLatin1Char('/') + name + QStringLiteral(".raw");
    QFile file(device);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    file.close();
    QFile::setPermissions(device, QFileDevice::Permissions(0x6666));
    return run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), name, QStringLiteral("-E"),
                                           QStringLiteral("-v"), QStringLiteral("file:") + device});
}

bool PrivateCups::addPdfQueue(const QString& name) {
    const QString instance = QStringLiteral("lumora%1x%2").arg(getpid()).arg(++m_instanceCounter);
    const QString config =
        QStringLiteral("/etc/cups/cups-pdf-") + instance + QStringLiteral(".conf");
    const QByteArray out = outputDirectory().toUtf8();
    if (!writeFile(config, "Out " + out + "\nAnonDirName " + out + "\n")) return false;
    m_pdfConfigFiles.append(config);
    return run(QStringLiteral("lpadmin"),
               {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                QStringLiteral("cups-pdf:/") + instance, QStringLiteral("-P"), kPdfPpd});
}

bool PrivateCups::addStandardQueues() {
    for (const QString& name : rawQueueNames()) {
        if (!addRawQueue(name)) return false;
    }
    for (const QString& name : pdfQueueNames()) {
        if (!addPdfQueue(name)) return false;
    }
    return setDefault(defaultQueueName());
}

bool PrivateCups::removeQueue(const QString& name) {
    return run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), name});
}

bool PrivateCups::setDefault(const QString& name) {
    return run(QStringLiteral("lpadmin"), {QStringLiteral("-d"), name});
}

bool PrivateCups::setQueueOption(const QString& name, const QString& option) {
    return run(QStringLiteral("lpadmin"),
               {QStringLiteral("-p"), name, QStringLiteral("-o"), option});
}

bool PrivateCups::disable(const QString& name, const QString& reason) {
    QStringList arguments;
    if (!reason.isEmpty()) arguments << QStringLiteral("-r") << reason;
    return run(QStringLiteral("cupsdisable"), arguments << name);
}

bool PrivateCups::refuseResume(const QString& name) {
    return setQueueOption(name, QStringLiteral("printer-op-policy=refuse-resume"));
}

bool PrivateCups::enable(const QString& name) { return run(QStringLiteral("cupsenable"), {name}); }

bool PrivateCups::reject(const QString& name) { return run(QStringLiteral("cupsreject"), {name}); }

bool PrivateCups::accept(const QString& name) { return run(QStringLiteral("cupsaccept"), {name}); }

bool PrivateCups::setStateReasons(const QString& name, const QStringList& reasons) {
    cupsSetServer(nullptr);
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER,
                                1, 5000, nullptr);
    if (!http) {
        m_error = QStringLiteral("no connection to cupsd");
        return false;
    }
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", name.toUtf8().constData());
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    QList<QByteArray> values;
    for (const QString& reason : reasons) values.append(reason.toUtf8());
    std::vector<const char*> pointers;
    for (const QByteArray& value : values) pointers.push_back(value.constData());
    ippAddStrings(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons",
                  int(pointers.size()), nullptr, pointers.data());
    ippDelete(cupsDoRequest(http, request, "/admin/"));
    const bool ok = cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
    if (!ok) m_error = QString::fromUtf8(cupsLastErrorString());
    httpClose(http);
    return ok;
}

bool PrivateCups::resetStandardQueues() {
    cancelAllJobs();
    QString listing;
    run(QStringLiteral("lpstat"), {QStringLiteral("-p")}, &listing);
    for (const QString& name : rawQueueNames() + pdfQueueNames()) {
        if (!listing.contains(QStringLiteral("printer ") + name + QLatin1Char(' '))) {
            const bool added =
                rawQueueNames().contains(name) ? addRawQueue(name) : addPdfQueue(name);
            if (!added) return false;
        }
        if (!setQueueOption(name, QStringLiteral("printer-op-policy=default")) || !enable(name) ||
            !accept(name) || !setStateReasons(name, {QStringLiteral("none")}))
            return false;
    }
    return setDefault(defaultQueueName());
}

int PrivateCups::submitHeldJob(const QString& queue, const QString& title) {
    return submit(queue, title, true);
}

int PrivateCups::submitJob(const QString& queue, const QString& title) {
    return submit(queue, title, false);
}

int PrivateCups::submit(const QString& queue, const QString& title, bool held) {
    const QString path = m_dir.path() + QStringLiteral("/job-%1.pdf").arg(++m_instanceCounter);
    if (!writeFile(path, tinyPdf())) return 0;
    QStringList arguments{QStringLiteral("-d"), queue, QStringLiteral("-t"), title};
    if (held) arguments << QStringLiteral("-H") << QStringLiteral("hold");
    QString output;
    if (!run(QStringLiteral("lp"), arguments << path, &output)) return 0;
    // "request id is <queue>-<id> (1 file(s))"
    const int dash = output.indexOf(queue + QLatin1Char('-'));
    if (dash < 0) return 0;
    return output.mid(dash + queue.size() + 1).section(QLatin1Char(' '), 0, 0).toInt();
}

QList<PrivateCups::Job> PrivateCups::jobs(const QString& queue) const {
    QList<Job> found;
    cupsSetServer(nullptr);
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER,
                                1, 5000, nullptr);
    if (!http) return found;
    cups_job_t* list = nullptr;
    const QByteArray name = queue.toUtf8();
    const int count = cupsGetJobs2(http, &list, queue.isEmpty() ? nullptr : name.constData(), 0,
                                   CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < count; ++i) {
        found.append({list[i].id, QString::fromUtf8(list[i].dest), QString::fromUtf8(list[i].title),
                      int(list[i].state)});
    }
    cupsFreeJobs(count, list);
    httpClose(http);
    std::sort(found.begin(), found.end(), [](const Job& a, const Job& b) { return a.id < b.id; });
    return found;
}

bool PrivateCups::cancelAllJobs() {
    return run(QStringLiteral("cancel"), {QStringLiteral("-a"), QStringLiteral("-x")});
}

bool PrivateCups::waitUntilIdle(const QString& queue, int timeoutMs) const {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        bool active = false;
        for (const Job& job : jobs(queue)) active = active || job.state < IPP_JSTATE_STOPPED;
        if (!active) return true;
        QThread::msleep(50);
    }
    return false;
}

QString PrivateCups::jobAttribute(int jobId, const char* attribute) const {
    cupsSetServer(nullptr);
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER,
                                1, 5000, nullptr);
    if (!http) return {};
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/jobs/%d", jobId);
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ipp_t* response = cupsDoRequest(http, request, "/");
    QString value;
    if (ipp_attribute_t* attr = ippFindAttribute(response, attribute, IPP_TAG_ZERO)) {
        char text[1024];
        ippAttributeString(attr, text, sizeof text);
        value = QString::fromUtf8(text);
    }
    ippDelete(response);
    httpClose(http);
    return value;
}

QString PrivateCups::receivedDocument(int jobId) const {
    return m_dir.path() + QStringLiteral("/spool/d%1-001").arg(jobId, 5, 10, QLatin1Char('0'));
}

QString PrivateCups::pdfOutput(int jobId, int timeoutMs) const {
    QElapsedTimer waited;
    waited.start();
    const QString pattern = QStringLiteral("*job_%1.pdf").arg(jobId);
    while (waited.elapsed() < timeoutMs) {
        const QStringList found = QDir(outputDirectory()).entryList({pattern}, QDir::Files);
        if (!found.isEmpty()) {
            const QString path = outputDirectory() + QLatin1Char('/') + found.first();
            // cups-pdf writes the file in place; it is done when the job is.
            bool done = false;
            for (const Job& job : jobs())
                done = done || (job.id == jobId && job.state >= IPP_JSTATE_CANCELED);
            if (done) return path;
        }
        QThread::msleep(100);
    }
    return {};
}

QString PrivateCups::errorLog() const {
    QFile file(m_dir.path() + QStringLiteral("/log/error_log"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll().right(4000));
}
