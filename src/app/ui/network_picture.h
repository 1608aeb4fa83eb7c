#pragma once

#include <optional>

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <qcoro/qcorotask.h>

// A picture the network image cache holds or fetches, decoded under the
// style's limits; a null image when the fetch or the decode fails.
QCoro::Task<QImage> fetchCachedPicture(QString url);

// How a picture fills the box it is shown in.
enum class PictureFit {
    cover,    // fills the box, the overflow cut off evenly
    contain,  // fits inside the box, uncut
    fill,     // stretched to the box
};

// A picture a guest view shows, decoded off the UI thread at the size it is
// drawn at (never larger than stored), so a grid of cards holds bitmaps the
// size of the cards and not of the files. The bytes come from the network
// image file cache or from the caller (a captured photo). Each new source or
// larger target starts a new decode; a decode for an older one is dropped.
class NetworkPicture : public QObject {
    Q_OBJECT
public:
    enum class State {
        none,     // no source (a blank address)
        loading,  // fetching or decoding
        loaded,
        failed,   // the file could not be fetched or decoded
    };

    explicit NetworkPicture(PictureFit fit, QObject* parent = nullptr);

    // An address; none or a blank text shows nothing (state none). The same
    // address again keeps what is loaded.
    void setUrl(const std::optional<QString>& url);
    // A local image file (a record the booth made) instead of an address;
    // read and decoded in a worker.
    void setFile(const QString& path);
    // Encoded bytes (a captured photo) instead of an address.
    void setBytes(const QByteArray& bytes);
    void clear();
    // The device pixels the picture is drawn into; a decode is started when
    // the picture has a source and no decode as large yet.
    void setTargetSize(QSize devicePixels);

    std::optional<QString> url() const { return m_url; }
    State state() const { return m_state; }
    bool isLoading() const { return m_state == State::loading; }
    // The decoded picture, at most the target size (cover: cropped to the
    // target's shape); null unless loaded.
    const QImage& image() const { return m_image; }
    QSize targetSize() const { return m_target; }

    // Settles once the picture is no longer loading (loaded, failed or without
    // a source); at once when it is not loading.
    QCoro::Task<> settled();

    // The size a stored picture is decoded at for a target and fit: never
    // larger than stored, and for cover the cut-off part left out.
    static QSize decodeSize(QSize stored, QSize target, PictureFit fit);
    // Decodes bytes for a target (the worker's part); null when they are no
    // picture or pass the booth's decode limits.
    static QImage decodeFor(const QByteArray& bytes, QSize target, PictureFit fit);
    // The picture for a box of the given device size: scaled (and for cover
    // cut to the box's shape) with smooth filtering; the picture itself when
    // it already has that size.
    static QImage fitted(const QImage& picture, QSize devicePixels, PictureFit fit);

signals:
    void changed();

private:
    // A new decode; sameSource keeps the picture shown until it lands.
    void restart(bool sameSource);
    QCoro::Task<> load(int generation, std::optional<QString> url, QByteArray bytes, QSize target);
    QCoro::Task<> loadFile(int generation, QString path, QSize target);
    void finishDecode(QImage decoded, QSize target);
    void setState(State state);

    PictureFit m_fit;
    std::optional<QString> m_url;
    QByteArray m_bytes;
    bool m_hasBytes = false;
    // m_url holds a local file path.
    bool m_isFile = false;
    QSize m_target;
    QSize m_decodedFor;
    State m_state = State::none;
    QImage m_image;
    int m_generation = 0;
    bool m_busy = false;
};
