#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QByteArrayView>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPromise>
#include <QString>

#include "imaging/lut_cube.h"

class AssetSource;

// One selectable colour filter. The identity fields never change; the parsed
// cube is cached in the entry once its text has been read. Entries are
// shared: a view that still holds one from an earlier load keeps using it.
class LutEntry {
public:
    LutEntry(QString id, QString name, QString path, bool isAsset);

    const QString id;
    const QString name;
    // Asset key for a built-in filter, full file path for an external one.
    const QString path;
    const bool isAsset;

    std::optional<LutCube> cube() const;
    void cacheCube(const LutCube& cube) const;

private:
    mutable std::mutex m_mutex;
    mutable std::optional<LutCube> m_cube;
};

using LutEntryPtr = std::shared_ptr<const LutEntry>;

// The colour filters guests can choose: the ".cube" looks among the assets,
// the ones the operator drops into the external folder, and the built-in
// tone-curve table. A process-wide singleton living on the UI thread; call
// its non-static members from there. Parsing and file reads run in workers.
// Nothing here throws: failures give empty lists, no curve table or the
// fallback cube, with a console line.
class LutService : public QObject {
    Q_OBJECT
public:
    static const QString kCurveTableAssetKey;
    static const QString kLutAssetPrefix;
    static const QString kLastSelectedFilterIdKey;
    // A 65-point cube is about 8 MB of text; a larger external file is
    // refused before it is read.
    static constexpr qint64 kMaxCubeFileBytes = 16LL * 1024 * 1024;

    static LutService& instance();

    // The selectable filters, built-in ones first (by asset key), then the
    // external ones. Replaced as a whole by each load.
    QList<LutEntryPtr> luts() const;
    // The 63 curve floats (blue, green, red curves of 21 knots each), or
    // nothing when the table asset is missing or holds no curve rows; the
    // curve stage is then skipped.
    std::optional<QList<float>> curveTable() const;

    // Rebuilds the filter list and the curve table. A call made while a load
    // runs is served by one more load after it (several such calls share it),
    // so files dropped meanwhile are seen and no entry is listed twice.
    QFuture<void> loadLuts();
    // Appends the external filters not yet listed by name.
    QFuture<void> scanExternalLuts();
    // "C:\LumoraWedding_LUTs" on Windows, "LumoraWedding_LUTs" in the home
    // folder elsewhere; "externalLutDirectory" in the settings file overrides it.
    QString externalLutDirectory() const;
    // Creates the folder when missing and shows it in the desktop's file
    // manager; returns whether it was opened.
    bool openLutFolder();

    // The entry's cube: the cached one, else read and parsed (and cached).
    // Never fails: a missing or unreadable file, or a broken text, gives the
    // fallback cube. An external file larger than kMaxCubeFileBytes, or one
    // whose text is broken, is refused and remembered by its size and time
    // of change: it is not read again, by any entry, until one of them
    // changes. Safe from any thread.
    QFuture<LutCube> loadCube(const LutEntryPtr& entry) const;

    // 63 floats: the third, fourth and fifth fields of the first 21 "REC"
    // rows, each group padded with zeros.
    static QList<float> parseCurveCsv(const QString& text);
    // A ".cube" text. Accepted only when every data line holds exactly three
    // numbers and there are N^3 triples; anything else gives the fallback.
    // Reading stops at the first value past N^3 triples.
    static LutCube parseCube(const QString& text);
    static LutCube parseCubeUtf8(QByteArrayView utf8);

    // The decimal text of a 64-bit FNV-1a hash of the UTF-8 bytes: the same
    // for the same text on every run and in every build, so ids can be stored.
    static QString stableHash(const QString& text);

    // The last chosen filter id ("original" means none), if one is stored.
    static std::optional<QString> lastSelectedFilterId();
    static bool saveLastSelectedFilterId(const QString& id);

    // Collaborators (tests). Null or empty restores the default.
    void setAssetSource(std::shared_ptr<const AssetSource> assets);
    void setFolderOpener(std::function<bool(const QString&)> opener);
    // Drops the lists and restores the default collaborators (tests).
    void reset();

private:
    enum class JobKind { Load, Scan };
    struct Job {
        JobKind kind;
        std::shared_ptr<QPromise<void>> promise;
    };
    struct Built {
        QList<LutEntryPtr> luts;
        std::optional<QList<float>> curveTable;
        bool replacesCurves = false;
    };

    LutService();
    QFuture<void> enqueue(JobKind kind);
    void startNext();
    void finishJob(const Built& built);
    std::shared_ptr<const AssetSource> assets() const;

    static Built buildAll(std::shared_ptr<const AssetSource> assets, const QString& directory);
    static QList<LutEntryPtr> scanFolder(const QString& directory, QList<LutEntryPtr> listed);

    mutable std::mutex m_mutex;
    QList<LutEntryPtr> m_luts;
    std::optional<QList<float>> m_curveTable;
    std::shared_ptr<const AssetSource> m_assets;
    std::function<bool(const QString&)> m_openFolder;

    std::deque<Job> m_queue;
    bool m_running = false;

    // External files refused, by path: the size and time of change they
    // had then.
    struct RefusedFiles {
        std::mutex mutex;
        QHash<QString, QPair<qint64, qint64>> stamps;
    };
    std::shared_ptr<RefusedFiles> m_refused = std::make_shared<RefusedFiles>();
};
