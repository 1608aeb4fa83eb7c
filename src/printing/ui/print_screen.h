#pragma once

#include <optional>

#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "app/app_router.h"
#include "app/json.h"
#include "app/screen_base.h"

class AppLocalizations;
class ClockTimer;
class CompositeView;
class HardwareProvider;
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

// How one local print ended. The job holds only values, so it (and the
// backend report after it) runs to its end even when the guest has left.
struct LocalPrintOutcome {
    enum class Kind { sent, noImage, failed } kind = Kind::failed;
    QString message;
    // The printer's result of a failed print (it tells the copies printed).
    QVariantMap result;
    bool sent() const { return kind == Kind::sent; }
};

// Everything the local print needs, copied out of the session.
struct LocalPrintJob {
    Json record;  // the newest recent result, or null
    QString resultId;
    std::optional<QString> brand;
    int copies = 1;
    std::optional<QString> cutMode;
};

// "/print": runs the session's generation with its step texts, shows the
// composite with its QR code, prints it on this booth's printer (waiting
// for the printer's answer before anything is marked or reported) or hands
// it to the cloud queue when no printer is here, then counts back to
// "/home". It refuses to be popped: back runs goHome.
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
    void onPrintSent();
    QCoro::Task<> goHome();
    void setCopies(int copies);

    const PrintScreenState& state() const { return m_state; }
    bool mayPop() override;

    // The cut mode of a style's "clipType" (cutModeForClipType).
    static std::optional<QString> cutModeFor(const std::optional<Json>& style);
    // The printer line of the side panel.
    static QString printerLine(const HardwareProvider& printer);
    // Prints the job's image: the record's composite bytes written to a new
    // private file, else its local path, else its image downloaded (checked
    // as a JPEG or PNG, 50 MB at most). Files it made are removed when the
    // printer has answered, whatever the answer.
    static QCoro::Task<LocalPrintOutcome> printLocally(LocalPrintJob job);
    // After a local print: marks the result printed, submits the task and
    // reports it printed, so no cloud queue prints it again. Values only.
    static QCoro::Task<> reportLocalPrint(QString resultId, QString drawId, int copies);

    // For tests and the screenshots.
    PrintMainButton* printButton() const { return m_mainButton; }
    KioskButton* homeButton() const { return m_homeButton; }
    QAbstractButton* minusButton() const;
    QAbstractButton* plusButton() const;
    KioskButton* retryButton() const { return m_retryButton; }
    QrCodeCard* qrCard() const { return m_qr; }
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
    bool printerHere() const;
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
