#pragma once

#include <functional>

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "app/panel_control.h"

class AppLocalizations;
class CameraBackdrop;
class QLabel;

// The settings views both capture screens build their panels from: the
// glass popup panel, the vertical slider row with its plus and minus
// buttons, the round icon button, the option list, and the DSLR property
// names and icons.

// A round focusable icon button: a 28 px white icon in a circle with 4 px
// of padding; unfocused a faint white ring, focused a blue fill, a white
// ring and a blue glow. Tap and activation run its action.
class RoundIconButton : public PanelControl {
    Q_OBJECT
public:
    RoundIconButton(char16_t glyph, std::function<void()> onTap, QWidget* parent = nullptr);
    char16_t glyph() const { return m_glyph; }
    QSize sizeHint() const override { return {kSide + 2 * kGlow, kSide + 2 * kGlow}; }

    static constexpr int kSide = 36;  // 28 + 2 x 4
    static constexpr int kGlow = 8;

protected:
    void focusLookChanged() override;
    void paintEvent(QPaintEvent* event) override;

private:
    char16_t m_glyph;
    AnimatedLevel m_focus;
};

// A continuous vertical slider, max at the top; it takes no keyboard focus
// (the plus and minus buttons serve the keypad) and reports every movement.
class VerticalSlider : public QWidget {
    Q_OBJECT
public:
    VerticalSlider(double min, double max, double value, std::function<void(double)> onChanged,
                   QWidget* parent = nullptr);
    void setValue(double value);
    double value() const { return m_value; }
    double min() const { return m_min; }
    double max() const { return m_max; }
    // The value a press or drag at y (this widget's coordinates) stands for.
    double valueAt(double y) const;
    QSize sizeHint() const override { return {40, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double m_min;
    double m_max;
    double m_value;
    std::function<void(double)> m_onChanged;
    bool m_dragging = false;
};

// The slider row of buildSettingSlider.
class SettingSlider : public QWidget {
    Q_OBJECT
public:
    SettingSlider(char16_t glyph, const QString& label, std::function<void(double)> onChanged,
                  double max, double min, double step, double value, QWidget* parent = nullptr);

    // A new value and label without building the row again (the focused
    // button keeps the focus).
    void setValueAndLabel(const QString& label, double value);
    bool isAdjustable() const { return m_slider != nullptr; }
    double value() const { return m_value; }
    QString label() const;
    RoundIconButton* plusButton() const { return m_plus; }
    RoundIconButton* minusButton() const { return m_minus; }
    VerticalSlider* slider() const { return m_slider; }

private:
    std::function<void(double)> m_onChanged;
    double m_max;
    double m_min;
    double m_step;
    double m_value;
    QLabel* m_label = nullptr;
    RoundIconButton* m_plus = nullptr;
    RoundIconButton* m_minus = nullptr;
    VerticalSlider* m_slider = nullptr;
};

// A see-through layer that takes the taps reaching it (so nothing beneath
// gets them) and reports each; settings panels close on it.
class TapCatcher : public QWidget {
public:
    TapCatcher(std::function<void()> onTap, const QString& objectName, QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onTap;
};

// The glass popup panel: the child with 16 px padding on 45 % black with a
// faint white border, corner radius 16, over the backdrop blurred with
// sigma 10 (none without a backdrop).
class GlassPanel : public QWidget {
    Q_OBJECT
public:
    GlassPanel(QWidget* child, CameraBackdrop* backdrop, QWidget* parent = nullptr);
    QWidget* child() const { return m_child; }

    static constexpr double kBlurSigma = 10;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* m_child;
    QPointer<CameraBackdrop> m_backdrop;
};

GlassPanel* buildGlassPanel(QWidget* child, CameraBackdrop* backdrop, QWidget* parent = nullptr);

// When max > min (or either is not a number): a column of the icon, plus,
// the slider from min to max showing value clamped, minus and the label;
// plus and minus call onChanged with value ± step clamped, even when that
// equals value. Otherwise only "不可调" / "N/A".
SettingSlider* buildSettingSlider(char16_t glyph, const QString& label,
                                  std::function<void(double)> onChanged, double max, double min,
                                  double step, double value, QWidget* parent = nullptr);

RoundIconButton* buildRoundIconButton(char16_t glyph, std::function<void()> onTap,
                                      QWidget* parent = nullptr);

// One focusable row of the option list.
class SettingOptionRow : public PanelControl {
    Q_OBJECT
public:
    SettingOptionRow(const QString& text, bool current, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    bool isCurrent() const { return m_current; }
    QSize sizeHint() const override { return {264, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    bool m_current;
};

// The option list of a setting: a column 280 wide and at most 60 % of the
// screen high, the title over a scrolling list of focusable rows with the
// current one highlighted; tapping or activating a row calls onSelect with
// its text. Shown inside the settings popup.
QWidget* showSettingOptionsDialog(const QString& current, std::function<void(QString)> onSelect,
                                  const QStringList& options, const QString& title,
                                  QWidget* parent = nullptr);

// The icon and the title of a DSLR property key, by the keyword its lower
// case contains (iso, shutterspeed, aperture or f-number, whitebalance,
// exposurecompensation, imageformat, focusmode); any other key: a settings
// icon and the part after its last "/" in upper case.
char16_t dslrSettingIcon(const QString& key);
QString dslrSettingTitle(const QString& key, const AppLocalizations* l10n);

// Whether a DSLR image format choice is not a RAW one.
bool isNotRawImageFormat(const QString& choice);
