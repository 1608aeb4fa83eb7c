#pragma once

#include <QAbstractButton>

// The booth's button. It takes the focus from Tab and the arrow keys, draws
// its focus frame only in keyboard mode, and leaves the arrow and activate
// keys to the key wrapper and the application bindings, so that a screen's
// wrapper sees them first and Enter on a focused button still taps it.
class KioskButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { filled, tonal, text, outlined, danger };

    explicit KioskButton(const QString& text, Style style = Style::filled,
                         QWidget* parent = nullptr);

    Style style() const { return m_style; }
    void setStyle(Style style);
    // A Material icon font code point shown before the text (0 for none).
    void setIconGlyph(char16_t glyph);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Style m_style;
    char16_t m_glyph = 0;
    bool m_hovered = false;
};
