#pragma once

#include <QColor>
#include <QWidget>

// A single Material icon glyph in a colour, optionally in a round tinted badge.
class PrintIcon : public QWidget {
    Q_OBJECT
public:
    PrintIcon(char16_t glyph, int size, QColor colour, bool badge = false,
              QWidget* parent = nullptr);
    void setGlyph(char16_t glyph, QColor colour);
    char16_t glyph() const { return m_glyph; }
    QColor colour() const { return m_colour; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char16_t m_glyph;
    int m_size;
    QColor m_colour;
    bool m_badge;
};
