/*
 * Sets up and runs a whole demo: a staged copy of the booth, the backend, a real or simulated
 * camera, a CUPS server and the booth's settings. prepare() must succeed before startBooth(),
 * which launches the staged program with the scenario chosen there. A step that fails leaves its
 * reason in m_error, while a missing printer only costs the demo its printing. The booth runs as a
 * child process whose end is reported through boothFinished. The backend and the CUPS server are
 * members and last until takeDown().
 */
#include "demo_run.h"

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTimer>

#include <unistd.h>

#include "app/app_paths.h"
#include "app/preference_store.h"
#include "demo_backend.h"
#include "demo_images.h"
#include "demo_root.h"
#include "support/private_cups.h"
#include "support/throwaway_ca.h"

namespace {

// Both written into the settings and searched for as bytes, so a change of even one space makes
// files from earlier runs count as foreign.
const QString kSettingsMark = QStringLiteral("\"writtenBy\": \"scripts/run\"");
const QString kSdkName = QStringLiteral("libEDSDK.so");
// Mode 0755: others may read and run, only the owner may write. DemoRoot::read() refuses a root
// whose folder is group-writable, so the staged folder needs this.
constexpr QFileDevice::Permissions kOwnerWrites =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

// The booth writes to the same stdout through its forwarded channels; flushing keeps these lines
// ahead of what it prints later.
void say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// A folder only its owner writes, made when missing.
bool ownFolder(const QString& path) {
    // The mode is set on a folder that already exists too, so one left with wider rights is
    // narrowed, and one that cannot be changed counts as a failure.
    return QDir().mkpath(path) && QFile::setPermissions(path, kOwnerWrites);
}

// A copy that only its owner may change, as the booth's library checks want.
bool placeCopy(const QString& source, const QString& target) {
    // QFile::copy() does not overwrite, so an old copy goes first. The result of remove() can be
    // ignored: a missing target is normal, and one that stays makes the copy fail.
    QFile::remove(target);
    return QFile::copy(source, target) && QFile::setPermissions(target, kOwnerWrites);
}

// Sets mode 0644 whatever the umask. Under umask 002 the demo's root would otherwise be 0664,
// which DemoRoot::read() refuses.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size() &&
           file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

}  // namespace

QString DemoRun::printerQueue() { return DemoBackend::printerQueue(); }

DemoRun::DemoRun(Options options) : m_options(std::move(options)) {
    // After a crash the exit code means nothing, so 1 is reported. A booth that never started does
    // not emit finished; startBooth() returns false for that.
    connect(&m_booth, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        emit boothFinished(status == QProcess::NormalExit ? exitCode : 1);
    });
}

DemoRun::~DemoRun() {
    // The booth goes before the backend and the CUPS server it uses. Waiting lets the process end
    // before m_booth is destroyed, for at most five seconds.
    if (m_booth.state() != QProcess::NotRunning) {
        m_booth.kill();
        m_booth.waitForFinished(5000);
    }
    takeDown();
}

QString DemoRun::boothFolder() const { return m_options.folder + QStringLiteral("/booth"); }

QString DemoRun::printsFolder() const { return m_options.folder + QStringLiteral("/prints"); }

// The order matters: the backend step writes its CA into the staged folder, and the settings need
// the backend's origin and the outcome of startCups(). The comma turns the void last step into
// true, so unwritten settings are reported on the console but do not fail prepare().
bool DemoRun::prepare() {
    return stageBooth() && startBackend() && stageCamera() && startCups() &&
           (writeSettings(), true);
}

bool DemoRun::stageBooth() {
    // The booth runs from a folder of the run's own, so nothing the run puts
    // beside it (the fake camera SDK above all) lies beside the build's booth.
    QDir(boothFolder()).removeRecursively();
    if (!ownFolder(m_options.folder) || !ownFolder(boothFolder())) {
        m_error = QStringLiteral("cannot make ") + boothFolder();
        return false;
    }
    // The file name is kept, because startBooth() builds the same path again from boothProgram.
    const QString program =
        boothFolder() + QLatin1Char('/') + QFileInfo(m_options.boothProgram).fileName();
    if (!placeCopy(m_options.boothProgram, program)) {
        m_error = QStringLiteral("cannot stage ") + m_options.boothProgram;
        return false;
    }
    // Its modules and the printer status stand-ins load from beside it.
    const QDir boothDir(m_options.boothDir);
    // The pattern takes names that end in .so; a name such as libx.so.1 is not copied.
    for (const QString& name : boothDir.entryList({QStringLiteral("*.so")}, QDir::Files)) {
        // Which SDK lies beside the staged booth, if one does, is decided later in stageCamera().
        if (name == kSdkName) continue;
        if (!placeCopy(boothDir.filePath(name), boothFolder() + QLatin1Char('/') + name)) {
            m_error = QStringLiteral("cannot stage ") + boothDir.filePath(name);
            return false;
        }
    }
    return true;
}

// Runs the probe as a process of its own and takes exit code 0 as a camera that answers. It blocks
// the caller for up to two minutes.
bool DemoRun::cameraAnswers() {
    QStringList arguments;
    const QString deployed = QDir(m_options.boothDir).filePath(kSdkName);
    if (QFileInfo::exists(deployed)) arguments << QStringLiteral("--edsdk") << deployed;
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(m_options.cameraProbe, arguments);
    if (!probe.waitForFinished(120000)) {
        probe.kill();
        probe.waitForFinished(2000);
        say(QStringLiteral("Camera probe: no answer within 2 minutes"));
        return false;
    }
    // Trimming first removes the final newline, which would otherwise make the last line empty.
    // Splitting empty output still gives one empty string, so constLast() has an element to
    // return.
    const QStringList lines =
        QString::fromLocal8Bit(probe.readAll()).trimmed().split(QLatin1Char('\n'));
    say(QStringLiteral("Camera probe: ") + lines.constLast().trimmed());
    return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

bool DemoRun::stageCamera() {
    const QString target = boothFolder() + QLatin1Char('/') + kSdkName;
    const QString deployed = QDir(m_options.boothDir).filePath(kSdkName);
    // With the fakeCamera option the probe is not run at all; without it, a probe that fails
    // selects the simulated camera.
    m_fakeCamera = m_options.fakeCamera || !cameraAnswers();
    if (!m_fakeCamera) {
        // The camera found here; an SDK deployed beside the build's booth is
        // linked, so the booth's checks judge that file and its folder.
        if (QFileInfo::exists(deployed) && !QFile::link(deployed, target)) {
            m_error = QStringLiteral("cannot link ") + deployed;
            return false;
        }
        // m_scenario stays empty on this path, so startBooth() does not set FAKE_EDSDK_SCENARIO.
        say(QStringLiteral("Camera: the camera found on this machine"));
        return true;
    }
    // The repository's fake SDK as the DSLR, seeing a drawn scene: one shot
    // after another in four poses.
    const QString frame = boothFolder() + QStringLiteral("/camera-live-view.jpg");
    m_scenario = boothFolder() + QStringLiteral("/camera-scenario.json");
    bool staged = placeCopy(m_options.fakeSdk, target) &&
                  writeFile(frame, DemoImages::cameraSceneJpeg(QSize(1056, 704), 0));
    QStringList pictures;
    // Poses 0 to 3 become camera-picture-1.jpg to camera-picture-4.jpg, listed in that order in
    // the scenario. After a failed write the loop ends and no further picture is drawn.
    for (int pose = 0; pose < 4 && staged; ++pose) {
        pictures << boothFolder() + QStringLiteral("/camera-picture-%1.jpg").arg(pose + 1);
        staged =
            writeFile(pictures.constLast(), DemoImages::cameraSceneJpeg(QSize(2400, 1600), pose));
    }
    const QJsonObject scenario{
        {QStringLiteral("frameJpeg"), frame},
        {QStringLiteral("pictureJpegs"), QJsonArray::fromStringList(pictures)}};
    if (!staged || !writeFile(m_scenario, QJsonDocument(scenario).toJson())) {
        m_error = QStringLiteral("cannot stage the fake camera SDK in ") + boothFolder();
        return false;
    }
    say(QStringLiteral(
        "Camera: the simulated DSLR (the repository's fake camera SDK, beside the staged booth)"));
    return true;
}

bool DemoRun::startBackend() {
    // Needs the folder made by stageBooth(), since the CA's PEM is written there under the name
    // the booth looks for.
    m_ca = std::make_unique<ThrowawayCa>(m_options.stateDir, 397);
    if (!m_ca->isValid()) {
        m_error =
            QStringLiteral("the demo backend cannot make its certificates: ") + m_ca->errorText();
        return false;
    }
    // The demo's booth trusts this CA beside its own roots.
    if (!writeFile(boothFolder() + QLatin1Char('/') + DemoRoot::fileName(), m_ca->caPem())) {
        m_error = QStringLiteral("cannot write the demo's root beside the booth");
        return false;
    }
    DemoBackend::Options options;
    options.accessCode = m_options.accessCode;
    m_backend = std::make_unique<DemoBackend>(m_ca->certificate(ThrowawayCa::Server::Loopback),
                                              m_ca->key(ThrowawayCa::Server::Loopback), options);
    if (!m_backend->start()) {
        m_error = QStringLiteral("the demo backend cannot listen: ") + m_backend->errorText();
        return false;
    }
    say(QStringLiteral("Demo backend: ") + m_backend->origin());
    say(QStringLiteral("Demo access code: ") + m_backend->accessCode());
    say(QStringLiteral("Demo operator (account / password): ") + DemoBackend::operatorAccount() +
        QStringLiteral(" / ") + m_backend->operatorPassword());
    return true;
}

bool DemoRun::startCups() {
    // The prints of the last run only.
    QDir(printsFolder()).removeRecursively();
    if (!ownFolder(printsFolder())) {
        m_error = QStringLiteral("cannot make ") + printsFolder();
        return false;
    }
    // From here on a missing printer is no error: the reason is printed, m_cups stays null and the
    // run goes on.
    if (const QString reason = PrivateCups::unavailableReason(); !reason.isEmpty()) {
        say(QStringLiteral("Printer: none (no CUPS server of the run's own: ") + reason +
            QLatin1Char(')'));
        return true;
    }
    // Held locally until all three calls succeed, so a server that came up only halfway is
    // destroyed on return. The queue has to exist before it can become the default.
    auto cups = std::make_unique<PrivateCups>(QByteArray(), printsFolder());
    if (!cups->start() || !cups->addPdfQueue(printerQueue()) || !cups->setDefault(printerQueue())) {
        say(QStringLiteral("Printer: none (the run's CUPS server did not start: ") +
            cups->errorText() + QLatin1Char(')'));
        return true;
    }
    m_cups = std::move(cups);
    say(QStringLiteral("CUPS server: ") + m_cups->directory());
    say(QStringLiteral("Printer: %1, a PDF queue of the run's own CUPS server; prints go to %2/")
            .arg(printerQueue(), printsFolder()));
    return true;
}

void DemoRun::writeSettings() {
    // A settings file the run did not write is left alone, and so is the
    // printer choice of that booth.
    const QString path = AppPaths::configDir() + QStringLiteral("/settings.json");
    QFile existing(path);
    // A missing file is free to be written. One that exists but cannot be read, or lacks the mark,
    // counts as foreign, and the return also skips the printer choice below.
    if (existing.exists() && (!existing.open(QIODevice::ReadOnly) ||
                              !existing.readAll().contains(kSettingsMark.toUtf8()))) {
        say(QStringLiteral("run: %1 was not written by this script; leaving it alone.").arg(path));
        say(QStringLiteral("run: move it away to let the booth use the demo backend."));
        return;
    }
    existing.close();
    QDir().mkpath(AppPaths::configDir());
    const QString origin = m_backend->origin();
    // The origin fills all three addresses and goes in without JSON escaping, so it must hold no
    // quote or backslash.
    const QByteArray settings = QStringLiteral(
                                    "{\n  \"appBaseUrl\": \"%1\",\n  \"adminBaseUrl\": \"%1\",\n"
                                    "  \"objectStorageBaseUrl\": \"%1\",\n  %2\n}\n")
                                    .arg(origin, kSettingsMark)
                                    .toUtf8();
    if (!writeFile(path, settings)) say(QStringLiteral("run: cannot write ") + path);
    // The printer the printer dialog would store: the booth selects it again
    // at start-up.
    if (m_cups && !PreferenceStore::instance().setString(QStringLiteral("hardware.selectedPrinter"),
                                                         printerQueue())) {
        say(QStringLiteral("run: cannot store the booth's printer in ") +
            PreferenceStore::instance().filePath());
    }
}

bool DemoRun::startBooth() {
    // The environment is copied here, so whatever the booth should inherit from this process must
    // be set before this call.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // CUPS_SERVER (the run's own server) comes from this process.
    if (!m_scenario.isEmpty())
        environment.insert(QStringLiteral("FAKE_EDSDK_SCENARIO"), m_scenario);
    // Chromium (the admin web view) refuses to start sandboxed as root.
    if (::geteuid() == 0)
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    m_booth.setProcessEnvironment(environment);
    m_booth.setProcessChannelMode(QProcess::ForwardedChannels);
    m_booth.setInputChannelMode(QProcess::ForwardedInputChannel);
    m_booth.start(boothFolder() + QLatin1Char('/') + QFileInfo(m_options.boothProgram).fileName(),
                  m_options.boothArguments);
    // True means that the process was launched, not that its window is up. A later exit arrives
    // through boothFinished.
    if (m_booth.waitForStarted(10000)) return true;
    m_error = QStringLiteral("the booth did not start: ") + m_booth.errorString();
    return false;
}

// Returns at once; the timers need a running event loop and are dropped if this object is
// destroyed. With graceMs 3000 a booth still running is asked to quit after 3 seconds and killed
// after 13. The state is checked again at each step, because the booth may have ended by itself.
void DemoRun::stopBooth(int graceMs) {
    if (m_booth.state() == QProcess::NotRunning) return;
    QTimer::singleShot(graceMs, this, [this] {
        if (m_booth.state() == QProcess::NotRunning) return;
        m_booth.terminate();
        QTimer::singleShot(10000, this, [this] {
            if (m_booth.state() != QProcess::NotRunning) m_booth.kill();
        });
    });
}

// May be called more than once, as the destructor calls it too: reset() on an empty pointer does
// nothing.
void DemoRun::takeDown() {
    // The server stops and its cups-pdf instance files leave /etc/cups.
    m_cups.reset();
    m_backend.reset();
}
