#include "guest/live_camera_provider.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QVariantMap>

#include "api/api_service.h"
#include "api/json_values.h"
#include "app/app_paths.h"
#include "app/atomic_file.h"
#include "app/clock.h"
#include "app/exception_text.h"
#include "app/json_text.h"
#include "app/log_service.h"
#include "app/preference_store.h"
#include "app/write_failure.h"
#include "camera/photo_file_check.h"
#include "platform/method_channel.h"
#include "printing/print_chain.h"
#include "session/session_records.h"

namespace {

const QString kTag = QStringLiteral("[LiveCameraProvider] ");

void say(const QString& text) { debugPrint(kTag + text); }

// A refusal the way a plain error renders itself.
class LiveUploadRefusal : public std::runtime_error {
public:
    explicit LiveUploadRefusal(const QString& message)
        : std::runtime_error((QStringLiteral("Exception: ") + message).toStdString()) {}
};

QString messageOr(const Json& answer, const QString& fallback) {
    const std::optional<QString> message = JsonValues::optionalText(answer, "message");
    return message && !message->isEmpty() ? *message : fallback;
}

Json textOrNull(const std::optional<QString>& text) { return JsonValues::textOrNull(text); }

std::optional<QString> optionalTextOf(const Json& map, const char* key) {
    const Json* value = presentValue(map, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) {
        throw RecordFormatError(std::string(key) + " must be a text, not " + value->type_name());
    }
    return QString::fromStdString(value->get<std::string>());
}

std::optional<qint64> optionalIntOf(const Json& map, const char* key) {
    const Json* value = presentValue(map, key);
    if (!value) return std::nullopt;
    if (!value->is_number_integer())
        throw RecordFormatError(std::string(key) + " must be an integer, not " + value->type_name());
    return value->get<qint64>();
}

// A copy's name as stored, when it names a file of the copy folder and
// nothing else: a stored list from outside never points the booth's reads
// or removals elsewhere.
bool isCopyName(const QString& name) {
    return !name.isEmpty() && name.size() <= 255 && AppPaths::sanitizeFileName(name) == name;
}

QString requiredTextOf(const Json& map, const char* key) {
    const Json* value = presentValue(map, key);
    if (!value || !value->is_string())
        throw RecordFormatError(std::string(key) + " must be a text");
    return QString::fromStdString(value->get<std::string>());
}

// The random key of the code hash, made once and kept with the secrets.
QByteArray codeHashKey() {
    PreferenceStore& secrets = PreferenceStore::secrets();
    const std::optional<QString> stored = secrets.stringOrDrop(LiveCameraProvider::kCodeKeySecret);
    QByteArray key = stored ? QByteArray::fromHex(stored->toLatin1()) : QByteArray();
    if (key.size() == 32) return key;
    key.resize(32);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(key.data()),
                                         reinterpret_cast<quint32*>(key.data() + key.size()));
    if (!secrets.setString(LiveCameraProvider::kCodeKeySecret, QString::fromLatin1(key.toHex()))) {
        say(QStringLiteral("could not keep the list key; this run's lists use a key of their own"));
    }
    return key;
}

// When a stored photo was taken (ms since the epoch), or -1 when its
// record does not say.
qint64 takenMs(const Json& item) {
    const Json* created = presentValue(item, "createdAt");
    if (!created || !created->is_string()) return -1;
    const QString text = QString::fromStdString(created->get<std::string>());
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid()) at = QDateTime::fromString(text, Qt::ISODate);
    return at.isValid() ? at.toMSecsSinceEpoch() : -1;
}

// Walks a newest-first list and tells for each entry (by its text's size)
// whether the list keeps it: the newest kMaxPhotosPerEvent within
// kMaxListBytes, the newest one always. Once full, it stays full.
class ListBudget {
public:
    bool keeps(qint64 entryBytes) {
        m_full =
            m_full || (m_kept > 0 && (m_kept >= LiveCameraProvider::kMaxPhotosPerEvent ||
                                      m_bytes + entryBytes > LiveCameraProvider::kMaxListBytes));
        if (m_full) return false;
        take(entryBytes);
        return true;
    }
    // An entry kept past the budget (a photo being uploaded).
    void take(qint64 entryBytes) {
        ++m_kept;
        m_bytes += entryBytes;
    }

private:
    bool m_full = false;
    int m_kept = 0;
    qint64 m_bytes = 2;  // "[]"
};

// The stored lists of the events other than the one under ownKey: their
// photo files and the time of their newest photo. A list stored before lists
// were bounded is cut down here once (what it drops is noted in droppedUntil).
// What does not read is passed over and left as it is.
struct OtherEvents {
    QMultiHash<QString, LivePhotoRecord> paths;
    QHash<QString, QStringList> copies;
    QHash<QString, qint64> newest;
    qint64 droppedUntil = -1;
    // The copies of the photos a cut dropped.
    QStringList droppedCopies;
};

// What the other events' lists tell of one photo: its copy and source.
// Parts of a record that do not read are left out.
LivePhotoRecord sourceOf(const Json& item) {
    LivePhotoRecord record;
    const auto text = [&item](const char* key) -> std::optional<QString> {
        const Json* value = presentValue(item, key);
        if (!value || !value->is_string()) return std::nullopt;
        return QString::fromStdString(value->get<std::string>());
    };
    const auto number = [&item](const char* key) -> std::optional<qint64> {
        const Json* value = presentValue(item, key);
        if (!value || !value->is_number_integer()) return std::nullopt;
        return value->get<qint64>();
    };
    record.localPath = text("localPath").value_or(QString());
    record.copyName = text("copyName");
    if (record.copyName && !isCopyName(*record.copyName)) record.copyName.reset();
    record.sourceSize = number("sourceSize");
    record.sourceModifiedMs = number("sourceModified");
    return record;
}

OtherEvents readOtherEvents(PreferenceStore& prefs, const QString& ownKey) {
    OtherEvents events;
    for (const QString& key : prefs.keys()) {
        if (!key.startsWith(LiveCameraProvider::kKeyPrefix) || key == ownKey ||
            key.endsWith(QLatin1String("_unreadable")))
            continue;
        std::optional<QString> text;
        try {
            text = prefs.getString(key);
        } catch (const std::exception&) {
            continue;
        }
        if (!text) continue;
        const Json list = parseJsonBytes(text->toUtf8());
        if (!list.is_array()) continue;
        Json kept = Json::array();
        ListBudget budget;
        qint64 newest = -1;
        for (const Json& item : list) {
            const qint64 taken = takenMs(item);
            const LivePhotoRecord source = sourceOf(item);
            if (!budget.keeps(dumpJson(item).size() + 1)) {
                events.droppedUntil = std::max(events.droppedUntil, taken);
                if (source.copyName) events.droppedCopies.append(*source.copyName);
                continue;
            }
            kept.push_back(item);
            newest = std::max(newest, taken);
            if (!source.localPath.isEmpty()) events.paths.insert(source.localPath, source);
            if (source.copyName) events.copies[key].append(*source.copyName);
        }
        if (kept.size() < list.size() && !prefs.setString(key, QString::fromUtf8(dumpJson(kept)))) {
            say(QStringLiteral("could not cut down the stored list ") + key);
            // The copies stay with the records that are still stored.
            events.droppedCopies.clear();
        }
        events.newest.insert(key, newest);
    }
    return events;
}

}  // namespace

// ---- LivePhotoRecord ---------------------------------------------------------

Json LivePhotoRecord::toMap() const {
    Json map = Json::object();
    map["id"] = jsonKey(id);
    map["localPath"] = jsonKey(localPath);
    map["createdAt"] = jsonKey(createdAt.toString(Qt::ISODateWithMs));
    map["uploadStatus"] = writeLivePhotoUploadStatus(uploadStatus);
    map["errorMsg"] = textOrNull(errorMsg);
    map["ossKey"] = textOrNull(ossKey);
    map["resultId"] = textOrNull(resultId);
    map["drawId"] = textOrNull(drawId);
    // Only where there is something to say: a list of photos without copies
    // stays as earlier versions wrote it.
    if (copyName) map["copyName"] = jsonKey(*copyName);
    if (sourceSize) map["sourceSize"] = *sourceSize;
    if (sourceModifiedMs) map["sourceModified"] = *sourceModifiedMs;
    return map;
}

QString LivePhotoRecord::imagePath() const {
    if (!copyName) return localPath;
    const QString copy = LiveCameraProvider::copyFolder() + QLatin1Char('/') + *copyName;
    // A copy lost (removed by hand, a power cut before it reached the disk)
    // while its file still holds the same photo: the file is this photo.
    if (!QFileInfo::exists(copy) && sourceSize && sourceModifiedMs && isSourceOf(localPath))
        return localPath;
    return copy;
}

QString LivePhotoRecord::imageKey() const {
    // A copy's name is unique in its folder; a photo without one is its file.
    return copyName ? QStringLiteral("copy:") + *copyName
                    : QStringLiteral("file:") + id + QLatin1Char(':') + localPath;
}

bool LivePhotoRecord::isSourceOf(const QString& path) const {
    if (path != localPath) return false;
    if (!sourceSize || !sourceModifiedMs) return true;
    const QFileInfo info(path);
    return info.isFile() && info.size() == *sourceSize &&
           info.lastModified().toMSecsSinceEpoch() == *sourceModifiedMs;
}

LivePhotoRecord LivePhotoRecord::fromMap(const Json& map) {
    if (!map.is_object())
        throw RecordFormatError(std::string("a photo must be a map, not ") + map.type_name());
    LivePhotoRecord record;
    record.id = requiredTextOf(map, "id");
    record.localPath = requiredTextOf(map, "localPath");
    const QString created = requiredTextOf(map, "createdAt");
    record.createdAt = QDateTime::fromString(created, Qt::ISODateWithMs);
    if (!record.createdAt.isValid()) record.createdAt = QDateTime::fromString(created, Qt::ISODate);
    if (!record.createdAt.isValid()) throw RecordFormatError("createdAt is no ISO-8601 date-time");
    const Json* status = presentValue(map, "uploadStatus");
    record.uploadStatus = readLivePhotoUploadStatus(status ? *status : Json());
    record.errorMsg = optionalTextOf(map, "errorMsg");
    record.ossKey = optionalTextOf(map, "ossKey");
    record.resultId = optionalTextOf(map, "resultId");
    record.drawId = optionalTextOf(map, "drawId");
    record.copyName = optionalTextOf(map, "copyName");
    if (record.copyName && !isCopyName(*record.copyName))
        throw RecordFormatError("copyName is no file name of the copy folder");
    record.sourceSize = optionalIntOf(map, "sourceSize");
    record.sourceModifiedMs = optionalIntOf(map, "sourceModified");
    return record;
}

// ---- LiveCameraProvider ------------------------------------------------------

LiveCameraProvider::LiveCameraProvider(QObject* parent) : QObject(parent) { loadPhotoList(); }

QString LiveCameraProvider::copyFolder() {
    return AppPaths::dataDir() + QStringLiteral("/live_camera");
}

bool LiveCameraProvider::holdsPath(const QString& path) const {
    // A file under a name taken before that is not the picture taken then
    // is a new photo (a tether tool reused the name while the page was closed).
    for (const LivePhotoPtr& photo : m_photos) {
        if (photo->isSourceOf(path)) return true;
    }
    for (auto it = m_otherEventPaths.constFind(path);
         it != m_otherEventPaths.cend() && it.key() == path; ++it) {
        if (it->isSourceOf(path)) return true;
    }
    if (m_droppedUntilMs < 0) return false;
    // A photo dropped from a list came into the folder before it was taken.
    // When a file came is the latest of its times: a copy may keep an old
    // time of change, never an old time of creation or metadata change.
    const QFileInfo info(path);
    qint64 arrived = -1;
    for (const QDateTime& time :
         {info.birthTime(), info.metadataChangeTime(), info.lastModified()}) {
        if (time.isValid()) arrived = std::max(arrived, time.toMSecsSinceEpoch());
    }
    return arrived >= 0 && arrived <= m_droppedUntilMs;
}

QString LiveCameraProvider::photoListKeySuffix(PreferenceStore& prefs) {
    const std::optional<QString> productId = prefs.stringOrDrop(QStringLiteral("productId"));
    if (productId && !productId->isEmpty()) return *productId;
    // The access code is a secret: only a keyed hash of it names the list
    // (a plain hash of a six-digit code is undone by trying them all).
    const std::optional<QString> code =
        PreferenceStore::secrets().stringOrDrop(QStringLiteral("loginCode"));
    if (code && !code->isEmpty()) {
        const QByteArray mac = QMessageAuthenticationCode::hash(code->toUtf8(), codeHashKey(),
                                                                QCryptographicHash::Sha256);
        return QStringLiteral("code_") + QString::fromLatin1(mac.toHex().left(16));
    }
    return QStringLiteral("unknown");
}

QString LiveCameraProvider::photoListKey() {
    return kKeyPrefix + photoListKeySuffix(PreferenceStore::instance());
}

void LiveCameraProvider::loadPhotoList() {
    PreferenceStore& prefs = PreferenceStore::instance();
    const QString key = photoListKey();
    m_loadedKey = key;
    try {
        m_droppedUntilMs = prefs.getInt(kDroppedUntilKey).value_or(-1);
    } catch (const std::exception&) {
        // Not a number: as if nothing was dropped yet.
        m_droppedUntilMs = -1;
    }
    OtherEvents others = readOtherEvents(prefs, key);
    m_otherEventPaths = std::move(others.paths);
    m_otherEventCopies = std::move(others.copies);
    m_otherEventNewest = std::move(others.newest);
    noteDropped(others.droppedUntil);
    removeCopies(others.droppedCopies);
    QList<LivePhotoPtr> loaded;
    std::optional<QString> text;
    try {
        text = prefs.getString(key);
    } catch (const std::exception& e) {
        say(QStringLiteral("Failed to load cache: ") + QString::fromUtf8(e.what()));
    }
    if (!text) {
        // Another event's records never stay on the wall of this one.
        if (!m_photos.isEmpty()) {
            m_photos.clear();
            emit changed();
        }
        sweepCopies({});
        return;
    }
    bool damaged = false;
    const Json list = parseJsonBytes(text->toUtf8());
    if (!list.is_array()) {
        say(QStringLiteral("Failed to load cache: the stored list is no JSON list"));
        damaged = true;
    } else {
        for (const Json& item : list) {
            try {
                auto record = std::make_shared<LivePhotoRecord>(LivePhotoRecord::fromMap(item));
                // Nothing uploads in a new run: a record stored mid-upload
                // may be uploaded again.
                if (record->uploadStatus == LivePhotoUploadStatus::uploading) {
                    record->uploadStatus = LivePhotoUploadStatus::idle;
                }
                loaded.append(std::move(record));
            } catch (const std::exception& e) {
                say(QStringLiteral("Failed to load cache item, skipped: ") +
                    QString::fromUtf8(e.what()));
                damaged = true;
            }
        }
    }
    if (damaged && !prefs.setString(key + QStringLiteral("_unreadable"), *text)) {
        say(QStringLiteral("could not keep the unreadable list aside"));
    }
    m_photos = std::move(loaded);
    // A list stored before lists were bounded is cut down at once.
    const bool pruned = prunePhotos();
    QSet<QString> own;
    for (const LivePhotoPtr& photo : m_photos)
        if (photo->copyName) own.insert(*photo->copyName);
    // The copies of items that did not read go (their text is kept aside).
    sweepCopies(own);
    emit changed();
    if (pruned) savePhotoList();
}

void LiveCameraProvider::followEvent() {
    if (photoListKey() != m_loadedKey) loadPhotoList();
}

bool LiveCameraProvider::holdsPhoto(const LivePhotoPtr& photo) const {
    return photo && m_photos.contains(photo);
}

void LiveCameraProvider::addPhoto(const QString& path) {
    // Taken before the check: the copy is made only of the bytes checked.
    const QFileInfo source(path);
    const qint64 size = source.size();
    const qint64 modifiedMs = source.lastModified().toMSecsSinceEpoch();
    if (const std::optional<QString> refusal = PhotoFileCheck::refusalReason(path)) {
        logWarning(kTag + QStringLiteral("⚠️ 照片无法解码，未加入: ") + path +
                   QStringLiteral(" (") + *refusal + QStringLiteral(")"));
        return;
    }
    followEvent();
    auto record = std::make_shared<LivePhotoRecord>();
    record->id = QString::number(Clock::instance().nowMillis());
    record->localPath = path;
    record->createdAt = Clock::instance().now().toLocalTime();
    record->sourceSize = size;
    record->sourceModifiedMs = modifiedMs;
    record->copyName = copyPhoto(path, record->id, size, modifiedMs);
    // The earlier photos of this path without a copy showed its file, which
    // now holds this picture.
    retireReplaced(path);
    m_photos.prepend(record);
    notifyAndSave();
    saveToGallery(record->imagePath());
}

std::optional<QString> LiveCameraProvider::copyPhoto(const QString& path, const QString& id,
                                                     qint64 size, qint64 modifiedMs) {
    const auto refuse = [&path](const QString& why) -> std::optional<QString> {
        logWarning(kTag + QStringLiteral("⚠️ 照片未能复制，将直接使用原文件: ") + path +
                   QStringLiteral(" (") + why + QStringLiteral(")"));
        return std::nullopt;
    };
    const QString folder = copyFolder();
    if (!QDir().mkpath(folder) ||
        !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner)) {
        return refuse(QStringLiteral("cannot make ") + folder);
    }
    const QStorageInfo storage(folder);
    if (storage.isValid() && storage.bytesAvailable() >= 0 &&
        storage.bytesAvailable() < size + kCopyReserveBytes) {
        return refuse(QString::fromUtf8(WriteFailure::kNoSpaceZh));
    }
    if (size <= 0 || size > PhotoFileCheck::kMaxFileBytes)
        return refuse(QStringLiteral("the file is empty or too large"));
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) return refuse(in.errorString());
    // The bytes that were checked: a file written meanwhile is not them.
    const QByteArray bytes = in.read(size + 1);
    const QFileInfo after(path);
    if (bytes.size() != size || after.size() != size ||
        after.lastModified().toMSecsSinceEpoch() != modifiedMs) {
        return refuse(QStringLiteral("the file changed while it was read"));
    }
    const QString stem =
        AppPaths::sanitizeFileName(QFileInfo(path).fileName(), QStringLiteral("photo.jpg"))
            .left(120);
    for (int n = 0; n < 100; ++n) {
        const QString name = id + (n ? QLatin1Char('_') + QString::number(n) : QString()) +
                             QLatin1Char('_') + stem;
        const QString target = folder + QLatin1Char('/') + name;
        // A taken name is another photo's copy; only this booth writes here.
        if (QFileInfo::exists(target)) continue;
        const AtomicFile::Result written = AtomicFile::write(
            target, bytes, {QFileDevice::ReadOwner | QFileDevice::WriteOwner, /*durable=*/true});
        if (!written) return refuse(written.error);
        return name;
    }
    return refuse(QStringLiteral("no free name for ") + stem);
}

bool LiveCameraProvider::retireReplaced(const QString& path) {
    QStringList retired;
    const qsizetype before = m_photos.size();
    m_photos.removeIf([&](const LivePhotoPtr& photo) {
        if (photo->copyName || photo->uploadStatus == LivePhotoUploadStatus::uploading)
            return false;
        const bool replaced = path.isEmpty()
                                  ? photo->sourceSize && photo->sourceModifiedMs &&
                                        QFileInfo::exists(photo->localPath) &&
                                        !photo->isSourceOf(photo->localPath)
                                  : photo->localPath == path;
        if (replaced) retired.append(photo->localPath);
        return replaced;
    });
    for (const QString& file : retired) {
        logWarning(kTag + QStringLiteral("⚠️ 照片文件已被新照片覆盖，旧照片已移出: ") + file);
    }
    return m_photos.size() != before;
}

void LiveCameraProvider::removeCopies(const QStringList& names) {
    for (const QString& name : names) {
        if (!isCopyName(name)) continue;
        const QString file = copyFolder() + QLatin1Char('/') + name;
        if (QFileInfo::exists(file) && !QFile::remove(file))
            say(QStringLiteral("could not remove the copy ") + file);
    }
}

void LiveCameraProvider::sweepCopies(const QSet<QString>& kept) {
    const QDir folder(copyFolder());
    if (!folder.exists()) return;
    QSet<QString> held = kept;
    for (const QStringList& names : std::as_const(m_otherEventCopies))
        for (const QString& name : names) held.insert(name);
    const QDateTime cutoff = Clock::instance().now().addDays(-kKeepDays);
    QStringList orphans;
    for (const QFileInfo& file : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        if (!held.contains(file.fileName()) && file.lastModified() < cutoff)
            orphans.append(file.fileName());
    removeCopies(orphans);
}

void LiveCameraProvider::notifyAndSave() {
    prunePhotos();
    emit changed();
    savePhotoList();
}

bool LiveCameraProvider::prunePhotos() {
    QList<LivePhotoPtr> kept;
    ListBudget budget;
    qint64 dropped = -1;
    for (const LivePhotoPtr& photo : m_photos) {
        const qint64 bytes = dumpJson(photo->toMap()).size() + 1;
        if (budget.keeps(bytes)) {
            kept.append(photo);
        } else if (photo->uploadStatus == LivePhotoUploadStatus::uploading) {
            // Dropped now, its upload would be refused half-way.
            budget.take(bytes);
            kept.append(photo);
        } else {
            dropped = std::max(dropped, photo->createdAt.toMSecsSinceEpoch());
        }
    }
    if (kept.size() == m_photos.size()) return false;
    QStringList copies;
    for (const LivePhotoPtr& photo : m_photos)
        if (photo->copyName && !kept.contains(photo)) copies.append(*photo->copyName);
    m_photos = std::move(kept);
    noteDropped(dropped);
    removeCopies(copies);
    return true;
}

void LiveCameraProvider::pruneOtherEvents() {
    const qint64 cutoff = Clock::instance().nowMillis() - qint64(kKeepDays) * 24 * 3600 * 1000;
    QList<std::pair<qint64, QString>> byNewest;
    for (auto it = m_otherEventNewest.cbegin(); it != m_otherEventNewest.cend(); ++it)
        byNewest.append({it.value(), it.key()});
    std::sort(byNewest.begin(), byNewest.end(), std::greater<>());
    QSet<QString> dropped;
    qint64 droppedNewest = -1;
    for (qsizetype i = 0; i < byNewest.size(); ++i) {
        // The current event's list is one of the kMaxEventLists.
        if (i < kMaxEventLists - 1 && byNewest[i].first >= cutoff) continue;
        dropped.insert(byNewest[i].second);
        droppedNewest = std::max(droppedNewest, byNewest[i].first);
    }
    if (dropped.isEmpty()) return;
    if (!PreferenceStore::instance().removeIf(
            [&dropped](const QString& key) { return dropped.contains(key); })) {
        say(QStringLiteral("could not drop the lists of earlier events"));
        return;
    }
    QStringList copies;
    for (const QString& key : dropped) {
        m_otherEventNewest.remove(key);
        copies += m_otherEventCopies.take(key);
    }
    removeCopies(copies);
    say(QStringLiteral("dropped the lists of %1 earlier events").arg(dropped.size()));
    noteDropped(droppedNewest);
}

void LiveCameraProvider::noteDropped(qint64 newestDroppedMs) {
    if (newestDroppedMs <= m_droppedUntilMs) return;
    m_droppedUntilMs = newestDroppedMs;
    if (!PreferenceStore::instance().setInt(kDroppedUntilKey, newestDroppedMs)) {
        say(QStringLiteral("could not keep the time of the dropped photos"));
    }
}

void LiveCameraProvider::savePhotoList() {
    const QString key = photoListKey();
    if (key != m_loadedKey) {
        // Never under another event's key; the change waits for the next
        // step, which loads that event's list first.
        say(QStringLiteral("the event changed; the list is not saved under its key"));
        return;
    }
    if (prunePhotos()) emit changed();
    Json list = Json::array();
    for (const LivePhotoPtr& photo : m_photos) list.push_back(photo->toMap());
    if (!PreferenceStore::instance().setString(key, QString::fromUtf8(dumpJson(list)))) {
        say(QStringLiteral("could not save the photo list"));
        return;
    }
    pruneOtherEvents();
}

QCoro::Task<> LiveCameraProvider::saveToGallery(QString path) {
    try {
        QVariantMap arguments{{QStringLiteral("path"), path}};
        auto call = deviceChannel().invokeMethod(QStringLiteral("saveToGallery"), arguments);
        co_await call;
        say(QStringLiteral("照片同步到系统相册成功: ") + path);
    } catch (...) {
        say(QStringLiteral("照片同步到系统相册失败: ") + exceptionText(std::current_exception()));
    }
}

void LiveCameraProvider::fail(LivePhotoRecord& photo, const QString& error) {
    followEvent();
    photo.errorMsg = error;
    photo.uploadStatus = LivePhotoUploadStatus::failed;
    say(QStringLiteral("照片上传出错: ") + error);
    notifyAndSave();
}

QCoro::Task<bool> LiveCameraProvider::uploadPhoto(LivePhotoPtr photo) {
    if (!photo) co_return false;
    if (photo->uploadStatus == LivePhotoUploadStatus::uploading ||
        photo->uploadStatus == LivePhotoUploadStatus::uploaded) {
        co_return true;
    }
    QPointer<LiveCameraProvider> self(this);
    // The backend session is the logged-in event's: a photo of another
    // event's list must not go into it.
    const auto ofThisEvent = [this, &photo] {
        followEvent();
        if (holdsPhoto(photo)) return true;
        say(QStringLiteral("照片不属于当前活动，已拒绝上传: ") + photo->localPath);
        return false;
    };
    if (!ofThisEvent()) co_return false;
    // Its file holds another photo now: sent, it would be that one.
    if (!photo->copyName && retireReplaced()) {
        notifyAndSave();
        if (!holdsPhoto(photo)) co_return false;
    }
    photo->uploadStatus = LivePhotoUploadStatus::uploading;
    photo->errorMsg.reset();
    notifyAndSave();

    std::optional<QString> failure;
    try {
        auto uploading = ApiService::instance().uploadOriginalImage(photo->imagePath());
        const Json upload = co_await uploading;
        if (!JsonValues::isCodeZero(upload) || !JsonValues::hasData(upload)) {
            throw LiveUploadRefusal(messageOr(upload, QStringLiteral("上传原图失败")));
        }
        const std::optional<QString> key =
            JsonValues::optionalText(*presentValue(upload, "data"), "key");
        if (!key || key->isEmpty()) throw LiveUploadRefusal(QStringLiteral("未能获取到 OSS Key"));
        if (!self || !ofThisEvent()) co_return false;
        photo->ossKey = *key;
        notifyAndSave();

        auto registering = ApiService::instance().submitResultDraw(QStringList{*key}, kStyleId);
        const Json draw = co_await registering;
        const QString refused = QStringLiteral("云端生图记录注册失败");
        if (!JsonValues::isCodeZero(draw) || !JsonValues::hasData(draw)) {
            throw LiveUploadRefusal(messageOr(draw, refused));
        }
        const Json& data = *presentValue(draw, "data");
        if (!data.is_object()) throw LiveUploadRefusal(refused);
        std::optional<QString> resultId;
        std::optional<QString> drawId;
        try {
            resultId = JsonValues::optionalId(data, "resultId");
            drawId = JsonValues::optionalId(data, "drawId");
        } catch (const JsonValues::MalformedIdError& e) {
            say(QString::fromUtf8(e.what()));
            throw LiveUploadRefusal(refused);
        }
        // Without both ids the photo could neither print nor be retried.
        if (!resultId || resultId->isEmpty() || !drawId || drawId->isEmpty())
            throw LiveUploadRefusal(refused);
        if (!self || !ofThisEvent()) co_return false;
        photo->resultId = resultId;
        photo->drawId = drawId;

        bool numeric = false;
        const qint64 resultNumber = resultId->toLongLong(&numeric);
        if (!numeric) {
            // A merge against another number would confirm someone else's result.
            say(QStringLiteral("⚠️ 提交合并确认失败，可能影响打印: resultId is no "
                               "integer: ") +
                *resultId);
        } else {
            auto merging = ApiService::instance().submitMergeResult(resultNumber, kStyleId, *key);
            const Json merge = co_await merging;
            if (!JsonValues::isCodeZero(merge)) {
                say(QStringLiteral("⚠️ 提交合并确认失败，可能影响打印: ") +
                    JsonValues::optionalText(merge, "message").value_or(QStringLiteral("null")));
            }
        }
    } catch (const LiveUploadRefusal& refusal) {
        failure = QString::fromUtf8(refusal.what());
    } catch (...) {
        failure = ApiService::describeError(std::current_exception());
    }
    if (!self) co_return false;
    if (failure) {
        fail(*photo, *failure);
        co_return false;
    }
    followEvent();
    photo->uploadStatus = LivePhotoUploadStatus::uploaded;
    say(QStringLiteral("照片上传并注册成功, resultId=") +
        photo->resultId.value_or(QStringLiteral("null")));
    notifyAndSave();
    co_return true;
}

QCoro::Task<bool> LiveCameraProvider::sendToCloudPrint(LivePhotoPtr photo, int copies) {
    if (!photo || photo->uploadStatus != LivePhotoUploadStatus::uploaded) {
        m_lastError = QStringLiteral("必须先上传照片才能打印");
        emit changed();
        co_return false;
    }
    if (!photo->resultId || !photo->drawId) {
        m_lastError = QStringLiteral("缺失云端打印凭证(resultId/drawId)，请重新上传");
        emit changed();
        co_return false;
    }
    // The print queue is the logged-in event's: another event's result ids
    // would print its photo there.
    followEvent();
    if (!holdsPhoto(photo)) {
        say(QStringLiteral("照片不属于当前活动，已拒绝打印: ") + photo->localPath);
        m_lastError = QStringLiteral("照片不属于当前活动，无法打印");
        emit changed();
        co_return false;
    }
    QPointer<LiveCameraProvider> self(this);
    m_lastError.reset();
    emit changed();
    // The one cloud submit of the booth's print chain.
    auto sending = PrintChain::submitToCloud(QStringLiteral("[LiveCameraProvider] "),
                                             *photo->resultId, *photo->drawId, copies);
    const CloudSubmit submitted = co_await sending;
    std::optional<QString> failure;
    if (submitted.error) failure = ApiService::describeError(submitted.error);
    const Json& answer = submitted.answer;
    if (!self) co_return false;
    if (failure) {
        m_lastError = QStringLiteral("打印请求出错: ") + *failure;
        emit changed();
        co_return false;
    }
    if (JsonValues::isCodeZero(answer)) {
        say(QStringLiteral("发送云端打印指令成功"));
        co_return true;
    }
    m_lastError = messageOr(answer, QStringLiteral("发送打印失败"));
    emit changed();
    co_return false;
}
