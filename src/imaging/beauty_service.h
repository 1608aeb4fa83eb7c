#pragma once

#include <functional>

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

// The beauty pipeline: smoothing limited to the face, whitening, face
// slimming and eye enlarging, from a JPEG to a JPEG. Requests run one at a
// time, in the order they were made; the decode, face detection, the three
// stages and the encode run in a background worker. No image failure reaches
// the caller: every failure gives back the input bytes.
class BeautyService {
public:
    // The worker message's keys.
    static const QString kBytes;         // QByteArray: the encoded input image
    static const QString kSmooth;        // double: smoothing intensity
    static const QString kWhite;         // double: whitening intensity (1 = none)
    static const QString kEnableSmooth;  // bool
    static const QString kEnableWhite;   // bool
    static const QString kEyeEnlarge;    // double: eye-enlarge strength (0 = none)
    static const QString kFaceSlim;      // double: face-slim strength (0 = none)
    // Optional QList<EyeDescriptor> / QList<FaceSlimField>. When absent the
    // worker finds the faces in the image it decoded.
    static const QString kEyes;
    static const QString kJaws;

    // Must be awaited on a thread with an event loop (normally the UI thread).
    static QCoro::Task<QByteArray> processImage(QByteArray bytes, bool enableSmooth,
                                                bool enableWhite, double eyeEnlarge,
                                                double faceSlim, double smooth, double white);

    static QVariantMap buildMessage(const QByteArray& bytes, bool enableSmooth, bool enableWhite,
                                    double eyeEnlarge, double faceSlim, double smooth,
                                    double white);

    // The worker entry, synchronous. Returns a JPEG, or the input bytes when
    // they do not decode or the encode fails. Throws on a malformed message,
    // an OpenCV error or a missing image engine; processImage catches that.
    static QByteArray runBeautyIsolate(const QVariantMap& message);

    // Replaces the worker entry (tests); an empty function restores it.
    static void setWorkerForTests(std::function<QByteArray(const QVariantMap&)> worker);
};
