#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A CUPS server of the test's own: cupsd in the foreground in a temporary
// folder (its configuration, spool and logs all there), listening on a
// socket in that folder only, with CUPS_SERVER pointing at it for as long as
// it runs. Raw queues write to their own file: device and keep every
// document they receive; PDF queues are cups-pdf instances writing into the
// folder; test queues run the tests' own backend (in the server's own
// folder of CUPS programs), which prints, fails or stops as told. Needs root (cupsd, and cups-pdf
// reads its instance files from /etc/cups only; they are removed again).
//
// However the test ends, its server ends and its instance files go: the
// destructor stops them; a test that dies without it (a crash, a kill,
// qFatal) leaves a watchdog that notices at once (the end of a pipe only
// the test holds) and stops the server, removes the files and the folder;
// cupsd itself gets SIGTERM when the thread that started it ends. What an
// earlier run left all the same (a watchdog killed with it, or a run before
// the watchdog) is swept at the first start() of a process: only servers
// and files of this class, whose test is no longer alive.
class PrivateCups {
public:
    struct Job {
        int id = 0;
        QString queue;
        QString title;
        // IPP job state: 3 pending, 4 held, 5 processing, 6 stopped,
        // 7 cancelled, 8 aborted, 9 completed.
        int state = 0;
    };

    // The queues of the booth's printer tests.
    static const QStringList& rawQueueNames();  // DNP and Citizen printers
    static const QStringList& pdfQueueNames();  // Epson (the default) and Canon
    static QString defaultQueueName();

    // extraConfig is appended to cupsd.conf (limits a test needs).
    // outputDirectory, when given, is where the queues write instead of a
    // folder of the server's own (the demo run's prints); it is kept.
    explicit PrivateCups(QByteArray extraConfig = {}, QString outputDirectory = {});
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    // Why a private server cannot run here (empty when it can).
    static QString unavailableReason();

    // What a sweep found of earlier runs and ended or removed.
    struct Sweep {
        QList<qint64> stoppedServers;  // cupsd process ids
        QStringList removedFiles;      // instance files
        QStringList removedFolders;
    };
    // Stops the private servers of tests that are no longer alive whose
    // folders lie in tempPath, and removes their instance files in
    // configDir and their folders. Never touches a server or a file it
    // cannot tell for one of this class's (the machine's own cupsd, its
    // cups-pdf.conf), nor one whose test still runs. start() does this once
    // per process with the defaults.
    static Sweep sweepStale(const QString& tempPath, const QString& configDir);
    // The folder of a private server of this class, in tempPath, that a
    // process with these arguments runs; empty for any other process.
    static QString serverFolderOf(const QStringList& arguments, const QString& tempPath);
    // The server's own files in its folder: its configuration and who owns
    // it. For a server started by hand (the sweep's tests).
    static bool writeServerFiles(const QString& folder, const QByteArray& extraConfig = {});

    // Starts cupsd and waits until it answers; false with errorText().
    bool start();
    // Stops cupsd by its process id and puts CUPS_SERVER back.
    void stop();
    // Stops cupsd as stop() does, CUPS_SERVER still naming its socket: the
    // booth finds no server where it looks (a cupsd that went down or is
    // not up yet) until start() starts it again, its queues as they were.
    void halt();
    bool isRunning() const;
    qint64 serverPid() const { return m_cupsd.processId(); }
    // Kills cupsd at once (SIGKILL), as a crash would; start() brings it
    // back with its queues and the jobs it had.
    void crash();
    // Stops cupsd (SIGSTOP): it takes connections and answers nothing until
    // thaw() (stop() thaws it first).
    bool freeze();
    bool thaw();
    QString errorText() const { return m_error; }

    QString directory() const { return m_dir.path(); }
    // The cups-pdf instance files of the PDF queues (in /etc/cups).
    QStringList instanceFiles() const { return m_pdfConfigFiles; }
    QString socketPath() const;
    // The folder the file: devices and cups-pdf write into.
    QString outputDirectory() const;

    // What the tests' backend does with a job (see the script in the .cpp).
    enum class TestBackend { print, fail, stop, slowFail, hang, gated };
    // What CUPS says of a job the tests' backend failed (its message).
    static QString testBackendError();
    static QString testBackendUri(TestBackend mode, const QString& queue);
    // A queue on the tests' backend, taking jobs.
    bool addTestQueue(const QString& name, TestBackend mode);
    // Changes what the queue's backend does; the queue's state stays.
    bool setTestBackend(const QString& name, TestBackend mode);
    // "stop-printer", "abort-job" or "retry-job".
    bool setErrorPolicy(const QString& name, const QString& policy);
    // The gate of the queue's gated backend: closed, a job stays at the
    // printer (processing) until it is opened, then prints. Open at first.
    bool closeGate(const QString& queue);
    bool openGate(const QString& queue);
    // Where the tests' backend keeps the document of a job it printed.
    QString testOutput(const QString& queue, int jobId) const;
    // Cancels one job, as an operator's cancel does.
    bool cancelJob(int jobId);
    // A queue attribute as text ("" when the queue has none).
    QString printerAttribute(const QString& name, const char* attribute) const;

    // Adds the six queues of the printer tests, the Epson one as default.
    bool addStandardQueues();
    bool addRawQueue(const QString& name);
    bool addPdfQueue(const QString& name);
    bool removeQueue(const QString& name);
    bool setDefault(const QString& name);
    // lpadmin -p name -o option (e.g. "PageSize=A3").
    bool setQueueOption(const QString& name, const QString& option);
    // Stops the queue (cupsdisable), with reason as its printer-state-message.
    bool disable(const QString& name, const QString& reason = QString());
    // From now on the server refuses to resume the queue (as it refuses a
    // booth user who may not administer printers); resetStandardQueues()
    // lifts it.
    bool refuseResume(const QString& name);
    bool enable(const QString& name);
    bool reject(const QString& name);
    bool accept(const QString& name);
    // Sets the queue's printer-state-reasons ("none" clears them).
    bool setStateReasons(const QString& name, const QStringList& reasons);
    // Puts every standard queue back as addStandardQueues() left it.
    bool resetStandardQueues();

    // Submits a small PDF to the queue, held (it stays active).
    int submitHeldJob(const QString& queue, const QString& title);
    // Submits a small PDF to the queue (it waits there while the queue is stopped).
    int submitJob(const QString& queue, const QString& title);
    // Makes a job in the queue and sends it no document (Create-Job alone),
    // as a booth stopped between making a job and sending its document
    // leaves it: CUPS holds it, waiting for the document. With
    // documentBytes it starts the document and hangs up after that many
    // bytes of it, as a booth killed while sending does (CUPS keeps none).
    int createJobWithoutDocument(const QString& queue, const QString& title, int documentBytes = 0);
    // Every job the server knows, oldest first (completed ones too).
    QList<Job> jobs(const QString& queue = QString()) const;
    // Cancels every job still active.
    bool cancelAllJobs();
    // Waits until the queue has no active job.
    bool waitUntilIdle(const QString& queue, int timeoutMs = 20000) const;

    // A job attribute as text ("" when the job has none).
    QString jobAttribute(int jobId, const char* attribute) const;
    // The document the server received for the job (kept after printing).
    QString receivedDocument(int jobId) const;
    // Waits for cups-pdf's output of the job; empty after the time-out.
    QString pdfOutput(int jobId, int timeoutMs = 30000) const;

    // The server's error log (for failure messages).
    QString errorLog() const;

private:
    bool run(const QString& program, const QStringList& arguments, QString* output = nullptr);
    bool writeFile(const QString& path, const QByteArray& contents);
    int submit(const QString& queue, const QString& title, bool held);
    QString gatePath(const QString& queue) const;
    bool startWatchdog();

    QByteArray m_extraConfig;
    QString m_outputDirectory;
    QTemporaryDir m_dir;
    QProcess m_cupsd;
    QString m_error;
    QByteArray m_oldServer;
    bool m_serverSet = false;
    QStringList m_pdfConfigFiles;
    int m_instanceCounter = 0;
    // The write end of the watchdog's pipe; -1 without a watchdog.
    int m_watchdogFd = -1;
};
