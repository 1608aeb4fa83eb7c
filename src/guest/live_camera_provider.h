#pragma once

#include <memory>
#include <optional>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/json.h"
#include "app/shared_enums.h"

class PreferenceStore;

// One photo of the live camera wall. The provider changes its fields in
// place, so views compare records by identity.
struct LivePhotoRecord {
    QString id;         // creation time in ms since the epoch
    QString localPath;  // as the photo source delivered it
    QDateTime createdAt;
    LivePhotoUploadStatus uploadStatus = LivePhotoUploadStatus::idle;
    std::optional<QString> errorMsg;
    std::optional<QString> ossKey;
    std::optional<QString> resultId;
    std::optional<QString> drawId;
    // The booth's own copy of the photo, a file name in
    // LiveCameraProvider::copyFolder(): tether tools write the next guest's
    // photo under a name taken before, and the record keeps its own
    // picture. None for records of earlier versions and where the copy
    // could not be made.
    std::optional<QString> copyName;
    // The file at localPath when it was taken (size, time of change in ms):
    // a file there that differs is another picture.
    std::optional<qint64> sourceSize;
    std::optional<qint64> sourceModifiedMs;

    // The file the photo is shown, uploaded and printed from: its copy, else
    // the file as delivered.
    QString imagePath() const;
    // Names the record among all others, also one with the same localPath.
    QString imageKey() const;
    // Whether the file at path is the one this record was taken from (true
    // when the record does not say).
    bool isSourceOf(const QString& path) const;

    // The stored form: the eight keys, "createdAt" as local ISO-8601
    // without a zone, the status as its index, absent values as null; then
    // "copyName", "sourceSize" and "sourceModified" where the record has them.
    Json toMap() const;
    // Throws RecordFormatError for a value that is not such a map. A
    // "copyName" that is not a plain file name is refused.
    static LivePhotoRecord fromMap(const Json& map);
};

using LivePhotoPtr = std::shared_ptr<LivePhotoRecord>;

// The live camera mode's photos, kept per event in the preference store,
// copied to the gallery, uploaded as printable results and sent to the
// cloud print queue. One for the process, made on first use.
class LiveCameraProvider : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kStyleId = 30;
    static inline const QString kKeyPrefix = QStringLiteral("live_camera_photos_");
    // The stored lists stay far below the preference file's limit (8 MB):
    // each keeps its newest kMaxPhotosPerEvent photos within kMaxListBytes
    // of text (photos being uploaded stay too), and only the lists of the
    // kMaxEventLists events with the latest photos, none older than
    // kKeepDays, are kept; the current event's list always. Pruned on write.
    static constexpr int kMaxPhotosPerEvent = 500;
    static constexpr qint64 kMaxListBytes = 256 * 1024;
    static constexpr int kKeepDays = 14;
    static constexpr int kMaxEventLists = 10;
    // In ms since the epoch: when the newest photo ever dropped from a list
    // was taken. A file that came into the folder before it is one of those
    // photos, not a new one.
    static inline const QString kDroppedUntilKey = QStringLiteral("live_camera_dropped_until");
    // In the secrets store: the random key the access code is hashed with.
    static inline const QString kCodeKeySecret = QStringLiteral("live_camera_code_key");
    // A photo is not copied when the disk would keep less free than this
    // after it: the stores and prints of the booth need the room more.
    static constexpr qint64 kCopyReserveBytes = 256LL * 1024 * 1024;

    // Where the booth keeps its copies of the photos, owner-only; each copy
    // goes with its record.
    static QString copyFolder();

    explicit LiveCameraProvider(QObject* parent = nullptr);

    const QList<LivePhotoPtr>& photos() const { return m_photos; }
    std::optional<QString> lastError() const { return m_lastError; }
    // Whether a photo file is on the wall of this event or of another one
    // the booth keeps a list for, or was dropped from such a list: the hot
    // folder holds the files of every event, and a photo of one event never
    // moves to another's wall, nor comes back as a new one. A file that is
    // not the picture a record took from its path (another size or time of
    // change) is not held: it is a new photo under a name taken before.
    bool holdsPath(const QString& path) const;

    // Reads the current event's list (replacing the one held). Never fails.
    void loadPhotoList();
    // A file that does not decode to its end (or unpacks past the booth's
    // decoded-area limit) is refused with a log line: it is not listed,
    // copied to the gallery or ever uploaded. The photo is copied into
    // copyFolder() first; where that fails (the warning names a full disk)
    // it is listed from its file as delivered, and an earlier photo listed
    // so from the same path, whose picture is now gone, leaves the wall.
    void addPhoto(const QString& path);
    void notifyAndSave();
    void savePhotoList();
    // The per-event part of the key: the stored product id, else a keyed
    // hash of the access code ("code_" + 16 hex digits), else "unknown".
    static QString photoListKeySuffix(PreferenceStore& prefs);
    static QString photoListKey();

    // When another event is logged in now, its own list replaces the one
    // held (announced), so the old list is never shown for it nor saved
    // under its key. The page runs it when it opens; every change runs it
    // first.
    void followEvent();
    // Whether the photo is one of the current event's list (by identity).
    bool holdsPhoto(const LivePhotoPtr& photo) const;

    QCoro::Task<> saveToGallery(QString path);
    // Refused (false, nothing sent) for a photo that is not in the current
    // event's list, at the start and before each of its requests: a photo of
    // another event never goes into this one.
    QCoro::Task<bool> uploadPhoto(LivePhotoPtr photo);
    QCoro::Task<bool> sendToCloudPrint(LivePhotoPtr photo, int copies);

signals:
    void changed();

private:
    void fail(LivePhotoRecord& photo, const QString& error);
    // Drops what the list may not keep; whether anything went.
    bool prunePhotos();
    // Drops the other events' lists past the days and the count.
    void pruneOtherEvents();
    void noteDropped(qint64 newestDroppedMs);
    // The copy's file name, or nothing with a warning in the log file.
    std::optional<QString> copyPhoto(const QString& path, const QString& id, qint64 size,
                                     qint64 modifiedMs);
    // Drops the photos without a copy whose file is now another picture.
    bool retireReplaced(const QString& path = QString());
    // Removes the copies of photos no list holds any more.
    static void removeCopies(const QStringList& names);
    // Removes the copies no list names that are older than any photo a list
    // keeps: a list that did not read (a damaged store, an item kept aside)
    // may still name a younger one.
    void sweepCopies(const QSet<QString>& kept);

    QList<LivePhotoPtr> m_photos;
    std::optional<QString> m_lastError;
    QString m_loadedKey;
    // The photo files of the other events' stored lists, read with the list
    // of this one (those lists do not change meanwhile), with the records
    // that name them (for their source stamps).
    QMultiHash<QString, LivePhotoRecord> m_otherEventPaths;
    // The copies of those lists by key.
    QHash<QString, QStringList> m_otherEventCopies;
    // Those lists by key, with the time of their newest photo (ms; -1 for
    // an empty list). Lists that do not read are not among them.
    QHash<QString, qint64> m_otherEventNewest;
    qint64 m_droppedUntilMs = -1;
};
