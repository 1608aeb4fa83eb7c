#pragma once

#include <QString>
#include <QVariant>

class MethodChannel;

// The native side of "saveToGallery" {"path"} on the device channel: this
// platform has no gallery app, so the photo is copied into the "Lumora"
// folder of the user's Pictures folder under its base name, never over
// another file ("name_2.jpg", ...), the copy owner-only (0600) in an
// owner-only folder (0700). Answers the copy's path; throws where the photo
// cannot be read or the folder cannot be written.
class GalleryNativeSide {
public:
    static QString galleryFolder();

    QVariant handle(const QString& method, const QVariant& arguments);
    // Copies one file; returns the copy's path. Throws std::runtime_error.
    static QString saveToGallery(const QString& sourcePath);
};

// Installs the gallery's native side on a channel (the device channel at
// start-up, a test's own channel otherwise).
void installGalleryNativeSide(MethodChannel& channel);
