#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QWidget>

class BusyRing;
class QLabel;

// The round action of the review (confirm): a disc with a glyph, or a
// spinner while busy, and its label below. Keys come from the screen's key
// wrapper and the application bindings, as for every booth button.
class StripRoundButton : public QAbstractButton {
    Q_OBJECT
public:
    StripRoundButton(int diameter, QColor accent, QWidget* parent = nullptr);

    void setGlyph(char16_t glyph);
    // Busy: a spinner, dimmed, taps ignored; it keeps the focus, so the
    // keypad finds it again when the work ends.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int m_diameter;
    QColor m_accent;
    char16_t m_glyph = 0;
    bool m_busy = false;
    BusyRing* m_ring;
};

// A dark layer over a whole screen with a spinner and one line of text.
class StripBusyLayer : public QWidget {
    Q_OBJECT
public:
    explicit StripBusyLayer(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    BusyRing* m_ring;
    QLabel* m_label;
};

// The finished strip on a white card, fitted into the widget, tilted by a
// small angle; without a picture, a placeholder text.
class StripPictureCard : public QWidget {
    Q_OBJECT
public:
    explicit StripPictureCard(QWidget* parent = nullptr);
    void setPicture(const QImage& picture);
    void setPlaceholder(const QString& text);
    void setTilt(double radians) {
        m_tilt = radians;
        update();
    }
    const QImage& picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
    QString m_placeholder;
    double m_tilt = 0;
};

namespace StripFinishStyle {
inline constexpr char16_t kRefresh = 0xE5D5;
inline constexpr char16_t kTune = 0xE429;
inline constexpr char16_t kChevronRight = 0xE5CC;
inline constexpr char16_t kClose = 0xE5CD;
inline constexpr char16_t kCheck = 0xE5CA;
inline constexpr char16_t kPrint = 0xE8AD;
inline constexpr char16_t kRemove = 0xE15B;
inline constexpr char16_t kAdd = 0xE145;
inline constexpr char16_t kQrScanner = 0xF206;
inline constexpr char16_t kQrCode = 0xEF6B;
inline constexpr char16_t kWifiOff = 0xE648;
inline constexpr char16_t kSparkle = 0xE65F;
inline constexpr char16_t kError = 0xE000;
inline constexpr char16_t kBrokenImage = 0xE3AD;
}  // namespace StripFinishStyle
