#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

class KioskApp;
class QUrl;
class LocaleProvider;
class UdevUsbMonitor;
class WeddingProvider;
class WindowControl;

// Puts the window into kiosk form in the background: waits for the native
// window, leaves any full-screen, maximised or minimised state, sets always
// on top and then full screen, and shows and focuses it.
QCoro::Task<> prepareWindow(WindowControl& window);
// Lets the update dialog take the kiosk window out of the way of the
// download page it opens, and bring it back when opening fails.
// openUrl replaces the desktop's URL opener (tests).
void installUpdateLaunchHooks(WindowControl& window,
                              std::function<bool(const QUrl&)> openUrl = {});
// Opens the update dialog on the root overlay whenever wedding announces a
// newer build; without a root overlay the announcement is dropped.
void announceUpdates(WeddingProvider& wedding);
// Brings the kiosk back after it stepped aside: un-minimised, shown, full
// screen, on top and focused.
QCoro::Task<> restoreKioskWindow(WindowControl& window);
// Restores a minimised window, shows it active and gives it the keyboard focus.
QCoro::Task<> showAndFocusWindow(WindowControl& window);

// Keeps the display awake for the life of the process (the wake lock),
// started and never awaited; the session bus is connected off the UI thread.
void keepDisplayAwake();

// SIGTERM, SIGINT and SIGHUP quit the event loop with a log line, so the
// booth ends as it does normally (its private temporary folder removed); a
// second one while that quit runs ends it at once, the folder removed too.
void quitOnTerminationSignals();

// The exits that end the process at once (ProcessExit) skip destructors:
// the wake lock first gives back what it changed on the X server.
void releaseWakeLockOnExitNow();

class BoothStartup;
// The booth's program: the application (Qt gets the program name only: the
// booth reads no command-line argument), the termination signals, and the
// start-up once the event loop runs. prepare, when given, sees the start-up
// before it runs. The private temporary folder is gone when it returns.
int runBooth(int argc, char** argv, const std::function<void(BoothStartup&)>& prepare = {});

// The booth's start-up, once per process, on the UI thread inside the event
// loop. What it creates lives until the process ends.
class BoothStartup : public QObject {
    Q_OBJECT
public:
    BoothStartup();
    ~BoothStartup() override;

    // The exit code of a start on a data folder another booth runs on.
    static constexpr int kAnotherBoothExitCode = 1;
    // The exit code of a start whose data folder's left-over lock file
    // cannot be removed.
    static constexpr int kLockFileStuckExitCode = 1;
    // The exit code of a start that cannot tell whether a live process
    // holds its data folder's lock file.
    static constexpr int kLockFileUntestedExitCode = 1;

    QCoro::Task<> run();
    bool isStarted() const { return m_started; }

    KioskApp* window() const { return m_window.get(); }
    WeddingProvider* weddingProvider() const;
    LocaleProvider* localeProvider() const;

signals:
    void started();

private:
    // Holds the data folder for this booth; false (and the event loop told
    // to end) when another booth holds it or its lock file is stuck.
    bool takeDataFolder();

    std::unique_ptr<KioskApp> m_window;
    QPointer<WeddingProvider> m_wedding;
    QPointer<LocaleProvider> m_locale;
    UdevUsbMonitor* m_usbMonitor = nullptr;
    bool m_started = false;
};
