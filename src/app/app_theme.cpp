/*
 * Picks one of two fixed colour schemes at start-up and turns it into a Qt palette and an
 * application font. install() stores its choice in g_current, which current() reads from then on.
 * Each theme is built once, on first use, and lasts until the process ends, so references to it
 * stay valid.
 */
#include "app/app_theme.h"

#include <QApplication>
#include <QGuiApplication>

namespace {
#include "app/app_theme_colors.inc"

// Null until install() has run; up to then current() answers light().
const AppTheme* g_current = nullptr;
}  // namespace

const AppTheme& AppTheme::light() {
    static const AppTheme theme(kLightScheme, false);
    return theme;
}

const AppTheme& AppTheme::dark() {
    static const AppTheme theme(kDarkScheme, true);
    return theme;
}

const AppTheme& AppTheme::current() { return g_current ? *g_current : light(); }

void AppTheme::install(QApplication& app) {
    // Qt 6.4 has no colour-scheme query; the platform theme's window colour
    // tells a dark desktop from a light one.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Lightness runs from 0 to 255: a window of #202020 has 32 and gives dark, one of #F0F0F0 has
    // 240 and gives light. The colour must be read before setPalette below replaces it.
    g_current = window.lightness() < 128 ? &dark() : &light();
    app.setPalette(g_current->palette());
    app.setFont(font(14));
}

QString AppTheme::fontFamily() { return QStringLiteral("Noto Sans CJK SC"); }

QFont AppTheme::font(int pixelSize, int weight) {
    QFont f(fontFamily());
    f.setPixelSize(pixelSize);
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

QPalette AppTheme::palette() const {
    const ColorScheme& s = m_scheme;
    QPalette p;
    p.setColor(QPalette::Window, color(s.surface));
    p.setColor(QPalette::WindowText, color(s.onSurface));
    p.setColor(QPalette::Base, color(s.surfaceContainerHighest));
    p.setColor(QPalette::AlternateBase, color(s.surfaceContainer));
    p.setColor(QPalette::Text, color(s.onSurface));
    p.setColor(QPalette::PlaceholderText, color(s.onSurfaceVariant));
    p.setColor(QPalette::Button, color(s.surfaceContainerHigh));
    p.setColor(QPalette::ButtonText, color(s.primary));
    p.setColor(QPalette::Highlight, color(s.primary));
    p.setColor(QPalette::HighlightedText, color(s.onPrimary));
    p.setColor(QPalette::ToolTipBase, color(s.inverseSurface));
    p.setColor(QPalette::ToolTipText, color(s.inverseOnSurface));
    p.setColor(QPalette::Link, color(s.primary));
    p.setColor(QPalette::BrightText, color(s.error));
    // Set after the roles above, which name no colour group and so cover disabled widgets too;
    // they would overwrite these. Disabled button text is onSurface at 38 % opacity, not a faded
    // primary.
    QColor disabled = color(s.onSurface);
    disabled.setAlphaF(0.38f);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    return p;
}
