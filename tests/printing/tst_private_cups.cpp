#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <signal.h>

#include "support/private_cups.h"
#include "support/test_main.h"

namespace {

const QString kCupsd = QStringLiteral("/usr/sbin/cupsd");

QStringList argumentsOf(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList arguments;
    for (const QByteArray& argument : file.readAll().split('\0'))
        if (!argument.isEmpty()) arguments << QString::fromLocal8Bit(argument);
    return arguments;
}

// Whether the process runs the private server of that folder (a zombie
// has no arguments any more).
bool serves(qint64 pid, const QString& folder) {
    return argumentsOf(pid).contains(folder + QStringLiteral("/cupsd.conf"));
}

QByteArray startTimeOf(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray stat = file.readAll();
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(19);
}

bool waitFor(const std::function<bool()>& predicate, int timeoutMs = 20000) {
    QElapsedTimer waited;
    waited.start();
    while (!predicate()) {
        if (waited.elapsed() > timeoutMs) return false;
        QThread::msleep(50);
    }
    return true;
}

bool writeFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(contents) == contents.size();
}

// A private server of an earlier run, made by hand in tempRoot: its folder
// (owned by owner, "pid starttime", or by nobody: a run before owner files)
// and a cupsd of its own that is no child of this test, as the orphan of a
// dead test is not.
struct HandMadeServer {
    QString folder;
    qint64 pid = 0;

    bool start(const QString& tempRoot, const QString& name, const QByteArray& owner) {
        folder = tempRoot + QStringLiteral("/lumora-cups-") + name;
        if (!QDir().mkpath(folder) || !PrivateCups::writeServerFiles(folder)) return false;
        const QString ownerFile = folder + QStringLiteral("/owner");
        if (owner.isEmpty() ? !QFile::remove(ownerFile) : !writeFile(ownerFile, owner + '\n'))
            return false;
        if (!QProcess::startDetached(
                kCupsd,
                {QStringLiteral("-f"), QStringLiteral("-c"), folder + QStringLiteral("/cupsd.conf"),
                 QStringLiteral("-s"), folder + QStringLiteral("/cups-files.conf")},
                folder, &pid))
            return false;
        return waitFor([&] { return QFileInfo::exists(folder + QStringLiteral("/cups.sock")); });
    }
    void end() {
        if (pid > 0 && serves(pid, folder)) ::kill(pid_t(pid), SIGKILL);
    }
};

}  // namespace

// The private CUPS server of the printing tests ends with its test however
// the test ends, and what earlier runs left is swept, nothing else.
class TestPrivateCups : public QObject {
    Q_OBJECT
private slots:
    // Only a cupsd run on a configuration in a server folder of this class,
    // right in the temporary folder, is one of ours.
    void serverFoldersAreOnlyOurs_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("folder");
        const QString ours = "/tmp/lumora-cups-Ab12Cd";
        QTest::newRow("ours") << QStringList{kCupsd, "-f",
                                             "-c",   ours + "/cupsd.conf",
                                             "-s",   ours + "/cups-files.conf"}
                              << ours;
        QTest::newRow("the machine's, on demand") << QStringList{kCupsd, "-l"} << "";
        QTest::newRow("the machine's, in the foreground") << QStringList{kCupsd, "-f"} << "";
        QTest::newRow("the machine's configuration")
            << QStringList{kCupsd, "-f", "-c", "/etc/cups/cupsd.conf"} << "";
        QTest::newRow("a folder deeper down")
            << QStringList{kCupsd, "-f", "-c", "/tmp/x/lumora-cups-Ab12Cd/cupsd.conf"} << "";
        QTest::newRow("a path that climbs out")
            << QStringList{kCupsd, "-f", "-c", "/tmp/lumora-cups-Ab12Cd/../etc/cupsd.conf"} << "";
        QTest::newRow("the bare prefix")
            << QStringList{kCupsd, "-f", "-c", "/tmp/lumora-cups-/cupsd.conf"} << "";
        QTest::newRow("another file of the folder")
            << QStringList{kCupsd, "-f", "-c", ours + "/cups-files.conf"} << "";
        QTest::newRow("another program naming it")
            << QStringList{"/usr/bin/tail", "-c", ours + "/cupsd.conf"} << "";
        QTest::newRow("cupsd from elsewhere")
            << QStringList{"/usr/local/sbin/cupsd", "-f", "-c", ours + "/cupsd.conf"} << "";
        QTest::newRow("no configuration given") << QStringList{kCupsd, "-f", "-c"} << "";
    }
    void serverFoldersAreOnlyOurs() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, folder);
        QCOMPARE(PrivateCups::serverFolderOf(arguments, "/tmp"), folder);
    }

    // A test that ends in any way takes its server, its instance file and
    // its folder with it.
    void aServerEndsWithItsTest_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("killed") << "wait";
        QTest::newRow("aborted") << "abort";
        QTest::newRow("crashed") << "segfault";
        QTest::newRow("qFatal") << "fatal";
        QTest::newRow("exited without clean-up") << "exit";
        QTest::newRow("returned") << "return";
    }
    void aServerEndsWithItsTest() {
        const QString reason = PrivateCups::unavailableReason();
        if (!reason.isEmpty()) QSKIP(qPrintable(reason));
        QFETCH(QString, how);
        QProcess holder;
        holder.setProcessChannelMode(QProcess::SeparateChannels);
        holder.start(QStringLiteral(LUMORA_PRIVATE_CUPS_HOLDER), {how});
        QVERIFY(holder.waitForStarted());
        QVERIFY2(holder.waitForReadyRead(30000) || holder.canReadLine(),
                 holder.readAllStandardError().constData());
        QVERIFY(
            waitFor([&] { return holder.canReadLine() || holder.state() != QProcess::Running; }));
        const QList<QByteArray> ready = holder.readLine().trimmed().split(' ');
        QCOMPARE(ready.size(), 3);
        const qint64 server = ready[0].toLongLong();
        const QString folder = QString::fromLocal8Bit(ready[1]);
        const QString instance = QString::fromLocal8Bit(ready[2]);
        const auto leftovers = qScopeGuard([&] {
            if (serves(server, folder)) ::kill(pid_t(server), SIGKILL);
            QFile::remove(instance);
            QDir(folder).removeRecursively();
        });
        QVERIFY(folder.contains("/lumora-cups-"));
        QVERIFY(instance.startsWith("/etc/cups/cups-pdf-lumora"));
        QVERIFY(QFileInfo::exists(instance));

        QVERIFY(serves(server, folder));
        if (how == "wait") {
            ::kill(pid_t(holder.processId()), SIGKILL);
        } else {
            holder.write("\n");
            holder.closeWriteChannel();
        }
        QVERIFY(holder.waitForFinished(30000));
        QVERIFY2(waitFor([&] { return !serves(server, folder); }), "cupsd still runs");
        QVERIFY2(waitFor([&] { return !QFileInfo::exists(instance); }), qPrintable(instance));
        QVERIFY2(waitFor([&] { return !QFileInfo::exists(folder); }), qPrintable(folder));
    }

    // What earlier runs left in the temporary folder: the servers and
    // instance files of tests that are gone are swept; those of a test that
    // still runs, and every file that is not one of ours, stay.
    void whatEndedTestsLeftIsSwept() {
        const QString reason = PrivateCups::unavailableReason();
        if (!reason.isEmpty()) QSKIP(qPrintable(reason));
        QTemporaryDir temp;
        QTemporaryDir config;
        const QString tempRoot = temp.path();
        // A test that still runs, and one that has ended.
        QProcess live;
        live.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        QVERIFY(live.waitForStarted());
        QProcess ended;
        ended.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        QVERIFY(ended.waitForStarted());
        const qint64 endedPid = ended.processId();
        const QByteArray endedOwner = QByteArray::number(endedPid) + ' ' + startTimeOf(endedPid);
        ended.kill();
        QVERIFY(ended.waitForFinished());
        const QByteArray liveOwner =
            QByteArray::number(live.processId()) + ' ' + startTimeOf(live.processId());

        HandMadeServer dead, alive, old;
        const auto leftovers = qScopeGuard([&] {
            for (HandMadeServer* server : {&dead, &alive, &old}) server->end();
            live.kill();
            live.waitForFinished();
        });
        QVERIFY(dead.start(tempRoot, "dead01", endedOwner));
        QVERIFY(alive.start(tempRoot, "live01", liveOwner));
        // A run before owner files: its server is an orphan now.
        QVERIFY(old.start(tempRoot, "old001", QByteArray()));

        const QString c = config.path();
        struct File {
            QString name;
            QByteArray contents;
            bool swept;
        };
        const QByteArray mark = "# lumora private cups ";
        const QList<File> files{
            {"cups-pdf-lumoradead01x1.conf",
             mark + dead.folder.toUtf8() + "\nOut /srv/prints\nAnonDirName /srv/prints\n", true},
            {"cups-pdf-lumoralive01x1.conf",
             mark + alive.folder.toUtf8() + "\nOut /srv/prints\nAnonDirName /srv/prints\n", false},
            {"cups-pdf-lumoragone01x1.conf",
             mark + tempRoot.toUtf8() + "/lumora-cups-gone01\nOut /srv/prints\n", true},
            {QString("cups-pdf-lumora%1x1.conf").arg(endedPid),
             "Out " + old.folder.toUtf8() + "/out\nAnonDirName " + old.folder.toUtf8() + "/out\n",
             true},
            // Unmarked, naming a test that still runs.
            {QString("cups-pdf-lumora%1x2.conf").arg(live.processId()),
             "Out " + old.folder.toUtf8() + "/out\n", false},
            // Not in this temporary folder.
            {"cups-pdf-lumoraelsewhere1.conf", mark + "/var/tmp/lumora-cups-Zz99Yy\nOut /x\n",
             false},
            {QString("cups-pdf-lumora%1x3.conf").arg(endedPid),
             "Out /var/tmp/lumora-cups-Zz99Yy/out\n", false},
            // The machine's own, and others that only look like ours.
            {"cups-pdf.conf", "Out ${HOME}/PDF\nAnonDirName /var/spool/cups-pdf/ANONYMOUS\n",
             false},
            {"cups-pdf-lumorabooth.conf", "Out /home/booth/prints\nLog /var/log/cups\n", false},
            {QString("cups-pdf-lumora%1x4.conf").arg(endedPid),
             "Out " + old.folder.toUtf8() + "/out\nGrp lp\n", false},
        };
        for (const File& file : files) QVERIFY(writeFile(c + "/" + file.name, file.contents));

        const PrivateCups::Sweep sweep = PrivateCups::sweepStale(tempRoot, c);

        QCOMPARE(QSet<qint64>(sweep.stoppedServers.begin(), sweep.stoppedServers.end()),
                 (QSet<qint64>{dead.pid, old.pid}));
        QVERIFY(waitFor(
            [&] { return !serves(dead.pid, dead.folder) && !serves(old.pid, old.folder); }));
        QVERIFY(serves(alive.pid, alive.folder));
        for (const File& file : files)
            QVERIFY2(QFileInfo::exists(c + "/" + file.name) != file.swept, qPrintable(file.name));
        QCOMPARE(sweep.removedFiles.size(), 3);
        // Only a folder that says it is of an ended test goes.
        QCOMPARE(sweep.removedFolders, QStringList{dead.folder});
        QVERIFY(QFileInfo::exists(alive.folder));
        QVERIFY(QFileInfo::exists(old.folder));
    }

    // A frozen server answers nothing until it is thawed; a crashed one is gone.
    void freezeThawAndCrash() {
        const QString reason = PrivateCups::unavailableReason();
        if (!reason.isEmpty()) QSKIP(qPrintable(reason));
        PrivateCups cups;
        QVERIFY2(cups.start(), qPrintable(cups.errorText()));
        QVERIFY(cups.addRawQueue("DNP_DS820"));
        QVERIFY(cups.freeze());
        QProcess lpstat;
        lpstat.start(QStringLiteral("lpstat"), {QStringLiteral("-p")});
        QVERIFY(!lpstat.waitForFinished(1500));
        QVERIFY(cups.thaw());
        QVERIFY(lpstat.waitForFinished(20000));
        QVERIFY(lpstat.readAll().contains("DNP_DS820"));
        const qint64 server = cups.serverPid();
        cups.crash();
        QVERIFY(!cups.isRunning());
        QVERIFY(!serves(server, cups.directory()));
    }
};

LUMORA_TEST_MAIN(TestPrivateCups)
#include "tst_private_cups.moc"
