#pragma once

#include <optional>

#include <QList>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/app_router.h"
#include "app/screen_base.h"
#include "imaging/beauty_settings.h"
#include "imaging/lut_service.h"
#include "imaging/ui/filter_beauty_panel.h"

class FilterBeautySide;
class LutFilterPreview;
class HoldToCompareButton;
class IdleTimeoutWrapper;
class KioskButton;
class MultiGridProvider;
class QAbstractButton;
class StripBusyLayer;
class StripRoundButton;
class UsbKeyShortcutWrapper;

// One shot of the review: the photo (with the chosen filter) covering a
// rounded card in its slot's shape, and the "Retake" chip at its top right.
class ReviewCell : public QWidget {
    Q_OBJECT
public:
    explicit ReviewCell(QWidget* parent = nullptr);
    // aspect: the slot's width over its height (1 for a slot without height).
    void set(const QByteArray& photo, LutEntryPtr lut, const QString& key, double aspect);
    double aspect() const { return m_aspect; }
    LutFilterPreview* preview() const { return m_preview; }
    QAbstractButton* retakeChip() const { return m_chip; }
    void setChipText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    LutFilterPreview* m_preview;
    QAbstractButton* m_chip;
    double m_aspect = 1;
};

// "/multi-grid/review": every shot of the strip in its slot's shape, each
// with a retake chip; the filter and beauty panel on the left, confirm and
// retake-all on the right. On arrival (and after each beauty change) it
// waits briefly for full-quality encodes and runs the beauty pass; confirm
// stays refused until every pass in flight has ended. The filter picked
// here is kept by the strip session and baked into the stitched strip.
// 180 s without a touch or key it goes home as RETAKE does (held while the
// operator imports LUT files).
class MultiGridReviewScreen : public ScreenBase, public BackGuard {
    Q_OBJECT
public:
    static constexpr int kHdWaitStepMs = 100;
    static constexpr int kHdWaitSteps = 30;
    static constexpr int kOpenSideWidth = 280;

    explicit MultiGridReviewScreen(QWidget* parent = nullptr);
    ~MultiGridReviewScreen() override;

    // Photos per row for n photos shown (3 is one on top, two below).
    static QList<int> rowSizes(int photoCount);

    QCoro::Task<> applyBeauty();
    QCoro::Task<> onBeautyChanged(BeautySettings settings);
    QCoro::Task<> openLutFolder();
    // Confirm: "/multi-grid/stitching", refused while a pass runs.
    bool confirm();
    void retakeAll();
    void retakeShot(int index);
    void handleBack();
    void onIdleTimeout();
    void openPanel();
    void closePanel();
    void setShowOriginal(bool shown);

    bool isProcessing() const { return passesInFlight() > 0; }
    int passesInFlight() const;
    bool isPanelOpen() const;
    QString selectedFilterId() const;
    bool mayPop() override;

    // For tests and the screenshots.
    QList<ReviewCell*> cells() const { return m_cells; }
    StripRoundButton* confirmButton() const { return m_confirm; }
    KioskButton* retakeButton() const { return m_retake; }
    QAbstractButton* filterTab() const;
    FilterBeautyPanel* panel() const;
    HoldToCompareButton* compareButton() const { return m_compare; }
    StripBusyLayer* busyLayer() const { return m_busy; }
    IdleTimeoutWrapper* idleWrapper() const { return m_idle; }
    // The rectangles of the cells, row by row, in screen coordinates.
    QList<QRect> cellRects() const;

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutScreen();
    FilterBeautyPanel::Inputs panelInputs() const;
    BeautySettings panelBeauty() const;

    QPointer<MultiGridProvider> m_strip;
    std::optional<double> m_pendingSmoothing;
    std::optional<double> m_pendingWhitening;
    std::optional<double> m_pendingFaceSlim;
    std::optional<double> m_pendingEyeEnlarge;

    UsbKeyShortcutWrapper* m_wrapper = nullptr;
    IdleTimeoutWrapper* m_idle = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_grid = nullptr;
    QList<ReviewCell*> m_cells;
    FilterBeautySide* m_side = nullptr;
    StripRoundButton* m_confirm = nullptr;
    KioskButton* m_retake = nullptr;
    HoldToCompareButton* m_compare = nullptr;
    StripBusyLayer* m_busy = nullptr;
};
