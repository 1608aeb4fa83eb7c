/*
 * Reads assets from Qt's resource system, turning keys into resource paths and back by adding or
 * removing the ":/" root.
 */
#include "imaging/asset_bundle.h"

#include <QDirIterator>
#include <QFile>

namespace {
const QString kResourceRoot = QStringLiteral(":/");
}

std::optional<QString> AssetSource::readText(const QString& key) const {
    const auto bytes = read(key);
    if (!bytes) return std::nullopt;
    return QString::fromUtf8(*bytes);
}

QStringList ResourceAssetSource::keys() const {
    QStringList result;
    // A path such as ":/assets/luts/Warm.cube" loses its first two characters, giving a key that
    // read accepts as it is.
    QDirIterator it(kResourceRoot + QStringLiteral("assets"), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) result.append(it.next().mid(kResourceRoot.size()));
    return result;
}

std::optional<QByteArray> ResourceAssetSource::read(const QString& key) const {
    QFile file(kResourceRoot + key);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

std::shared_ptr<const AssetSource> ResourceAssetSource::shared() {
    // Created on the first call; C++ makes that initialisation happen once even when threads race.
    static const auto source = std::make_shared<const ResourceAssetSource>();
    return source;
}
