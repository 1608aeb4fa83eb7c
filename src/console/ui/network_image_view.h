#pragma once

#include <optional>

#include <QImage>
#include <QWidget>

// A network image through the booth's file cache, decoded with limits and
// drawn into the widget: cropped to fill, or fitted whole. While it loads a
// quiet placeholder shows; an address that is empty shows the empty glyph,
// one that fails to load or decode the broken glyph.
class NetworkImageView : public QWidget {
    Q_OBJECT
public:
    enum class Fit { cover, contain };
    enum class State { empty, loading, loaded, failed };

    // Images past these are refused like a malformed file.
    static constexpr int kMaxSide = 8192;
    static constexpr int kMaxAllocationMb = 256;

    explicit NetworkImageView(QSize size, QWidget* parent = nullptr);

    void setAddress(const std::optional<QString>& address);
    std::optional<QString> address() const { return m_address; }
    void setFit(Fit fit) { m_fit = fit; update(); }
    void setRadius(qreal radius) { m_radius = radius; update(); }
    void setGround(const QColor& ground) { m_ground = ground; update(); }
    void setGlyphs(char16_t empty, char16_t broken, int size);

    State state() const { return m_state; }
    const QImage& image() const { return m_image; }

    // Decodes a file with the limits above; a null image when refused.
    static QImage decodeLimited(const QString& path);

    QSize sizeHint() const override { return m_size; }

signals:
    void stateChanged(NetworkImageView::State state);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void load();
    void setState(State state);

    QSize m_size;
    std::optional<QString> m_address;
    Fit m_fit = Fit::cover;
    qreal m_radius = 8;
    QColor m_ground;
    char16_t m_emptyGlyph;
    char16_t m_brokenGlyph;
    int m_glyphSize = 40;
    State m_state = State::empty;
    QImage m_image;
    int m_request = 0;
};
