/*
 * Runs a cupsd of its own in a temporary folder, so that tests can print without touching the
 * machine's queues. start() checks the preconditions, sweeps what ended tests left, writes the
 * configuration, starts a watchdog, points CUPS_SERVER at the server's socket and waits for a
 * connection. The queue and job methods then reach the server through the CUPS command line tools
 * (run()) or through libcups; both find it by CUPS_SERVER, so start() has to succeed first.
 * Cleaning up has three layers: the destructor, the watchdog when the process dies, and
 * sweepStale() in a later run.
 */
#include "support/private_cups.h"

#include <mutex>
#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMultiMap>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Compared as text with a process's first argument and with the target of its /proc exe link, so
// it has to be the real path of the program and not a symbolic link to it.
const QString kCupsd = QStringLiteral("/usr/sbin/cupsd");
const QString kPdfPpd = QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd");
const QString kPdfBackend = QStringLiteral("/usr/lib/cups/backend/cups-pdf");
const QString kConfigDir = QStringLiteral("/etc/cups");
// The constructor's folder template and the patterns in the watchdog script spell this prefix out
// again. They have to change together, or the sweep and the watchdog no longer recognise the
// folders.
const QString kFolderPrefix = QStringLiteral("lumora-cups-");
// The files of a server's folder that tell whose it is and what to clean.
const QString kOwnerFile = QStringLiteral("owner");
// The watchdog script reads this file and the next one by their literal names.
const QString kPidFile = QStringLiteral("cupsd.pid");
const QString kConfigListFile = QStringLiteral("pdf-configs");
// The first line of an instance file of ours, followed by the server's folder.
const QByteArray kInstanceMark = "# lumora private cups ";

// The watchdog: waits for the end of its pipe (fd 3), then stops the
// server of the folder ($1) if it still runs there and removes the
// instance files listed in the folder, and the folder.
const char* const kWatchdogScript = R"(dir=$1
case $dir in /*/lumora-cups-?*) ;; *) exit 1 ;; esac
cat <&3 >/dev/null
exec 3<&-
serves() { tr '\0' '\n' <"/proc/$1/cmdline" 2>/dev/null | grep -qxF -- "$dir/cupsd.conf"; }
pid=$(cat "$dir/cupsd.pid" 2>/dev/null)
case $pid in ''|*[!0-9]*) pid= ;; esac
if [ -n "$pid" ] && serves "$pid"; then
  kill -CONT "$pid" 2>/dev/null
  kill -TERM "$pid" 2>/dev/null
  i=0
  while [ $i -lt 50 ] && serves "$pid"; do sleep 0.1; i=$((i + 1)); done
  serves "$pid" && kill -KILL "$pid" 2>/dev/null
fi
if [ -f "$dir/pdf-configs" ]; then
  while IFS= read -r f; do
    case $f in /etc/cups/cups-pdf-lumora*.conf) rm -f -- "$f" ;; esac
  done <"$dir/pdf-configs"
fi
rm -rf -- "$dir"
)";

// The folder of CUPS's own programs; the server's folder of programs links
// to it, with the tests' backend beside the real ones.
const QString kCupsPrograms = QStringLiteral("/usr/lib/cups");
// Also the scheme of the device URIs: the script strips "lumora-test:/" from DEVICE_URI to find
// its mode.
const QString kTestBackend = QStringLiteral("lumora-test");

// The tests' backend. Its device URI (lumora-test:/<mode>/<queue>, one
// address for each queue, as printers have) names what it does with a job:
// print (keeps the document in the output folder as
// <queue>-job_<id>.out), fail (exit 1, CUPS applies the queue's error
// policy), stop (exit 4, CUPS stops the queue and keeps the job), slowfail
// (fails two seconds into the job), hang (never ends by itself: it
// waits until the job is cancelled, or its server is gone) and gated (prints
// as print does once the queue's gate is open; while it is closed the job
// stays at the printer). Every failure says testBackendError() as CUPS's
// message.
const char* const kTestBackendScript = R"(#!/bin/sh
if [ $# -eq 0 ]; then
  echo 'direct lumora-test "Unknown" "Lumora test backend"'
  exit 0
fi
server=$PPID
out=$(dirname "$0")/../../out
fail() {
  echo "ERROR: Lumora test backend refused the job" >&2
  exit "$1"
}
print() {
  if [ -n "$6" ]; then cat -- "$6"; else cat; fi >"$out/$PRINTER-job_$1.out" || exit 1
  exit 0
}
mode=${DEVICE_URI#lumora-test:/}
case ${mode%%/*} in
  print) print "$@" ;;
  gated)
    while [ -e "$out/$PRINTER.gate" ]; do
      [ -d "/proc/$server" ] || exit 1
      sleep 0.2
    done
    print "$@" ;;
  fail) fail 1 ;;
  stop) fail 4 ;;
  slowfail) sleep 2; fail 1 ;;
  hang)
    echo "INFO: Lumora test backend is waiting" >&2
    while [ -d "/proc/$server" ]; do sleep 0.2; done
    exit 1 ;;
esac
echo "ERROR: unknown mode $DEVICE_URI" >&2
exit 1
)";

// A one-page PDF for jobs the tests queue themselves.
QByteArray tinyPdf() {
    // The page is 288 x 432 points, which at 72 points to the inch is 4 x 6 inches.
    return QByteArrayLiteral(
        "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
        "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
        "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 288 432]>>endobj\n"
        "trailer<</Root 1 0 R>>\n%%EOF\n");
}

// A process's start time (field 22 of /proc/<pid>/stat): with the pid it
// names one process, whatever pid numbers are used again later. Empty when
// there is no such process, or only its zombie.
QByteArray processStartTime(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly)) return {};
    // The whole line is taken in one read, since files in /proc do not tell their size beforehand.
    const QByteArray stat = file.read(4096);
    // The command name in parentheses may hold blanks and parentheses.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return {};
    // Skips the closing parenthesis and the blank after it, so that the split starts at the state.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // fields[0] is field 3 (the state).
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return {};
    // Field 22 sits at index 22 - 3 = 19, which is why at least 20 fields are asked for above.
    return fields[19];
}

// Reads field 4 of the same stat line, index 4 - 3 = 1. The answer is -1 when the process is gone
// or the line cannot be parsed, which sweepStale() does not confuse with 1, the parent of an
// orphan.
qint64 parentPid(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray stat = file.read(4096);
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return -1;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : -1;
}

// Gives the command line as separate arguments. The list is empty for a process that is gone and
// for one without a command line, such as a kernel thread or a zombie.
QStringList processArguments(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList arguments;
    for (const QByteArray& argument : file.read(64 * 1024).split('\0'))
        arguments << QString::fromLocal8Bit(argument);
    // The kernel ends the last argument with a zero byte too, so the split leaves one empty piece
    // at the end.
    if (!arguments.isEmpty() && arguments.last().isEmpty()) arguments.removeLast();
    return arguments;
}

// Builds "<pid> <start time>", the line ownerOf() takes apart again. The start time is what tells
// this process from a later one that gets the same pid.
QByteArray ownIdentity() {
    return QByteArray::number(qint64(getpid())) + ' ' + processStartTime(getpid());
}

// The sweep treats unknown apart from gone: without an owner recorded it needs other evidence
// before it touches anything.
enum class Owner { alive, gone, unknown };

// Whose a server folder is: the test recorded in its owner file, alive or
// gone; unknown without one (a folder of a run before owner files).
Owner ownerOf(const QString& folder) {
    QFile file(folder + QLatin1Char('/') + kOwnerFile);
    if (!file.open(QIODevice::ReadOnly)) return Owner::unknown;
    const QList<QByteArray> parts = file.read(200).trimmed().split(' ');
    // An empty or half-written owner file counts as unknown, not as gone, so a folder is not
    // removed on its account.
    if (parts.size() != 2) return Owner::unknown;
    const QByteArray start = processStartTime(parts[0].toLongLong());
    // With "1234 5678" in the file, the owner is alive only while process 1234 has the start time
    // 5678. If pid 1234 now belongs to a process started at 9000, the owner is gone.
    return !start.isEmpty() && start == parts[1] ? Owner::alive : Owner::gone;
}

// The processes that run a private server of ours, by folder.
QMultiMap<QString, qint64> privateServers(const QString& tempPath) {
    // A multimap, because more than one process can carry the same configuration path in its
    // command line.
    QMultiMap<QString, qint64> servers;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : pids) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        // /proc also holds folders that are not processes, and the calling test is no server.
        if (!numeric || pid == getpid()) continue;
        const QString folder = PrivateCups::serverFolderOf(processArguments(pid), tempPath);
        if (folder.isEmpty()) continue;
        // The program is cupsd itself, not one that names it.
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() != kCupsd) continue;
        servers.insert(folder, pid);
    }
    return servers;
}

// Reads the command line afresh, so it also turns false when the pid has ended, is a zombie, or
// has gone to another program in the meantime.
bool serves(qint64 pid, const QString& folder) {
    return processArguments(pid).contains(folder + QStringLiteral("/cupsd.conf"));
}

// SIGCONT goes first because a server stopped by freeze() would not act on SIGTERM until it is
// continued. The server then gets five seconds to end. The poll goes by serves() and not by
// waitpid(), as the process is usually no child of this one.
void endServer(qint64 pid, const QString& folder) {
    ::kill(pid_t(pid), SIGCONT);
    ::kill(pid_t(pid), SIGTERM);
    QElapsedTimer waited;
    waited.start();
    while (serves(pid, folder) && waited.elapsed() < 5000) QThread::msleep(20);
    // Asked once more right before the kill, so that the signal does not hit another process that
    // took over the pid.
    if (serves(pid, folder)) ::kill(pid_t(pid), SIGKILL);
}

// The server folder an instance file of ours belongs to (in tempPath).
// Ours are marked, or (written before the mark) hold only the two lines a
// test writes, pointing into a server folder's out/.
struct Instance {
    QString folder;  // empty: not ours
    // True when the first line carries kInstanceMark; false when the file was recognised by its
    // two settings alone. sweepStale() asks for different proof in the two cases.
    bool marked = false;
};

// Recognises an instance file by its contents, not by its name. An unreadable file, one above 4096
// bytes or one with a line it does not expect gives an empty folder, which the sweep takes as
// "leave it alone".
Instance instanceOf(const QString& path, const QString& tempPath) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 4096) return {};
    // split() gives at least one element even for an empty file, so first() below has something to
    // read; the empty line then fails the test for the two settings.
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    Instance instance;
    if (lines.first().startsWith(kInstanceMark)) {
        instance.folder = QString::fromLocal8Bit(lines.first().mid(kInstanceMark.size())).trimmed();
        instance.marked = true;
    } else {
        for (const QByteArray& line : lines) {
            if (!line.startsWith("Out ") && !line.startsWith("AnonDirName ")) return {};
        }
        // Takes what follows the first blank: "Out /tmp/lumora-cups-AbC123/out" gives
        // "/tmp/lumora-cups-AbC123/out". Dropping the four characters of "/out" below leaves the
        // server's folder.
        const QString out =
            QString::fromLocal8Bit(lines.first().mid(lines.first().indexOf(' ') + 1));
        if (!out.endsWith(QStringLiteral("/out"))) return {};
        instance.folder = out.chopped(4);
    }
    // The folder comes from a file's text, so it has to be in its simplest form, lie directly in
    // tempPath and carry the prefix. A path such as "/tmp/lumora-cups-a/../b" is turned down here.
    const QFileInfo info(instance.folder);
    if (QDir::cleanPath(instance.folder) != instance.folder || info.path() != tempPath ||
        !info.fileName().startsWith(kFolderPrefix))
        return {};
    return instance;
}

}  // namespace

// Works on the arguments alone, without looking at the disk. With tempPath "/tmp", the arguments
// "/usr/sbin/cupsd -f -c /tmp/lumora-cups-AbC123/cupsd.conf" give "/tmp/lumora-cups-AbC123", while
// the system's own server with "/etc/cups/cupsd.conf" gives an empty string.
QString PrivateCups::serverFolderOf(const QStringList& arguments, const QString& tempPath) {
    if (arguments.isEmpty() || arguments.first() != kCupsd) return {};
    const qsizetype at = arguments.indexOf(QStringLiteral("-c"));
    // A "-c" at the very end has no path after it.
    if (at < 0 || at + 1 >= arguments.size()) return {};
    const QString config = arguments.at(at + 1);
    const QFileInfo info(config);
    // Exactly <tempPath>/lumora-cups-*/cupsd.conf, written as the class writes it.
    if (info.fileName() != QStringLiteral("cupsd.conf") || QDir::cleanPath(config) != config)
        return {};
    // The bare prefix without a suffix is not a folder this class makes, so it is turned down as
    // well.
    const QFileInfo folder(info.path());
    if (folder.path() != tempPath || !folder.fileName().startsWith(kFolderPrefix) ||
        folder.fileName().size() == kFolderPrefix.size())
        return {};
    return info.path();
}

// Works in three passes: servers, then instance files, then folders. Folders come last because the
// earlier passes read the owner files inside them, and because a server should have ended before
// its folder is taken away. The result lists what was really stopped or removed.
PrivateCups::Sweep PrivateCups::sweepStale(const QString& tempPath, const QString& configDir) {
    Sweep sweep;
    // The folders are compared with this path as text, so a trailing slash as in "/tmp/" would
    // keep every one of them from matching.
    const QString temp = QDir::cleanPath(tempPath);
    QSet<QString> staleFolders;
    // Taken once for all three passes. The folder pass therefore asks serves() again, as a process
    // in this list may have ended since.
    const QMultiMap<QString, qint64> servers = privateServers(temp);
    for (auto it = servers.cbegin(); it != servers.cend(); ++it) {
        const Owner owner = ownerOf(it.key());
        // A server of a run before owner files is stale once its test is
        // gone: it was that test's child, and is an orphan now.
        const bool stale =
            owner == Owner::gone || (owner == Owner::unknown && parentPid(it.value()) == 1);
        if (!stale) continue;
        qInfo("private CUPS: stopping the server %lld of an ended test (%s)", qlonglong(it.value()),
              qPrintable(it.key()));
        endServer(it.value(), it.key());
        sweep.stoppedServers << it.value();
        // Remembered for the unmarked instance files below, since the list of servers still names
        // the ones just stopped.
        staleFolders.insert(it.key());
    }
    const QStringList instances =
        QDir(configDir).entryList({QStringLiteral("cups-pdf-lumora*.conf")}, QDir::Files);
    // Matches names such as "cups-pdf-lumora1234x2.conf" and captures 1234, the pid of the test
    // that wrote the file.
    static const QRegularExpression legacyName(
        QStringLiteral("^cups-pdf-lumora(\\d+)x\\d+\\.conf$"));
    for (const QString& name : instances) {
        const QString path = configDir + QLatin1Char('/') + name;
        const Instance instance = instanceOf(path, temp);
        // The name fits the pattern but the contents do not show one of our server folders, so the
        // file stays.
        if (instance.folder.isEmpty()) continue;
        const Owner owner = ownerOf(instance.folder);
        bool stale = owner == Owner::gone;
        if (owner == Owner::unknown && instance.marked) {
            // A marked file outlives its folder only when its test died
            // before the watchdog removed the file.
            stale = !QFileInfo::exists(instance.folder);
        } else if (owner == Owner::unknown) {
            // Unmarked ones name their test's pid; with it gone and no
            // server left in the folder, nothing uses the file.
            const QRegularExpressionMatch legacy = legacyName.match(name);
            // Goes by the pid alone, as these files hold no start time. If another process has the
            // number now, the file is kept, which errs on the side of leaving it.
            const bool testGone =
                legacy.hasMatch() && processStartTime(legacy.captured(1).toLongLong()).isEmpty();
            const bool serverGone =
                staleFolders.contains(instance.folder) || !servers.contains(instance.folder);
            stale = testGone && serverGone;
        }
        // A file that cannot be removed is not reported, and a later sweep meets it again.
        if (!stale || !QFile::remove(path)) continue;
        qInfo("private CUPS: removed the instance file %s of an ended test", qPrintable(path));
        sweep.removedFiles << path;
    }
    const QStringList folders =
        QDir(temp).entryList({kFolderPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : folders) {
        const QString folder = temp + QLatin1Char('/') + name;
        // Only a folder that says whose it is: one of a run before owner
        // files may belong to a test that is about to start its server.
        if (ownerOf(folder) != Owner::gone) continue;
        // A server that outlived its signals, or whose owner was judged differently earlier, still
        // keeps its folder.
        bool running = false;
        for (const qint64 pid : servers.values(folder)) running = running || serves(pid, folder);
        if (running || !QDir(folder).removeRecursively()) continue;
        sweep.removedFolders << folder;
    }
    return sweep;
}

// Fills the folder with what cupsd reads at its start. start() calls it again after crash() or
// halt(), so each step has to work on a folder that is already filled: existing folders are
// accepted and files are written anew.
bool PrivateCups::writeServerFiles(const QString& folder, const QByteArray& extraConfig) {
    const QDir dir(folder);
    // cupsd's filters run as the lp user: the folder must be reachable.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                      QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                      QFileDevice::ExeOther);
    for (const char* sub :
         {"spool", "spool/tmp", "cache", "state", "log", "ppd", "out", "bin/backend"}) {
        if (!dir.mkpath(QLatin1String(sub))) return false;
    }
    // CUPS's programs, with the tests' backend among the backends. cupsd
    // runs a program only when root owns it and nobody else may write it.
    const QDir programs(kCupsPrograms);
    // On a second start the links are there already and link() merely returns false, which is why
    // its result is not looked at.
    for (const QString& sub : programs.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Backends need a real folder of their own, because the tests' backend is written into it;
        // the real ones are linked into it one by one below.
        if (sub == QLatin1String("backend")) continue;
        QFile::link(programs.filePath(sub), folder + QStringLiteral("/bin/") + sub);
    }
    const QDir backends(kCupsPrograms + QStringLiteral("/backend"));
    for (const QString& name : backends.entryList(QDir::Files | QDir::NoDotAndDotDot))
        QFile::link(backends.filePath(name), folder + QStringLiteral("/bin/backend/") + name);
    QFile backend(folder + QStringLiteral("/bin/backend/") + kTestBackend);
    if (!backend.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        backend.write(kTestBackendScript) != qint64(qstrlen(kTestBackendScript)))
        return false;
    // Closed before cupsd can run it: this writes out the buffered bytes, and Linux refuses to
    // execute a file that is still open for writing.
    backend.close();
    backend.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                           QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                           QFileDevice::ReadOther | QFileDevice::ExeOther);
    // Set explicitly, so that the modes do not depend on the umask the tests run under.
    for (const char* sub : {"bin", "bin/backend"}) {
        QFile::setPermissions(folder + QLatin1Char('/') + QLatin1String(sub),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                  QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                  QFileDevice::ExeOther);
    }
    // Has to be the path socketPath() returns, which start() waits for and puts into CUPS_SERVER.
    const QByteArray socket = folder.toUtf8() + "/cups.sock";
    // Other methods depend on these settings. PreserveJobFiles keeps the documents
    // receivedDocument() points to, PreserveJobHistory lets jobs() and pdfOutput() see finished
    // jobs, and the open locations and default policy let the tools manage queues without a
    // password. refuseResume() puts a queue under the second policy. The caller's extra lines come
    // last.
    const QByteArray cupsd =
        "Listen " + socket +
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
        extraConfig + "\n";
    const QByteArray d = folder.toUtf8();
    // FileDevice allows the file: devices of the raw queues. RequestRoot and ErrorLog are the
    // places receivedDocument() and errorLog() read from, and ServerBin points cupsd at the linked
    // programs and the tests' backend.
    const QByteArray files = "FileDevice Yes\nServerRoot " + d + "\nRequestRoot " + d +
                             "/spool\nTempDir " + d + "/spool/tmp\nCacheDir " + d +
                             "/cache\nStateDir " + d + "/state\nAccessLog " + d +
                             "/log/access_log\nErrorLog " + d + "/log/error_log\nPageLog " + d +
                             "/log/page_log\nServerBin " + d + "/bin\nSystemGroup root\n";
    // The owner file is written last. Until then a sweep by another test finds the folder's owner
    // unknown and leaves the folder alone.
    for (const auto& [name, contents] : {std::pair{QStringLiteral("cupsd.conf"), cupsd},
                                         std::pair{QStringLiteral("cups-files.conf"), files},
                                         std::pair{kOwnerFile, ownIdentity() + '\n'}}) {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(contents) != contents.size())
            return false;
    }
    return true;
}

// addStandardQueues() creates the queues named here, and resetStandardQueues() uses the same list
// to decide how a queue that was removed is made again.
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

// Has to be one of the standard queues, because addStandardQueues() makes it the default once they
// exist.
QString PrivateCups::defaultQueueName() { return QStringLiteral("EPSON_L8050_Series"); }

// Settles the folder's name but starts nothing; whether the folder could be made is checked in
// start(). An empty outputDirectory means the server's own out/ folder.
PrivateCups::PrivateCups(QByteArray extraConfig, QString outputDirectory)
    : m_extraConfig(std::move(extraConfig)),
      m_outputDirectory(std::move(outputDirectory)),
      m_dir(QDir::tempPath() + QStringLiteral("/lumora-cups-XXXXXX")) {}

PrivateCups::~PrivateCups() {
    // The server ends first, so that it does not write into the folder while the folder is being
    // removed.
    stop();
    // The instance files lie in /etc/cups, outside the folder, so removing the folder would leave
    // them behind.
    for (const QString& path : std::as_const(m_pdfConfigFiles)) QFile::remove(path);
    // The folder goes before the watchdog is let go: it would remove the
    // folder at the same time, and each of the two would find the other's
    // work half done.
    m_dir.remove();
    // The watchdog finds nothing left to do and goes.
    if (m_watchdogFd >= 0) ::close(m_watchdogFd);
}

// An empty string means that a private server can run here. Any other text is a reason a test can
// give for being skipped, and start() refuses with the same text.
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

// Where the raw and PDF queues write. The tests' backend does not follow it; testOutput() gives
// the place for that one.
QString PrivateCups::outputDirectory() const {
    return m_outputDirectory.isEmpty() ? m_dir.path() + QStringLiteral("/out") : m_outputDirectory;
}

// A write that takes fewer bytes than given counts as a failure too, and m_error names the path.
bool PrivateCups::writeFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(contents) != contents.size()) {
        m_error = QStringLiteral("cannot write ") + path;
        return false;
    }
    return true;
}

// Returns true once the server has accepted a connection. On false, m_error says which step
// failed. It may be called again after crash() or halt(): the folder, the watchdog and the
// remembered CUPS_SERVER are then kept and only the server is new.
bool PrivateCups::start() {
    m_error = unavailableReason();
    if (!m_error.isEmpty()) return false;
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    static std::once_flag swept;
    // Runs once in a process, however many servers it starts. This object's own folder has no
    // owner file yet at that moment, so the sweep passes over it.
    std::call_once(swept, [] { sweepStale(QDir::tempPath(), kConfigDir); });
    const QString dir = m_dir.path();
    if (!writeServerFiles(dir, m_extraConfig)) {
        m_error = QStringLiteral("cannot write the server's files in ") + dir;
        return false;
    }
    // The raw queues' file: devices and the tests' backend are written by
    // the lp user; a folder given by the caller keeps its own permissions
    // (cups-pdf writes as root).
    QFile::setPermissions(dir + QStringLiteral("/out"), QFileDevice::Permissions(0x7777));
    if (!m_outputDirectory.isEmpty() && !QDir().mkpath(m_outputDirectory)) {
        m_error = QStringLiteral("cannot make ") + m_outputDirectory;
        return false;
    }
    // Started before cupsd, so that there is no moment in which a server runs unwatched. A later
    // start finds the pipe still open and keeps the same watchdog.
    if (m_watchdogFd < 0 && !startWatchdog()) return false;

    // Started again after crash() or halt(): what was there before the
    // first start is what stop() puts back.
    if (!m_serverSet) m_oldServer = qgetenv("CUPS_SERVER");
    // A value that begins with a slash is taken by CUPS as a local socket. The command line tools
    // started by run() inherit the variable.
    qputenv("CUPS_SERVER", socketPath().toUtf8());
    // A default chosen by the environment would hide the server's default.
    qunsetenv("LPDEST");
    qunsetenv("PRINTER");
    // From here on stop() has an environment to put back.
    m_serverSet = true;

    // What cupsd prints before it gives up goes to either stream, and the message below quotes
    // both.
    m_cupsd.setProcessChannelMode(QProcess::MergedChannels);
    // cupsd ends with the thread that starts it, a killed test's too.
    const pid_t parent = getpid();
    // Runs in the child between fork and exec. If the test had already died before prctl() took
    // effect, no signal would come any more; the changed parent pid shows that case.
    m_cupsd.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
    });
    // "-f" keeps cupsd in the foreground, so that it stays the process m_cupsd knows and signals.
    // The "-c" path is what serverFolderOf() and the watchdog later recognise the server by.
    m_cupsd.start(kCupsd,
                  {QStringLiteral("-f"), QStringLiteral("-c"), dir + QStringLiteral("/cupsd.conf"),
                   QStringLiteral("-s"), dir + QStringLiteral("/cups-files.conf")});
    if (!m_cupsd.waitForStarted(5000)) {
        m_error = QStringLiteral("cupsd did not start: ") + m_cupsd.errorString();
        return false;
    }
    // The watchdog reads the pid from here when the test ends. Each start writes the new number
    // over the old one.
    if (!writeFile(dir + QLatin1Char('/') + kPidFile,
                   QByteArray::number(m_cupsd.processId()) + '\n'))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        // Without this test a mistake in the configuration would cost the full ten seconds and
        // lose cupsd's own message.
        if (m_cupsd.state() != QProcess::Running) {
            m_error = QStringLiteral("cupsd stopped: ") +
                      QString::fromLocal8Bit(m_cupsd.readAll()) + errorLog();
            return false;
        }
        // The socket file alone proves little: one may be left from a server that crash() killed.
        // Only an accepted connection ends the wait.
        if (QFileInfo::exists(socketPath())) {
            // Makes libcups drop the server name it remembers and read CUPS_SERVER again. The name
            // is kept for each thread, so the methods below repeat the call before they connect.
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

// Ties a shell to the life of this process through a pipe. The test holds the writing end and
// sends nothing; when the process ends in whatever way, the kernel closes that end, and the
// script's cat sees the end of input and begins to clean up.
bool PrivateCups::startWatchdog() {
    int fds[2];
    // Close-on-exec keeps the writing end out of cupsd and the tools. A copy held by one of them
    // would keep the pipe open after the test's death, and the watchdog would go on waiting.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("no pipe for the watchdog");
        return false;
    }
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // This and the argument list are made before the fork, because memory must not be allocated in
    // the child. The bytes have to live until execv().
    const QByteArray folder = m_dir.path().toLocal8Bit();
    // The outer shell starts the watchdog in the background and ends, so
    // the watchdog is no child of the test: what kills the test's process
    // tree does not reach it.
    const char* const argv[] = {"/bin/sh",          "-c",   "\"$@\" &",      "sh",
                                "/bin/sh",          "-c",   kWatchdogScript, "lumora-cups-watchdog",
                                folder.constData(), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::setsid();
        // Lets go of the test's own streams; otherwise whoever reads the test's output would wait
        // for the watchdog to end as well.
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
        }
        // dup2() of a descriptor onto itself leaves close-on-exec set, so the flag is cleared by
        // hand in that case. A real copy comes without the flag.
        if (fds[0] == 3) {
            ::fcntl(3, F_SETFD, 0);
        } else {
            ::dup2(fds[0], 3);
        }
        ::execv("/bin/sh", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(fds[0]);
    if (devNull >= 0) ::close(devNull);
    if (child < 0) {
        ::close(fds[1]);
        m_error = QStringLiteral("cannot start the watchdog");
        return false;
    }
    // Collects the outer shell, which ends as soon as it has put the watchdog in the background,
    // so the wait is short and no zombie remains.
    int status = 0;
    ::waitpid(child, &status, 0);
    m_watchdogFd = fds[1];
    return true;
}

bool PrivateCups::isRunning() const { return m_cupsd.state() == QProcess::Running; }

// Ends the server with SIGKILL, so it has no chance to save its state or remove its socket. The
// folder and CUPS_SERVER stay as they are: clients meet a server that is gone, and start() can
// bring it back.
void PrivateCups::crash() {
    if (m_cupsd.state() == QProcess::NotRunning) return;
    m_cupsd.kill();
    m_cupsd.waitForFinished(5000);
}

// Stops the process without ending it: the socket stays, but requests get no answer until thaw().
// False when no server runs.
bool PrivateCups::freeze() {
    return isRunning() && ::kill(pid_t(m_cupsd.processId()), SIGSTOP) == 0;
}

bool PrivateCups::thaw() { return isRunning() && ::kill(pid_t(m_cupsd.processId()), SIGCONT) == 0; }

// Ends the server in an orderly way but leaves CUPS_SERVER pointing at it, unlike stop().
void PrivateCups::halt() {
    if (m_cupsd.state() == QProcess::NotRunning) return;
    // A frozen server would not act on the SIGTERM that follows and would use up the whole wait.
    thaw();
    m_cupsd.terminate();
    if (!m_cupsd.waitForFinished(5000)) {
        m_cupsd.kill();
        m_cupsd.waitForFinished(2000);
    }
}

// Calling it twice does no harm, as happens when a test stops the server and the destructor does
// so again: halt() returns at once and m_serverSet is already false.
void PrivateCups::stop() {
    halt();
    if (m_serverSet) {
        // Null means the variable was not set before, which is restored by removing it and not by
        // setting it to an empty value.
        if (m_oldServer.isNull()) {
            qunsetenv("CUPS_SERVER");
        } else {
            qputenv("CUPS_SERVER", m_oldServer);
        }
        cupsSetServer(nullptr);
        m_serverSet = false;
    }
}

// Runs a command line tool to its end, for 20 seconds at the longest. True means a normal exit
// with code 0. output is filled also when the tool reports an error, but not when it runs out of
// time.
bool PrivateCups::run(const QString& program, const QStringList& arguments, QString* output) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that could not be started at all lands here too, with the same message.
    if (!process.waitForFinished(20000)) {
        m_error = program + QStringLiteral(" did not finish");
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    const QString text = QString::fromLocal8Bit(process.readAll());
    if (output) *output = text;
    // The exit code has a meaning only after a normal exit, hence the order of the two tests.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) +
                  QStringLiteral(": ") + text;
        return false;
    }
    return true;
}

// A queue without a PPD whose jobs end up unchanged in a file, for example out/DNP_DS820.raw.
bool PrivateCups::addRawQueue(const QString& name) {
    const QString device = outputDirectory() + QLatin1Char('/') + name + QStringLiteral(".raw");
    QFile file(device);
    // The file has to exist before its permissions can be set. Append mode creates it without
    // wiping what an earlier queue of the same name has written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    file.close();
    QFile::setPermissions(device, QFileDevice::Permissions(0x6666));
    return run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), name, QStringLiteral("-E"),
                                           QStringLiteral("-v"), QStringLiteral("file:") + device});
}

bool PrivateCups::addPdfQueue(const QString& name) {
    // Named after the server's folder: unique, and not a pid a later run
    // may have again.
    const QString instance = QStringLiteral("lumora%1x%2")
                                 .arg(QFileInfo(m_dir.path()).fileName().mid(kFolderPrefix.size()))
                                 .arg(++m_instanceCounter);
    // The name has to fit cups-pdf-lumora*.conf, the pattern that both the watchdog and the sweep
    // look for.
    const QString config =
        kConfigDir + QStringLiteral("/cups-pdf-") + instance + QStringLiteral(".conf");
    // Listed before it is written, so that the watchdog finds it.
    QFile list(m_dir.path() + QLatin1Char('/') + kConfigListFile);
    if (!list.open(QIODevice::WriteOnly | QIODevice::Append) ||
        list.write(config.toLocal8Bit() + '\n') <= 0) {
        m_error = QStringLiteral("cannot list ") + config;
        return false;
    }
    list.close();
    const QByteArray out = outputDirectory().toUtf8();
    // Noted before the write, so that the destructor also removes a file that was only partly
    // written.
    m_pdfConfigFiles.append(config);
    // The first line is what instanceOf() reads back. Both settings name the same folder, so the
    // PDF lands there whether or not cups-pdf knows the job's user.
    if (!writeFile(config, kInstanceMark + m_dir.path().toLocal8Bit() + "\nOut " + out +
                               "\nAnonDirName " + out + "\n"))
        return false;
    return run(QStringLiteral("lpadmin"),
               {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                QStringLiteral("cups-pdf:/") + instance, QStringLiteral("-P"), kPdfPpd});
}

// Has to equal the text after "ERROR: " in the script's fail(), as tests compare it with the
// message CUPS reports.
QString PrivateCups::testBackendError() {
    return QStringLiteral("Lumora test backend refused the job");
}

// The names are picked by the numeric value of mode, so they have to stand in the order of the
// enumerators. Mode "fail" for a queue Q gives "lumora-test:/fail/Q", from which the script takes
// the part up to the next slash.
QString PrivateCups::testBackendUri(TestBackend mode, const QString& queue) {
    static const char* const kModes[] = {"print", "fail", "stop", "slowfail", "hang", "gated"};
    return kTestBackend + QStringLiteral(":/") + QLatin1String(kModes[int(mode)]) +
           QLatin1Char('/') + queue;
}

bool PrivateCups::addTestQueue(const QString& name, TestBackend mode) {
    return run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), name, QStringLiteral("-E"),
                                           QStringLiteral("-v"), testBackendUri(mode, name)});
}

// Changes the device of an existing queue. Unlike addTestQueue() it passes no "-E", so a queue
// that is disabled stays disabled.
bool PrivateCups::setTestBackend(const QString& name, TestBackend mode) {
    return run(QStringLiteral("lpadmin"),
               {QStringLiteral("-p"), name, QStringLiteral("-v"), testBackendUri(mode, name)});
}

bool PrivateCups::setErrorPolicy(const QString& name, const QString& policy) {
    return setQueueOption(name, QStringLiteral("printer-error-policy=") + policy);
}

// Only builds the path the script writes to; the file is there once a job in print or gated mode
// has run.
QString PrivateCups::testOutput(const QString& queue, int jobId) const {
    // The backend writes into the server's own folder, whatever the other
    // queues write into.
    return m_dir.path() + QStringLiteral("/out/%1-job_%2.out").arg(queue).arg(jobId);
}

// The gate is closed while this file exists. The script looks for the same name, built from the
// queue's name.
QString PrivateCups::gatePath(const QString& queue) const {
    return m_dir.path() + QStringLiteral("/out/") + queue + QStringLiteral(".gate");
}

// Only the gated mode looks at the file, at the start of a job. To hold a job back, the gate has
// to be closed before the job reaches the backend.
bool PrivateCups::closeGate(const QString& queue) {
    QFile gate(gatePath(queue));
    if (gate.open(QIODevice::WriteOnly)) return true;
    m_error = QStringLiteral("cannot close the gate of ") + queue + QStringLiteral(": ") +
              gate.errorString();
    return false;
}

bool PrivateCups::openGate(const QString& queue) {
    // A gate that was open already counts as success. A waiting backend notices the change at its
    // next look, 0.2 seconds later at most.
    if (QFile::remove(gatePath(queue)) || !QFileInfo::exists(gatePath(queue))) return true;
    m_error = QStringLiteral("cannot open the gate of ") + queue;
    return false;
}

bool PrivateCups::cancelJob(int jobId) {
    return run(QStringLiteral("cancel"), {QString::number(jobId)});
}

// Asks the server for the printer's attributes and returns one as text. The result is empty when
// there is no connection or no such attribute, so the two cannot be told apart here.
QString PrivateCups::printerAttribute(const QString& name, const char* attribute) const {
    cupsSetServer(nullptr);
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER,
                                1, 5000, nullptr);
    if (!http) return {};
    char uri[HTTP_MAX_URI];
    // The URI only names the printer inside the request, hence "localhost" and no port; the bytes
    // travel over the connection opened above.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", name.toUtf8().constData());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    // cupsDoRequest() frees the request, so only the response is left to delete.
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

bool PrivateCups::addStandardQueues() {
    for (const QString& name : rawQueueNames()) {
        if (!addRawQueue(name)) return false;
    }
    for (const QString& name : pdfQueueNames()) {
        if (!addPdfQueue(name)) return false;
    }
    // Set last, because the queue has to exist before it can be the default.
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

// The reason is optional and goes in front of the queue's name.
bool PrivateCups::disable(const QString& name, const QString& reason) {
    QStringList arguments;
    if (!reason.isEmpty()) arguments << QStringLiteral("-r") << reason;
    return run(QStringLiteral("cupsdisable"), arguments << name);
}

// Once the queue is under this policy enable() fails, until resetStandardQueues() puts the default
// policy back.
bool PrivateCups::refuseResume(const QString& name) {
    return setQueueOption(name, QStringLiteral("printer-op-policy=refuse-resume"));
}

bool PrivateCups::enable(const QString& name) { return run(QStringLiteral("cupsenable"), {name}); }

bool PrivateCups::reject(const QString& name) { return run(QStringLiteral("cupsreject"), {name}); }

bool PrivateCups::accept(const QString& name) { return run(QStringLiteral("cupsaccept"), {name}); }

// Sets the reasons a real printer would report, such as being out of paper, directly by an IPP
// request. The given list takes the place of the former one, and "none" clears it, as
// resetStandardQueues() does.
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
    // Owns the bytes the pointers below refer to, so it has to live until ippAddStrings() has
    // taken them over.
    QList<QByteArray> values;
    for (const QString& reason : reasons) values.append(reason.toUtf8());
    std::vector<const char*> pointers;
    for (const QByteArray& value : values) pointers.push_back(value.constData());
    ippAddStrings(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons",
                  int(pointers.size()), nullptr, pointers.data());
    // The answer itself is not needed, since libcups keeps the status and the text of the last
    // request for the two calls below.
    ippDelete(cupsDoRequest(http, request, "/admin/"));
    // The successful IPP codes come first in the enumeration and this is the last of them, so a
    // greater value is an error.
    const bool ok = cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
    if (!ok) m_error = QString::fromUtf8(cupsLastErrorString());
    httpClose(http);
    return ok;
}

// Brings the standard queues back to a known state between tests without a new server: jobs
// cancelled, removed queues made again, the rest enabled, accepting and without state reasons.
bool PrivateCups::resetStandardQueues() {
    cancelAllJobs();
    QString listing;
    run(QStringLiteral("lpstat"), {QStringLiteral("-p")}, &listing);
    for (const QString& name : rawQueueNames() + pdfQueueNames()) {
        // The blank after the name keeps a queue from being taken for another whose longer name
        // begins the same way.
        if (!listing.contains(QStringLiteral("printer ") + name + QLatin1Char(' '))) {
            const bool added =
                rawQueueNames().contains(name) ? addRawQueue(name) : addPdfQueue(name);
            if (!added) return false;
        }
        // The policy comes first: a queue still under refuse-resume would turn down the enable()
        // that follows.
        if (!setQueueOption(name, QStringLiteral("printer-op-policy=default")) || !enable(name) ||
            !accept(name) || !setStateReasons(name, {QStringLiteral("none")}))
            return false;
    }
    return setDefault(defaultQueueName());
}

// The job stays held and does not print by itself. Like submitJob() it returns the job's id, or 0
// on failure.
int PrivateCups::submitHeldJob(const QString& queue, const QString& title) {
    return submit(queue, title, true);
}

int PrivateCups::submitJob(const QString& queue, const QString& title) {
    return submit(queue, title, false);
}

// Leaves a job the way a sender does that dies halfway: created, with either no document or one
// that begins and does not end. Returns the id, or 0 when no job could be made.
int PrivateCups::createJobWithoutDocument(const QString& queue, const QString& title,
                                          int documentBytes) {
    cupsSetServer(nullptr);
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER,
                                1, 5000, nullptr);
    if (!http) return 0;
    const QByteArray name = queue.toUtf8();
    const QByteArray jobTitle = title.toUtf8();
    int id = 0;
    if (cups_dest_t* dest = cupsGetNamedDest(http, name.constData(), nullptr)) {
        if (cups_dinfo_t* info = cupsCopyDestInfo(http, dest)) {
            // On an error the id is put back to 0, so that no document is started for it below.
            if (cupsCreateDestJob(http, dest, info, &id, jobTitle.constData(), 0, nullptr) >
                IPP_STATUS_OK_EVENTS_COMPLETE)
                id = 0;
            // "Continue" means that the server is ready to take the document's bytes.
            if (id > 0 && documentBytes > 0 &&
                cupsStartDestDocument(http, dest, info, id, jobTitle.constData(), CUPS_FORMAT_PDF,
                                      0, nullptr, 1) == HTTP_STATUS_CONTINUE) {
                // Rounding the quotient down and adding one copy gives at least documentBytes
                // bytes, and the cut then makes it exact.
                QByteArray part = tinyPdf().repeated(documentBytes / tinyPdf().size() + 1);
                part.truncate(documentBytes);
                cupsWriteRequestData(http, part.constData(), size_t(part.size()));
                // No end of the document: the connection goes as a killed
                // sender's does.
            }
            cupsFreeDestInfo(info);
        }
        cupsFreeDests(1, dest);
    }
    httpClose(http);
    if (id <= 0) m_error = QStringLiteral("cannot create a job in ") + queue;
    return id;
}

int PrivateCups::submit(const QString& queue, const QString& title, bool held) {
    // Shares its counter with addPdfQueue(), so the numbers can have gaps but no two files have
    // the same name. The file goes with the server's folder.
    const QString path = m_dir.path() + QStringLiteral("/job-%1.pdf").arg(++m_instanceCounter);
    if (!writeFile(path, tinyPdf())) return 0;
    QStringList arguments{QStringLiteral("-d"), queue, QStringLiteral("-t"), title};
    if (held) arguments << QStringLiteral("-H") << QStringLiteral("hold");
    QString output;
    if (!run(QStringLiteral("lp"), arguments << path, &output)) return 0;
    // "request id is <queue>-<id> (1 file(s))"
    const int dash = output.indexOf(queue + QLatin1Char('-'));
    if (dash < 0) return 0;
    // For the queue DNP_DS-RX1HS the output "request id is DNP_DS-RX1HS-12 (1 file(s))" leaves "12
    // (1 file(s))" after the name and dash, and the part before the blank is 12. Searching for the
    // whole name copes with the dash inside it.
    return output.mid(dash + queue.size() + 1).section(QLatin1Char(' '), 0, 0).toInt();
}

// Lists finished jobs as well as waiting ones, for all users. An empty queue name means every
// queue. Without a connection the list is empty.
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
    // Ids rise with each new job, so this is the order in which the jobs were made.
    std::sort(found.begin(), found.end(), [](const Job& a, const Job& b) { return a.id < b.id; });
    return found;
}

// "-x" also deletes the jobs' files, so receivedDocument() paths from before lead nowhere
// afterwards.
bool PrivateCups::cancelAllJobs() {
    return run(QStringLiteral("cancel"), {QStringLiteral("-a"), QStringLiteral("-x")});
}

bool PrivateCups::waitUntilIdle(const QString& queue, int timeoutMs) const {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        bool active = false;
        // Below "stopped" (6) are pending (3), held (4) and processing (5). A held job therefore
        // keeps the queue busy until the time runs out, while a stopped one does not.
        for (const Job& job : jobs(queue)) active = active || job.state < IPP_JSTATE_STOPPED;
        if (!active) return true;
        QThread::msleep(50);
    }
    return false;
}

// The counterpart of printerAttribute() for a job, which is named by a URI ending in "/jobs/12"
// for job 12. Empty without a connection or without the attribute.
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

// CUPS names a job's first document after the id padded to five digits: job 7 gives
// spool/d00007-001. The path is returned whether or not the file exists.
QString PrivateCups::receivedDocument(int jobId) const {
    return m_dir.path() + QStringLiteral("/spool/d%1-001").arg(jobId, 5, 10, QLatin1Char('0'));
}

QString PrivateCups::pdfOutput(int jobId, int timeoutMs) const {
    QElapsedTimer waited;
    waited.start();
    // The "job_" in front of the number keeps job 7 from matching the file of job 17.
    const QString pattern = QStringLiteral("*job_%1.pdf").arg(jobId);
    while (waited.elapsed() < timeoutMs) {
        const QStringList found = QDir(outputDirectory()).entryList({pattern}, QDir::Files);
        if (!found.isEmpty()) {
            const QString path = outputDirectory() + QLatin1Char('/') + found.first();
            // cups-pdf writes the file in place; it is done when the job is.
            bool done = false;
            // Cancelled (7), aborted (8) and completed (9) all count as ended, so the path of a
            // failed job's file is returned too.
            for (const Job& job : jobs())
                done = done || (job.id == jobId && job.state >= IPP_JSTATE_CANCELED);
            if (done) return path;
        }
        QThread::msleep(100);
    }
    // The time ran out without a file, or with a file whose job had not ended.
    return {};
}

QString PrivateCups::errorLog() const {
    QFile file(m_dir.path() + QStringLiteral("/log/error_log"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Gives the last 4000 bytes, enough for the recent lines in a failure message without the
    // whole log.
    return QString::fromUtf8(file.readAll().right(4000));
}
