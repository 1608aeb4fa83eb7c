#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

// The files shipped inside the booth (the face model, the LUT looks and the
// curve table), addressed by keys such as "assets/luts/Warm.cube".
// Implementations must be safe to read from any thread.
class AssetSource {
public:
    virtual ~AssetSource() = default;

    // Every key the bundle holds, in no particular order.
    virtual QStringList keys() const = 0;
    // The asset's bytes, or nothing when the key is unknown or unreadable.
    virtual std::optional<QByteArray> read(const QString& key) const = 0;

    std::optional<QString> readText(const QString& key) const;
};

// The assets compiled into the executable as Qt resources (":/assets/...").
class ResourceAssetSource : public AssetSource {
public:
    QStringList keys() const override;
    std::optional<QByteArray> read(const QString& key) const override;

    static std::shared_ptr<const AssetSource> shared();
};
