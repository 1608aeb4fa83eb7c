#pragma once

#include <memory>

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class DemoBackend;
class PrivateCups;
class ThrowawayCa;

// What the run command sets up around the booth, and takes down again: the
// demo backend on 127.0.0.1, a CUPS server of its own with a PDF queue for a
// Canon printer, the booth staged in a folder of the run's own with the fake
// camera SDK beside it when no camera answers here, the booth's settings and
// its printer choice. Then it starts the staged booth and waits for it.
class DemoRun : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The run's own folder: the staged booth in booth/, the PDFs in prints/.
        QString folder;
        // The demo backend's CA.
        QString stateDir;
        // The program staged as the booth, started with boothArguments.
        QString boothProgram;
        QStringList boothArguments;
        // The build's booth folder: its modules, its vendor status stand-ins
        // and a camera SDK deployed beside it.
        QString boothDir;
        QString fakeSdk;
        QString cameraProbe;
        // Six digits; empty: a random one.
        QString accessCode;
        // The fake camera SDK without asking camera-probe first.
        bool fakeCamera = false;
    };

    // The Canon queue the booth is given.
    static QString printerQueue();

    explicit DemoRun(Options options);
    ~DemoRun() override;

    // Everything up to the booth's start; false with errorText().
    bool prepare();
    // Starts the staged booth; boothFinished when it ends.
    bool startBooth();
    // How long a booth that got the terminal's Ctrl+C itself has to quit
    // before the run asks it to.
    static constexpr int kInterruptGraceMs = 5000;
    // Asks the booth to end after graceMs unless it ended by then (and ends
    // it 10 s after asking).
    void stopBooth(int graceMs = 0);
    // Stops the CUPS server (its instance files go with it) and the backend.
    void takeDown();

    QString errorText() const { return m_error; }
    QString boothFolder() const;
    QString printsFolder() const;
    bool usesFakeCamera() const { return m_fakeCamera; }
    bool hasPrinter() const { return m_cups != nullptr; }

signals:
    void boothFinished(int exitCode);

private:
    bool stageBooth();
    bool stageCamera();
    bool startBackend();
    bool startCups();
    void writeSettings();
    // Whether camera-probe finds a camera here (a webcam, or a DSLR through
    // the SDK deployed beside the build's booth).
    bool cameraAnswers();

    Options m_options;
    QString m_error;
    std::unique_ptr<ThrowawayCa> m_ca;
    std::unique_ptr<DemoBackend> m_backend;
    std::unique_ptr<PrivateCups> m_cups;
    QProcess m_booth;
    QString m_scenario;
    bool m_fakeCamera = false;
};
