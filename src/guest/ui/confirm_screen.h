#pragma once

#include <optional>

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/app_router.h"
#include "app/screen_base.h"
#include "imaging/beauty_settings.h"
#include "imaging/filter_groups.h"
#include "imaging/ui/filter_beauty_panel.h"

class ClockTimer;
class ConfirmRoundButton;
class FilterBeautySide;
class FilterSideTab;
class HoldToCompareButton;
class IdleTimeoutWrapper;
class LutFilterPreview;
class UsbKeyShortcutWrapper;
class WeddingProvider;
class BusyRing;

// "/confirm": the guest's last look at the photo before it is rendered or
// printed: a large preview with the chosen LUT filter and beautification, a
// filter and beauty panel that folds out on the left, and CONFIRM (unlocked
// after a 3 s countdown; the keypad's confirm key does not wait) and RETAKE
// on the right. Confirming waits for the full-size encoding of the capture
// (a PNG of the picture after 15 s), bakes the chosen filter into the photo
// once, from the unfiltered photo, and goes on to "/print", to
// "/offline-process" offline, or back to "/selection" when the style or the
// face model is missing. RETAKE starts over from the home screen, and so
// does the idle time-out: 180 s without a touch or key (held while the
// operator imports LUT files).
class ConfirmScreen : public ScreenBase, public BackGuard {
    Q_OBJECT
public:
    static constexpr int kCountdownSeconds = 3;
    static constexpr int kPhotoWaitMs = 100;
    static constexpr int kPhotoWaits = 150;
    static constexpr int kOpenSideWidth = 260;
    static constexpr int kMessageMs = 4000;

    explicit ConfirmScreen(QWidget* parent = nullptr);
    ~ConfirmScreen() override;

    QCoro::Task<> confirmPhoto();
    void restoreLastFilter();
    void rememberFilter(const QString& id);
    void openFilterPanel();
    void closeFilterPanel();
    QCoro::Task<> openLutFolder();
    void leaveSession();
    // The keypad's confirm key: confirms at once, countdown or not.
    void confirmFromKeypad();
    void handleBack();
    // 180 s without input: the guest has gone; home as RETAKE goes.
    void onIdleTimeout();

    QString selectedFilterId() const { return m_selectedFilterId; }
    // The chosen item; an id that names none counts as "original", so what
    // is previewed is what is baked.
    FilterItem effectiveFilter() const;
    bool isPanelOpen() const;
    // A confirmation or a beauty pass is running.
    bool isProcessing() const { return m_confirming || beautyPassesInFlight() > 0; }
    int beautyPassesInFlight() const;
    bool isComparing() const;
    int confirmCountdown() const { return m_confirmCountdown; }
    bool hasPhoto() const;
    QString confirmLabel() const;

    ConfirmRoundButton* confirmButton() const { return m_confirm; }
    ConfirmRoundButton* retakeButton() const { return m_retake; }
    FilterSideTab* filterTab() const { return m_tab; }
    FilterBeautyPanel* panel() const;
    LutFilterPreview* preview() const { return m_preview; }
    HoldToCompareButton* compareButton() const { return m_compare; }
    UsbKeyShortcutWrapper* keyWrapper() const { return m_wrapper; }
    IdleTimeoutWrapper* idleWrapper() const { return m_idle; }

    bool mayPop() override;

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutScreen();
    void startCountdown();
    void onFilterSelected(const QString& id);
    QCoro::Task<> onBeautyChanged(BeautySettings beauty);
    void resolveFilterId();
    FilterBeautyPanel::Inputs panelInputs() const;
    QList<QByteArray> panelPhotos() const;
    void showMessage(const QString& text);

    QPointer<WeddingProvider> m_wedding;
    QString m_selectedFilterId = FilterItem::kOriginalId;
    bool m_confirming = false;
    int m_confirmCountdown = kCountdownSeconds;
    ClockTimer* m_countdownTimer = nullptr;

    UsbKeyShortcutWrapper* m_wrapper = nullptr;
    IdleTimeoutWrapper* m_idle = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_previewFrame = nullptr;
    LutFilterPreview* m_preview = nullptr;
    LutFilterPreview* m_plain = nullptr;
    BusyRing* m_waiting = nullptr;
    FilterSideTab* m_tab = nullptr;
    FilterBeautySide* m_side = nullptr;
    ConfirmRoundButton* m_confirm = nullptr;
    ConfirmRoundButton* m_retake = nullptr;
    HoldToCompareButton* m_compare = nullptr;
};
