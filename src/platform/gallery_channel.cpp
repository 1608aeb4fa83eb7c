/*
 * Answers the channel's "saveToGallery" call by copying a photo into the gallery folder. The
 * handler checks the method and its arguments, then saveToGallery() picks a free name, creates the
 * file and copies in blocks. Failures leave as std::runtime_error, and a copy that breaks off
 * midway is removed first.
 */
#include "platform/gallery_channel.h"

#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVariantMap>

#include "platform/method_channel.h"

namespace {

std::runtime_error failure(const QString& text) { return std::runtime_error(text.toStdString()); }

// The execute bit is what lets the owner enter the folder and reach the files in it.
constexpr auto kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr auto kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

}  // namespace

QString GalleryNativeSide::galleryFolder() {
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty()) pictures = QDir::homePath() + QStringLiteral("/Pictures");
    return pictures + QStringLiteral("/Lumora");
}

QString GalleryNativeSide::saveToGallery(const QString& sourcePath) {
    const QFileInfo source(sourcePath);
    if (!source.isFile() || !source.isReadable())
        throw failure(QStringLiteral("not a readable file: ") + sourcePath);
    const QString folder = galleryFolder();
    // Guests' photos: the booth's user's only, like the logs.
    if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, kOwnerOnlyFolder))
        throw failure(QStringLiteral("cannot make the gallery folder ") + folder);
    // The base name only: a path from outside never picks the folder.
    const QString name = source.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        throw failure(QStringLiteral("no file name in ") + sourcePath);
    }
    // Only the last dot splits the name: "a.b.jpg" gives "a.b" and ".jpg", so its second copy
    // becomes "a.b_2.jpg".
    const QString stem = source.completeBaseName();
    const QString suffix =
        source.suffix().isEmpty() ? QString() : QLatin1Char('.') + source.suffix();
    QString target = folder + QLatin1Char('/') + name;
    // exists() follows links and answers false for a broken one, so isSymLink() is asked too; such
    // a name counts as taken.
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n) {
        if (n > 10000) throw failure(QStringLiteral("no free name for ") + name);
        target = folder + QLatin1Char('/') + stem + QLatin1Char('_') + QString::number(n) + suffix;
    }
    // A new file only (a name taken meanwhile fails the copy instead of
    // losing that photo), made owner-only before a byte is in it.
    QFile in(source.absoluteFilePath());
    QFile out(target);
    if (!in.open(QIODevice::ReadOnly) ||
        !out.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnlyFile)) {
        throw failure(QStringLiteral("cannot copy to ") + target);
    }
    char buffer[64 * 1024];
    // Both the end of the file (0) and a read error (-1) end this loop; in.error() tells them
    // apart afterwards.
    for (qint64 n = 0; (n = in.read(buffer, sizeof buffer)) > 0;) {
        if (out.write(buffer, n) != n) {
            out.remove();
            throw failure(QStringLiteral("cannot copy to ") + target);
        }
    }
    // flush() hands over bytes still buffered in the QFile, so a write that fails this late also
    // removes the copy.
    if (in.error() != QFileDevice::NoError || !out.flush()) {
        out.remove();
        throw failure(QStringLiteral("cannot copy to ") + target);
    }
    return target;
}

QVariant GalleryNativeSide::handle(const QString& method, const QVariant& arguments) {
    if (method != QLatin1String("saveToGallery"))
        throw failure(QStringLiteral("not implemented: ") + method);
    // Arguments that are not a map turn into an empty one, so they fail the same check as a
    // missing path.
    const QVariant path = arguments.toMap().value(QStringLiteral("path"));
    if (path.typeId() != QMetaType::QString || path.toString().isEmpty()) {
        throw failure(QStringLiteral("saveToGallery needs a \"path\" text"));
    }
    return saveToGallery(path.toString());
}

void installGalleryNativeSide(MethodChannel& channel) {
    channel.setNativeHandler([](const QString& method, const QVariant& arguments) {
        GalleryNativeSide side;
        return side.handle(method, arguments);
    });
}
