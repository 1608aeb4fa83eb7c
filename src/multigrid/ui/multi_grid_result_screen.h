#pragma once

#include <optional>

#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include "app/app_router.h"
#include "app/screen_base.h"
#include "frames/multi_grid_template.h"

class AppLocalizations;
class ClockTimer;
class CompositeView;
class HardwareProvider;
class IdleTimeoutWrapper;
class KioskButton;
class MultiGridProvider;
class PrintBackdrop;
class PrintMainButton;
class PrintRoundButton;
class QLabel;
class QrCodeCard;
class StripQrPanel;
class UsbKeyShortcutWrapper;
class WeddingProvider;

// "/multi-grid/result": the finished strip with its download QR code, the
// printer in use and the copies, and the print: on this booth's printer
// when one is connected (nothing is marked, queued or reported before every
// copy is on paper), else through the backend's cloud queue; the print
// chain chooses. Once the strip is with the printer, or queued, it counts
// three seconds back to "/home" with a fresh session while the print runs
// on. Back always goes home; the screen never pops. 180 s without a touch
// or key it goes home as BACK TO HOME does, but never while the strip is
// uploaded (home would drop the upload) or a print is sent or counts home.
class MultiGridResultScreen : public ScreenBase, public BackGuard {
    Q_OBJECT
public:
    static constexpr int kMinCopies = 1;
    static constexpr int kMaxCopies = 5;
    static constexpr int kReturnSeconds = 3;

    explicit MultiGridResultScreen(QWidget* parent = nullptr);
    ~MultiGridResultScreen() override;

    QCoro::Task<> printStrip();
    void goHome();
    // 180 s without input: the guest has gone; home as BACK TO HOME goes.
    void onIdleTimeout();
    void setCopies(int copies);
    int copies() const { return m_copies; }
    int autoReturnSeconds() const { return m_autoReturnSeconds; }
    bool mayPop() override;

    // The extra print parameters for a brand: the Epson media type, else none.
    static QVariantMap printParamsFor(const std::optional<QString>& brand,
                                      const QString& epsonMediaType);
    // The text right of the printer dot.
    static QString printerLine(const HardwareProvider& printer, const AppLocalizations* l10n);
    // The stage text under the QR spinner.
    static QString stageText(const QString& status, const AppLocalizations* l10n);

    // For tests and the screenshots.
    PrintMainButton* printButton() const { return m_print; }
    KioskButton* homeButton() const { return m_home; }
    PrintRoundButton* minusButton() const { return m_minus; }
    PrintRoundButton* plusButton() const { return m_plus; }
    QString printButtonText() const;
    QString printerText() const;
    QString qrCaption() const;

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isOnline() const;
    bool printEnabled() const;
    void onPrintButton();
    void ensureUpload();
    void onHandedOver(bool waiting);
    void onPrintFailed(const QString& message, const QVariantMap& result = {});
    void startAutoReturn();
    void showSnack(const QString& text, int ms, int tone);

    QPointer<MultiGridProvider> m_strip;
    QPointer<HardwareProvider> m_hardware;
    QPointer<WeddingProvider> m_wedding;
    int m_copies = 1;
    int m_autoReturnSeconds = kReturnSeconds;
    ClockTimer* m_autoReturn = nullptr;
    bool m_leaving = false;

    UsbKeyShortcutWrapper* m_wrapper = nullptr;
    IdleTimeoutWrapper* m_idle = nullptr;
    QWidget* m_content = nullptr;
    PrintBackdrop* m_backdrop = nullptr;
    CompositeView* m_strip_view = nullptr;
    QLabel* m_noResult = nullptr;
    QWidget* m_panel = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    StripQrPanel* m_qr = nullptr;
    QLabel* m_qrCaption = nullptr;
    QLabel* m_printerLabel = nullptr;
    QLabel* m_printerDot = nullptr;
    QLabel* m_printerText = nullptr;
    QLabel* m_copiesLabel = nullptr;
    PrintRoundButton* m_minus = nullptr;
    QLabel* m_copiesValue = nullptr;
    PrintRoundButton* m_plus = nullptr;
    PrintMainButton* m_print = nullptr;
    KioskButton* m_home = nullptr;
};
