#pragma once

#include <optional>

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/screen_base.h"
#include "imaging/lut_service.h"

// Shows a photo with a colour filter (and, on request, the built-in curve
// table) baked in. Decoding and baking run in workers, so the UI never
// waits; while the first bake runs the plain photo shows, while a later one
// runs the previous result stays. Each result carries the token of the
// inputs it was made for: one that arrives after the inputs changed is
// dropped and the preview bakes again with the current inputs. The view
// always fills its box, scaled to cover it and centred.
class LutFilterPreview : public ScreenBase {
    Q_OBJECT
public:
    struct Inputs {
        // The encoded photo; ignored when image is given.
        QByteArray imageBytes;
        // The photo already decoded (owned by the caller), or null.
        QImage image;
        LutEntryPtr lut;
        bool applyCurves = false;
        // Width imageBytes is decoded at (aspect kept); full size when none.
        std::optional<int> decodeWidth;
        // The caller's identity for what is shown; informational only: the
        // preview keeps its state when it changes.
        QString key;
    };

    explicit LutFilterPreview(QWidget* parent = nullptr);
    LutFilterPreview(Inputs inputs, QWidget* parent = nullptr);

    // A new set of inputs from the owner. Bakes again when the photo, the
    // filter or the curve flag differs from before.
    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return m_inputs; }
    QString key() const { return m_inputs.key; }

    void setCornerRadius(qreal radius);

    bool isBusy() const { return m_busy; }
    // The last result for the current inputs, or null.
    QImage bakedImage() const { return m_baked; }
    // What the view draws now (null when there is nothing yet).
    QImage shownImage() const;

    // Decodes encoded bytes at a target width, keeping the aspect ratio and
    // the stored orientation; null when the bytes do not decode.
    static QImage decode(const QByteArray& bytes, std::optional<int> width);

signals:
    // What the view draws has changed (a decode or a bake landed, or a
    // result was cleared).
    void shownImageChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool wantsBake() const { return m_inputs.lut || m_inputs.applyCurves; }
    bool plainMatches() const;
    void start();
    QCoro::Task<> work();

    Inputs m_inputs;
    qreal m_radius = 0;
    // Raised by every change that calls for a new bake; a result made under
    // an older value is dropped.
    int m_token = 0;
    bool m_busy = false;
    bool m_started = false;

    // The decoded imageBytes and what they were decoded from.
    QImage m_plain;
    QByteArray m_plainBytes;
    std::optional<int> m_plainWidth;
    QImage m_baked;

    // The shown image scaled to the box, redone when either changes.
    QPixmap m_scaled;
    qint64 m_scaledKey = 0;
    QSize m_scaledSize;
};
