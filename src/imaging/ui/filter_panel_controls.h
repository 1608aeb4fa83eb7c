#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include "imaging/filter_groups.h"
#include "app/panel_control.h"

class LutFilterPreview;

// The controls of the filter and beauty panel. Each is a PanelControl: a
// tap and the activate keys run its handler, and it draws its focus look
// only while focused in keyboard mode.

// The round close button of the header.
class PanelIconButton : public PanelControl {
    Q_OBJECT
public:
    PanelIconButton(char16_t glyph, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char16_t m_glyph;
};

// A full-width button with an icon and a text (the LUT folder button).
class PanelTextButton : public PanelControl {
    Q_OBJECT
public:
    PanelTextButton(char16_t glyph, QString text, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char16_t m_glyph;
    QString m_text;
};

// A tab of the rail: an icon only, its name as the tooltip.
class PanelTabButton : public PanelControl {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 300;

    PanelTabButton(char16_t glyph, const QString& name, QWidget* parent = nullptr);
    void setChosen(bool chosen);
    bool isChosen() const { return m_chosen; }
    QSize sizeHint() const override { return {60, 60}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusLookChanged() override;

private:
    char16_t m_glyph;
    bool m_chosen = false;
    AnimatedLevel m_chosenLevel;
    AnimatedLevel m_focusLevel;
};

// A photo of the strip, scaled to cover its 40 x 40 tile.
class PanelPhotoTile : public PanelControl {
    Q_OBJECT
public:
    static constexpr int kSize = 40;

    explicit PanelPhotoTile(QWidget* parent = nullptr);
    void setPhoto(const QByteArray& photo);
    void setChosen(bool chosen);
    bool isChosen() const { return m_chosen; }
    LutFilterPreview* image() const { return m_image; }
    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    LutFilterPreview* m_image;
    bool m_chosen = false;
};

// One entry of the filter list: the thumbnail with the filter baked in,
// its label in capitals below, the import badge on filters from the
// external folder.
class FilterEntry : public PanelControl {
    Q_OBJECT
public:
    static constexpr int kTopSpace = 4;
    static constexpr int kSideSpace = 6;
    static constexpr int kThumbnailHeight = 120;
    static constexpr int kLabelGap = 8;
    static constexpr int kLabelHeight = 20;
    static constexpr int kBottomSpace = 24;
    static constexpr int kHeight =
        kTopSpace + kThumbnailHeight + kLabelGap + kLabelHeight + kBottomSpace;
    static constexpr int kAnimationMs = 400;
    static constexpr int kThumbnailDecodeWidth = 200;

    struct State {
        FilterItem item;
        bool chosen = false;
        // The photo the thumbnail previews; no photo means an empty frame.
        std::optional<QByteArray> photo;
        int photoIndex = 0;
        bool applyCurves = false;
    };

    explicit FilterEntry(QWidget* parent = nullptr);
    void setState(const State& state);
    const State& state() const { return m_state; }
    bool hasBadge() const { return m_state.item.lut && !m_state.item.lut->isAsset; }
    // The thumbnail's preview, or null while there is no photo.
    LutFilterPreview* preview() const { return m_preview; }
    QString displayedLabel() const { return m_state.item.label.toUpper(); }
    QRect thumbnailRect() const;
    QSize sizeHint() const override { return {200, kHeight}; }

    static QString thumbnailKey(const QString& id, bool applyCurves, int photoIndex);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusLookChanged() override;

private:
    class Overlay;
    void layoutThumbnail();
    void updateLook();
    qreal emphasis() const;

    State m_state;
    LutFilterPreview* m_preview = nullptr;
    Overlay* m_overlay;
    AnimatedLevel m_chosenLevel;
    AnimatedLevel m_focusLevel;
};

// "启用美颜" with the switch. A tap on the switch reports its new value;
// the activate keys on the focused row report the opposite of the shown one.
class BeautySwitchRow : public PanelControl {
    Q_OBJECT
public:
    explicit BeautySwitchRow(QWidget* parent = nullptr);
    void setOn(bool on);
    bool isOn() const { return m_on; }
    QString text() const;
    QSize sizeHint() const override { return {200, 52}; }
    QRect switchRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_on = false;
};

// A small turning arc shown until the panel's first frame is drawn.
class PanelSpinner : public ScreenBase {
    Q_OBJECT
public:
    explicit PanelSpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ClockTimer* m_timer = nullptr;
};
