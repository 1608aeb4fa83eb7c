#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRgb>

class QApplication;

// The colour roles of the booth's Material 3 style scheme.
struct ColorScheme {
    QRgb primary, onPrimary, primaryContainer, onPrimaryContainer;
    QRgb secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QRgb tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QRgb error, onError, errorContainer, onErrorContainer;
    QRgb surface, onSurface, surfaceVariant, onSurfaceVariant;
    QRgb surfaceContainerLowest, surfaceContainerLow, surfaceContainer;
    QRgb surfaceContainerHigh, surfaceContainerHighest;
    QRgb outline, outlineVariant, shadow, scrim;
    QRgb inverseSurface, inverseOnSurface, inversePrimary;
};

// The booth's theme: the scheme generated from the seed colour 0xFF673AB7,
// the keyboard focus highlight and the type scale. Light or dark follows the
// system palette at start-up.
class AppTheme {
public:
    static constexpr QRgb kSeedColor = 0xFF673AB7;
    // The blue accent 0xFF448AFF at 30 % opacity.
    static constexpr QRgb kFocusColor = 0x4D448AFF;
    static constexpr QRgb kRedAccent = 0xFFFF5252;

    static const AppTheme& current();
    static const AppTheme& light();
    static const AppTheme& dark();
    // Chooses light or dark from the platform palette; applies the palette and
    // the application font.
    static void install(QApplication& app);

    bool isDark() const { return m_dark; }
    const ColorScheme& scheme() const { return m_scheme; }
    QColor color(QRgb rgb) const { return QColor::fromRgba(rgb); }
    QColor focusColor() const { return QColor::fromRgba(kFocusColor); }
    QPalette palette() const;

    // Type scale (pixel sizes of the Material 3 roles the booth uses).
    static QFont font(int pixelSize, int weight = QFont::Normal);
    static QFont headlineSmall() { return font(24); }
    static QFont titleLarge() { return font(22); }
    static QFont titleMedium() { return font(16, QFont::Medium); }
    static QFont bodyLarge() { return font(16); }
    static QFont bodyMedium() { return font(14); }
    static QFont labelLarge() { return font(14, QFont::Medium); }

    static QString fontFamily();

private:
    AppTheme(const ColorScheme& scheme, bool dark) : m_scheme(scheme), m_dark(dark) {}
    ColorScheme m_scheme;
    bool m_dark;
};
