#pragma once

#include <optional>

#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "app/app_router.h"
#include "app/json.h"
#include "app/overlay_host.h"
#include "app/screen_base.h"
#include "printing/print_chain.h"

class AppLocalizations;
class ClockTimer;
class CompositeView;
class HardwareProvider;
class IdleTimeoutWrapper;
class KioskButton;
class PrintBackdrop;
class PrintMainButton;
class PrintRoundButton;
class QAbstractButton;
class PrintSpinner;
class PrintIcon;
class QLabel;
class QStackedWidget;
class QrCodeCard;
class UsbKeyShortcutWrapper;
class WeddingProvider;

// What the print screen shows besides the session: the copies, the print
// action's progress and the countdown back home.
struct PrintScreenState {
    enum class Status { none, initializing, uploading, creating };

    int copies = 1;
    bool isSending = false;
    bool isPrinted = false;
    int returnCountdown = 3;
    Status status = Status::none;  // the text under the spinner before a step is known
    bool isBusy = false;           // the upload or the generation runs
};

// Everything the local print needs, copied out of the session.
struct LocalPrintJob {
    Json record;  // the newest recent result, or null
    QString resultId;
    QString drawId;
    bool offline = false;  // nothing is marked or reported offline
    std::optional<QString> brand;
    int copies = 1;
    Json clipType;  // the selected style's
};

// "/print": runs the session's generation with its step texts, shows the
// composite with its QR code, prints it on this booth's printer or hands it
// to the cloud queue when no printer is here (the print chain chooses), then
// counts back to "/home" once the job is with the printer. The print runs
// on after the screen left; it says the photo is printed only when it is.
// It refuses to be popped: back runs goHome, and so do 180 s without a touch
// or key (not while a print is being sent or counts home).
class PrintScreen : public ScreenBase, public BackGuard {
    Q_OBJECT
public:
    static constexpr int kMinCopies = 1;
    static constexpr int kMaxCopies = 5;
    static constexpr int kReturnSeconds = 3;
    static constexpr int kSuccessSnackMs = 2000;
    static constexpr int kFailureSnackMs = 4000;

    explicit PrintScreen(QWidget* parent = nullptr);
    ~PrintScreen() override;

    QCoro::Task<> retry();
    QCoro::Task<> submitPrint();
    // Shows text, marks the screen printed (the main button counts home)
    // and starts the return countdown.
    void onPrintSent(const QString& text, SnackBarTone tone);
    QCoro::Task<> goHome();
    // 180 s without input: the guest has gone; home as BACK TO HOME goes.
    void onIdleTimeout();
    void setCopies(int copies);

    const PrintScreenState& state() const { return m_state; }
    bool mayPop() override;

    // The printer line of the side panel.
    static QString printerLine(const HardwareProvider& printer);
    // The print chain's request for the job: the record's composite bytes,
    // else its local path, else its image downloaded. Online, a printed
    // result is marked and reported in the background.
    static PrintChainRequest requestFor(const LocalPrintJob& job);

    // For tests and the screenshots.
    PrintMainButton* printButton() const { return m_mainButton; }
    KioskButton* homeButton() const { return m_homeButton; }
    QAbstractButton* minusButton() const;
    QAbstractButton* plusButton() const;
    KioskButton* retryButton() const { return m_retryButton; }
    QrCodeCard* qrCard() const { return m_qr; }
    CompositeView* compositeView() const { return m_composite; }
    PrintBackdrop* backdrop() const { return m_backdrop; }
    QString resultText() const;
    QString titleText() const;
    QString printerText() const;
    QString copiesText() const;
    // "busy", "composite", "error" or "ready".
    QString resultPage() const;

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent* event) override;
    void onRelease() override;

private:
    bool printActionEnabled() const;
    void onHandedOver(bool waiting);
    void onPrintEnded(const PrintChainOutcome& outcome);
    void onMainButton();
    void showSnack(const QString& text, int ms, bool success, bool failure);
    QString statusText(const AppLocalizations* l10n) const;
    void buildResultArea(QWidget* area);
    void buildSidePanel(QWidget* panel);

    QPointer<WeddingProvider> m_wedding;
    QPointer<HardwareProvider> m_hardware;
    PrintScreenState m_state;
    ClockTimer* m_countdownTimer = nullptr;
    bool m_leaving = false;

    UsbKeyShortcutWrapper* m_wrapper = nullptr;
    IdleTimeoutWrapper* m_idle = nullptr;
    QWidget* m_content = nullptr;
    PrintBackdrop* m_backdrop = nullptr;
    QWidget* m_sidePanel = nullptr;
    QStackedWidget* m_pages = nullptr;
    PrintSpinner* m_busySpinner = nullptr;
    QLabel* m_busyText = nullptr;
    CompositeView* m_composite = nullptr;
    QLabel* m_errorText = nullptr;
    KioskButton* m_retryButton = nullptr;
    QLabel* m_readyText = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_qrBlock = nullptr;
    QrCodeCard* m_qr = nullptr;
    QLabel* m_qrCaption = nullptr;
    QLabel* m_printerLabel = nullptr;
    QLabel* m_printerDot = nullptr;
    QLabel* m_printerText = nullptr;
    QLabel* m_copiesLabel = nullptr;
    PrintRoundButton* m_minus = nullptr;
    QLabel* m_copiesValue = nullptr;
    PrintRoundButton* m_plus = nullptr;
    PrintMainButton* m_mainButton = nullptr;
    KioskButton* m_homeButton = nullptr;
};
