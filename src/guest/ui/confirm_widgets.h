#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

class FocusTween;
class QVariantAnimation;

// The confirm screen's round buttons: a 90-wide circle showing a spinner, a
// number or an icon, with a label under it. Dimmed while disabled; a white
// ring with the keyboard focus. Keys go on to the wrapper and the bindings.
class ConfirmRoundButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kDiameter = 90;

    ConfirmRoundButton(QColor accent, QWidget* parent = nullptr);

    void showSpinner();
    void showNumber(int number);
    void showGlyph(char16_t glyph);
    void setLabel(const QString& label);
    QString label() const { return m_label; }
    // What the circle shows: "spinner", the number, or "glyph".
    QString content() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    enum class Content { spinner, number, glyph };
    QColor m_accent;
    Content m_content = Content::glyph;
    int m_number = 0;
    char16_t m_glyph = 0;
    QString m_label;
    FocusTween* m_focus;
    QVariantAnimation* m_turn;
};

// The folded filter panel: a 60-wide tab along the left edge with a filter
// icon, the word "FILTERS" written downwards and a chevron. A tap or the
// activate keys open the panel.
class FilterSideTab : public QAbstractButton {
    Q_OBJECT
public:
    explicit FilterSideTab(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    FocusTween* m_focus;
};

// The square the preview sits in: slightly rounded corners and a shadow.
class PreviewFrame : public QWidget {
    Q_OBJECT
public:
    explicit PreviewFrame(QWidget* parent = nullptr);
    // The square inside the shadow's room.
    QRect square() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
