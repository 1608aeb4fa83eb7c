#pragma once

#include <functional>

#include <QPointer>
#include <qcoro/qcorotask.h>

#include "api/admin_records.h"
#include "app/screen_base.h"
#include "console/frame_image_download.h"

class ClockTimer;
class ConsoleButton;
class NetworkImageView;
class QLabel;
class QStackedWidget;

// One task of the AI frame generator: its picture (or progress, or why it
// failed), grid style and ratio, status chip and prompt. A queued or running
// task polls the backend every 3 s on the booth's clock, one poll at a time;
// the first final answer stops it and calls onRefresh once, and nothing is
// merged after it. A poll refused for a login the backend forgot asks the
// operator to verify again and goes on once verified. A finished picture
// opens in a pan-and-zoom viewer and downloads into the documents folder.
class AiFrameTaskCard : public ScreenBase {
    Q_OBJECT
public:
    AiFrameTaskCard(TenantImageDrawTask task, std::function<void()> onRefresh,
                    QWidget* parent = nullptr);

    // The fetch of the download (tests); unset, FrameImageDownload's own.
    void setFetch(FrameImageDownload::Fetch fetch) { m_fetch = std::move(fetch); }

    const TenantImageDrawTask& task() const { return m_task; }
    bool isPolling() const { return m_pollTimer != nullptr; }
    int missCount() const { return m_misses; }
    bool isDownloading() const { return m_downloading; }
    bool isPollInFlight() const { return m_pollInFlight; }

    QCoro::Task<> pollTaskResult();
    QCoro::Task<> downloadFrameImage();
    // The viewer on the overlay; null when the task shows no picture.
    class ScreenBase* openViewer();

    QString chipText() const;
    QString progressText() const;
    ConsoleButton* downloadButton() const { return m_download; }
    NetworkImageView* pictureArea() const { return m_picture; }

    QSize sizeHint() const override { return {320, 400}; }

protected:
    void rebuild() override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startPolling();
    void stopPolling();
    QString localText(const char* zh, const char* en) const;
    void snack(const QString& text, int ms, int tone);

    TenantImageDrawTask m_task;
    std::function<void()> m_onRefresh;
    FrameImageDownload::Fetch m_fetch;
    ClockTimer* m_pollTimer = nullptr;
    int m_misses = 0;
    bool m_pollInFlight = false;
    bool m_finished = false;
    // A poll was refused for a login the backend forgot and the operator
    // left it unverified: polling stopped.
    bool m_loginLost = false;
    bool m_downloading = false;

    QStackedWidget* m_area;
    NetworkImageView* m_picture;
    QWidget* m_ring;
    QLabel* m_progress;
    QLabel* m_failure;
    QLabel* m_styleRatio;
    QLabel* m_chip;
    ConsoleButton* m_download;
    QLabel* m_prompt;
};

// The full-size picture over the screen: fitted whole, panned by dragging
// and zoomed by the wheel or a pinch; a download and a close button at the
// top right.
class FrameImageViewer : public ScreenBase {
    Q_OBJECT
public:
    FrameImageViewer(QString address, QWidget* parent = nullptr);
    ConsoleButton* downloadButton() const { return m_download; }
    class ConsoleIconButton* closeButton() const {
        return m_close;
    }
    double zoom() const { return m_zoom; }
    QPointF pan() const { return m_pan; }
    NetworkImageView* image() const { return m_image; }

signals:
    void downloadRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void retranslateButtons();
    NetworkImageView* m_image;
    ConsoleButton* m_download;
    class ConsoleIconButton* m_close;
    double m_zoom = 1.0;
    QPointF m_pan;
    QPointF m_last;
};
