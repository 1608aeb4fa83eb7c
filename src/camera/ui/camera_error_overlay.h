#pragma once

#include <functional>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "app/kiosk_button.h"

class CameraBackdrop;
class QLabel;

// A button of the camera error card: the booth's button with the card's
// look (17 px bold label, 18 px above and below, corner radius 16).
class CameraErrorButton : public KioskButton {
    Q_OBJECT
public:
    CameraErrorButton(const QString& text, Style style, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The camera screen's "no camera" dialog: over the blurred, darkened
// screen a card with the error icon, the title, the camera's message (as it
// is, in both languages), Close and Retry Connection, and a hint. It takes
// every tap that lands on it; only its buttons act.
class CameraErrorOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr double kBlurSigma = 8;

    CameraErrorOverlay(CameraBackdrop* backdrop, std::function<void()> onClose,
                       std::function<void()> onRetry, QWidget* parent = nullptr);

    void setMessage(const QString& message);
    void retranslate();

    QString title() const;
    QString message() const;
    QString hint() const;
    CameraErrorButton* closeButton() const { return m_close; }
    CameraErrorButton* retryButton() const { return m_retry; }
    QWidget* card() const { return m_card; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<CameraBackdrop> m_backdrop;
    QWidget* m_card = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QString m_rawMessage;
    QLabel* m_hint = nullptr;
    CameraErrorButton* m_close = nullptr;
    CameraErrorButton* m_retry = nullptr;
    QImage m_shadow;
    QSize m_shadowFor;
};

// The error layer of the camera screen for one message text.
CameraErrorOverlay* buildCameraErrorOverlay(const QString& message, CameraBackdrop* backdrop,
                                            std::function<void()> onClose,
                                            std::function<void()> onRetry, QWidget* parent);
