#pragma once

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/app_router.h"
#include "app/overlay_host.h"
#include "app/screen_base.h"
class MultiGridProvider;
class QLabel;
class QVariantAnimation;
class StitchBadge;
class UsbKeyShortcutWrapper;
class WeddingProvider;

// "/multi-grid/stitching": renders the strip while a breathing badge shows
// the guest it is being made. The job waits briefly for full-quality
// photos, starts the upload (online), downloads the template's pictures
// and decorations, bakes the chosen filter into the photos, renders the
// strip, stores it and opens "/multi-grid/result". A failure shows the
// "Generation Failed" dialog (try again, or back to the templates). The
// guest cannot leave by back while it runs.
class StitchingScreen : public ScreenBase, public BackGuard {
    Q_OBJECT
public:
    static constexpr int kHdWaitStepMs = 100;
    static constexpr int kHdWaitSteps = 30;

    explicit StitchingScreen(QWidget* parent = nullptr);
    ~StitchingScreen() override;

    // Runs the job once; nothing while one runs or its dialog is open.
    QCoro::Task<> runStitchJob();
    void showErrorDialog(const QString& message);

    bool isRunning() const { return m_running; }
    // The open error dialog, or null.
    DialogRoute* errorDialog() const { return m_dialog; }
    QString errorDialogMessage() const { return m_dialogMessage; }
    double pulseScale() const;
    bool mayPop() override;

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<> stitch();

    QPointer<MultiGridProvider> m_strip;
    QPointer<WeddingProvider> m_wedding;
    bool m_running = false;
    QPointer<DialogRoute> m_dialog;
    QString m_dialogMessage;

    UsbKeyShortcutWrapper* m_wrapper = nullptr;
    QWidget* m_content = nullptr;
    StitchBadge* m_badge = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_line = nullptr;
    QWidget* m_bar = nullptr;
    QVariantAnimation* m_pulse = nullptr;
};
