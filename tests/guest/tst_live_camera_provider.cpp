#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>

#include <QTemporaryDir>

#include <unistd.h>

#include "app/write_failure.h"
#include "guest/live_photo_images.h"
#include "live_camera_fixture.h"
#include "platform/gallery_channel.h"
#include "platform/method_channel.h"
#include "support/test_main.h"

using namespace LiveApi;

namespace {

Json record(const std::string& id, int status, const Json& extra = Json::object()) {
    Json map = Json::object({{"id", id},
                             {"localPath", "/photos/" + id + ".jpg"},
                             {"createdAt", "2026-03-07T09:05:00.000"},
                             {"uploadStatus", status},
                             {"errorMsg", nullptr},
                             {"ossKey", nullptr},
                             {"resultId", nullptr},
                             {"drawId", nullptr}});
    for (auto it = extra.begin(); it != extra.end(); ++it) map[it.key()] = it.value();
    return map;
}

void storeList(const QString& key, const Json& list) {
    QVERIFY(PreferenceStore::instance().setString(key, QString::fromUtf8(dumpJson(list))));
}

// count photos of an event, newest first, a minute apart; the newest taken at newest.
Json photoList(const QString& event, int count, const QDateTime& newest,
               const Json& extra = Json::object()) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        const std::string id = (event + "-" + QString::number(i)).toStdString();
        Json item = record(id, 0, extra);
        item["localPath"] = jsonKey("/photos/" + event + "/" + QString::number(i) + ".jpg");
        item["createdAt"] = jsonKey(newest.addSecs(-60 * i).toString(Qt::ISODateWithMs));
        list.push_back(item);
    }
    return list;
}

QStringList listKeys() {
    QStringList keys;
    for (const QString& key : PreferenceStore::instance().keys())
        if (key.startsWith(LiveCameraProvider::kKeyPrefix)) keys << key;
    keys.sort();
    return keys;
}

Json listAt(const QString& key) {
    return parseJsonBytes(PreferenceStore::instance().getString(key).value_or("null").toUtf8());
}

}  // namespace

class TestLiveCameraProvider : public QObject {
    Q_OBJECT
private slots:
    // Every status with null and filled fields comes back as stored, in
    // order; a record saved mid-upload comes back idle, so it can be sent.
    void storedListRoundTrips() {
        ApiFixture api;
        const Json stored =
            Json::array({record("5", 3, {{"errorMsg", "Exception: 存储已满"}}),
                         record("4", 2, {{"ossKey", "k"}, {"resultId", "41"}, {"drawId", "d"}}),
                         record("3", 1, {{"ossKey", "k3"}}), record("2", 0),
                         record("1", 0, {{"uploadStatus", nullptr}})});
        storeList(LiveCameraProvider::photoListKey(), stored);
        LiveCameraProvider provider;
        QCOMPARE(provider.photos().size(), 5);
        QCOMPARE(provider.photos()[0]->uploadStatus, LivePhotoUploadStatus::failed);
        QCOMPARE(provider.photos()[0]->errorMsg.value_or(""), QString("Exception: 存储已满"));
        QCOMPARE(provider.photos()[1]->drawId.value_or(""), QString("d"));
        QCOMPARE(provider.photos()[2]->uploadStatus, LivePhotoUploadStatus::idle);
        QCOMPARE(provider.photos()[2]->ossKey.value_or(""), QString("k3"));
        QCOMPARE(provider.photos()[2]->createdAt, QDateTime(QDate(2026, 3, 7), QTime(9, 5)));
        provider.savePhotoList();
        Json expected = stored;
        expected[2]["uploadStatus"] = 0;
        expected[4]["uploadStatus"] = 0;
        QCOMPARE(QString::fromUtf8(dumpJson(storedList())), QString::fromUtf8(dumpJson(expected)));
        // Exactly the eight keys, in order.
        QStringList keys;
        const Json head = storedList()[0];
        for (auto it = head.begin(); it != head.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys, QStringList({"id", "localPath", "createdAt", "uploadStatus", "errorMsg",
                                    "ossKey", "resultId", "drawId"}));
    }

    // One bad item is skipped alone; the text as stored is kept aside
    // before the next save can overwrite it.
    void aBadItemIsSkippedAlone_data() {
        QTest::addColumn<QByteArray>("bad");
        QTest::newRow("status 4") << dumpJson(record("2", 4));
        QTest::newRow("not a map") << QByteArray("\"photo\"");
        QTest::newRow("no id") << QByteArray(
            R"({"localPath": "/p.jpg", "createdAt": "2026-03-07T09:05:00"})");
        QTest::newRow("bad date") << dumpJson(record("2", 0, {{"createdAt", "yesterday"}}));
        QTest::newRow("numeric key") << dumpJson(record("2", 0, {{"ossKey", 7}}));
    }
    void aBadItemIsSkippedAlone() {
        QFETCH(QByteArray, bad);
        ApiFixture api;
        const QString key = LiveCameraProvider::photoListKey();
        const QString text = "[" + QString::fromUtf8(dumpJson(record("3", 2))) + "," +
                             QString::fromUtf8(bad) + "," +
                             QString::fromUtf8(dumpJson(record("1", 0))) + "]";
        QVERIFY(PreferenceStore::instance().setString(key, text));
        LiveCameraProvider provider;
        QCOMPARE(provider.photos().size(), 2);
        QCOMPARE(provider.photos()[0]->id, QString("3"));
        QCOMPARE(provider.photos()[1]->id, QString("1"));
        QCOMPARE(PreferenceStore::instance().getString(key + "_unreadable").value_or(""), text);
        provider.addPhoto(writePhoto(api.home.path() + "/hot/new.jpg"));
        QCOMPARE(provider.photos().size(), 3);
        QCOMPARE(storedList().size(), 3u);
        LIVE_COMPARE_JSON(storedList()[0]["localPath"], Json(jsonKey(api.home.path() + "/hot/new.jpg")));
        QCOMPARE(PreferenceStore::instance().getString(key + "_unreadable").value_or(""), text);
    }

    void notAListKeepsTheText() {
        ApiFixture api;
        const QString key = LiveCameraProvider::photoListKey();
        QVERIFY(PreferenceStore::instance().setString(key, "{broken"));
        LiveCameraProvider provider;
        QVERIFY(provider.photos().isEmpty());
        QCOMPARE(PreferenceStore::instance().getString(key + "_unreadable").value_or(""),
                 QString("{broken"));
    }

    // The key names the event; the access code only through a keyed hash.
    void keyTable_data() {
        QTest::addColumn<QString>("productId");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("product") << "88"
                                 << "123456"
                                 << "live_camera_photos_88";
        QTest::newRow("code") << ""
                              << "123456"
                              << "code";
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "live_camera_photos_unknown";
    }
    void keyTable() {
        QFETCH(QString, productId);
        QFETCH(QString, code);
        QFETCH(QString, expected);
        ApiFixture api;
        if (!productId.isEmpty()) PreferenceStore::instance().setString("productId", productId);
        if (!code.isEmpty()) PreferenceStore::secrets().setString("loginCode", code);
        const QString key = LiveCameraProvider::photoListKey();
        if (expected != "code") {
            QCOMPARE(key, expected);
            return;
        }
        const QByteArray secret =
            QByteArray::fromHex(PreferenceStore::secrets()
                                    .getString(LiveCameraProvider::kCodeKeySecret)
                                    .value_or("")
                                    .toLatin1());
        QCOMPARE(secret.size(), 32);
        const QString mac = QString::fromLatin1(
            QMessageAuthenticationCode::hash(code.toUtf8(), secret, QCryptographicHash::Sha256)
                .toHex()
                .left(16));
        QCOMPARE(key, "live_camera_photos_code_" + mac);
        QVERIFY(!key.contains(code));
        // The same code keeps its list; the hash key is never in the plain store.
        QCOMPARE(LiveCameraProvider::photoListKey(), key);
        QVERIFY(!PreferenceStore::instance().contains(LiveCameraProvider::kCodeKeySecret));
        // Another booth (another random key) names it differently.
        PreferenceStore::secrets().remove(LiveCameraProvider::kCodeKeySecret);
        QVERIFY(LiveCameraProvider::photoListKey() != key);
    }

    // A new photo goes to the head, is saved at once, read back by the next
    // run and copied to the gallery.
    void newPhotoIsKeptAndCopied() {
        ApiFixture api;
        installGalleryNativeSide(deviceChannel());
        const QString path = writePhoto(api.home.path() + "/hot/a.jpg");
        {
            LiveCameraProvider provider;
            QSignalSpy changed(&provider, &LiveCameraProvider::changed);
            provider.addPhoto(writePhoto(api.home.path() + "/hot/old.jpg"));
            provider.addPhoto(path);
            QCOMPARE(changed.count(), 2);
            QCOMPARE(provider.photos()[0]->localPath, path);
            QCOMPARE(provider.photos()[0]->uploadStatus, LivePhotoUploadStatus::idle);
            // The gallery gets the booth's own copy, named after the file.
            const std::optional<QString> copy = provider.photos()[0]->copyName;
            QVERIFY(copy && copy->endsWith("_a.jpg"));
            QVERIFY(api.loop.runUntil(
                [&] { return QFile::exists(GalleryNativeSide::galleryFolder() + "/" + *copy); }));
        }
        LiveCameraProvider restarted;
        QCOMPARE(restarted.photos().size(), 2);
        QCOMPARE(restarted.photos()[0]->localPath, path);
        QVERIFY(!restarted.photos()[0]->createdAt.toString(Qt::ISODate).endsWith('Z'));
        deviceChannel().setNativeHandler({});
    }

    // A file that does not decode to its end, or whose source would unpack
    // past the booth's decoded-area limit, never reaches the wall: it is not
    // listed, saved, copied to the gallery or uploaded, and the log says so.
    void aPictureThatDoesNotDecodeIsRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("only starts like a JPEG") << "fake" << "not a JPEG that decodes";
        QTest::newRow("JPEG cut short") << "cut" << "does not decode to its end";
        QTest::newRow("PNG bomb, 30000 x 30000") << "bomb" << "too large to decode (30000x30000)";
        QTest::newRow("PNG cut short") << "cut png" << "does not decode to its end";
        QTest::newRow("GIF larger than it declares") << "gif"
                                                     << "decodes to 4000x2, not the 2x2";
        QTest::newRow("missing file") << "missing" << "not a file";
    }
    void aPictureThatDoesNotDecodeIsRefused() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        ApiFixture api;
        LiveApi::scriptUploadOk(api.backend);
        installGalleryNativeSide(deviceChannel());
        const QString path = api.home.path() + "/hot/x.jpg";
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QByteArray whole = readBytes(writePhoto(path, QSize(640, 480)));
        QByteArray bytes;
        if (kind == "fake") bytes = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(5000, 'j');
        if (kind == "cut") bytes = whole.left(whole.size() / 2);
        if (kind == "bomb") bytes = pngHeaderOnly(30000, 30000);
        if (kind == "gif") bytes = gifWithScreen(4000, 2);
        if (kind == "cut png") {
            writePhoto(path, QSize(640, 480), Qt::darkCyan, "PNG");
            const QByteArray png = readBytes(path);
            bytes = png.left(png.size() * 2 / 3);
        }
        QFile::remove(path);
        if (kind != "missing") writeBytes(path, bytes);

        LiveCameraProvider provider;
        QSignalSpy changed(&provider, &LiveCameraProvider::changed);
        provider.addPhoto(path);
        QVERIFY(provider.photos().isEmpty());
        QCOMPARE(changed.count(), 0);
        QVERIFY(!PreferenceStore::instance().contains(LiveCameraProvider::photoListKey()));
        QTest::qWait(50);
        QVERIFY(QDir(GalleryNativeSide::galleryFolder()).entryList(QDir::Files).isEmpty());
        QCOMPARE(api.backend.requestCount(kUpload), 0);
        const QString log = api.logText();
        QVERIFY2(log.contains("[LiveCameraProvider] ⚠️ 照片无法解码，未加入: " + path) &&
                     log.contains(reason),
                 qPrintable(log));

        // The same place holding a whole picture is taken.
        writePhoto(path);
        provider.addPhoto(path);
        QCOMPARE(provider.photos().size(), 1);
        deviceChannel().setNativeHandler({});
    }

    // The wall's decodes are bounded by the source's area, as every decoder
    // of the booth is: a small JPEG that claims 144 megapixels is never
    // decoded, though the decoder would scale it down to a small result.
    void photoDecodesAreBoundedByTheSourceArea_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("width");
        QTest::addColumn<QSize>("decoded");
        QTest::newRow("photo, thumbnail") << "photo" << LivePhotoImages::kThumbnailWidth << QSize(150, 100);
        QTest::newRow("photo, preview") << "photo" << LivePhotoImages::kPreviewWidth << QSize(1200, 800);
        // Stored 3000 x 2000, it stands upright 2000 x 3000; a stored 200 x
        // 3000 one stands 3000 wide.
        QTest::newRow("turned photo, thumbnail")
            << "turned" << LivePhotoImages::kThumbnailWidth << QSize(150, 225);
        QTest::newRow("turned narrow photo, preview")
            << "turned narrow" << LivePhotoImages::kPreviewWidth << QSize(1200, 80);
        QTest::newRow("bomb, thumbnail") << "bomb" << LivePhotoImages::kThumbnailWidth << QSize(0, 0);
        QTest::newRow("bomb, preview") << "bomb" << LivePhotoImages::kPreviewWidth << QSize(0, 0);
        // The reader declares the first frame, 2 x 2, and decodes the screen.
        QTest::newRow("GIF larger than it declares, thumbnail")
            << "gif" << LivePhotoImages::kThumbnailWidth << QSize(0, 0);
    }
    void photoDecodesAreBoundedByTheSourceArea() {
        QFETCH(QString, kind);
        QFETCH(int, width);
        QFETCH(QSize, decoded);
        QTemporaryDir dir;
        const QString path = dir.filePath("p.jpg");
        if (kind == "photo") writePhoto(path, QSize(3000, 2000));
        if (kind == "bomb") writeBytes(path, jpegClaiming(12000, 12000));
        if (kind == "gif") writeBytes(path, gifWithScreen(11008, 2));
        if (kind == "turned narrow")
            writeBytes(path, withExifOrientation(readBytes(writePhoto(path, QSize(200, 3000))), 6));
        if (kind == "turned")
            writeBytes(path,
                       withExifOrientation(readBytes(writePhoto(path, QSize(3000, 2000))), 6));
        QCOMPARE(LivePhotoImages::decodeAtWidth(path, width).size(), decoded);
    }

    // After a login to another event the old list is never written under
    // the new key: that event's own list comes in first.
    void anotherEventsList() {
        ApiFixture api;
        PreferenceStore::instance().setString("productId", "1");
        storeList("live_camera_photos_2", Json::array({record("20", 0)}));
        LiveCameraProvider provider;
        const QString one = writePhoto(api.home.path() + "/hot/event1.jpg");
        const QString two = writePhoto(api.home.path() + "/hot/event2.jpg");
        provider.addPhoto(one);
        PreferenceStore::instance().setString("productId", "2");
        provider.addPhoto(two);
        QCOMPARE(provider.photos().size(), 2);
        QCOMPARE(provider.photos()[1]->id, QString("20"));
        const Json second = storedList();
        QCOMPARE(second.size(), 2u);
        LIVE_COMPARE_JSON(second[0]["localPath"], Json(jsonKey(two)));
        const Json first =
            parseJsonBytes(PreferenceStore::instance().getString("live_camera_photos_1")->toUtf8());
        QCOMPARE(first.size(), 1u);
        LIVE_COMPARE_JSON(first[0]["localPath"], Json(jsonKey(one)));
    }

    // A booth that kept every photo of every event: 24 earlier events, one
    // a day, 600 photos each, and 2000 photos of the current event, which
    // itself ran 20 days ago. From the first write on, only the newest
    // photos of the latest events stay, and the current event's newest
    // photos survive, however old.
    void listsStayBounded() {
        ApiFixture api;
        using P = LiveCameraProvider;
        const QDateTime now = Clock::instance().now().toLocalTime();
        for (int day = 1; day <= 24; ++day)
            storeList(P::kKeyPrefix + "e" + QString::number(day),
                      photoList("e" + QString::number(day), 600, now.addDays(-day)));
        PreferenceStore::instance().setString("productId", "current");
        const Json current = photoList("current", 2000, now.addDays(-20));
        storeList(P::photoListKey(), current);
        QVERIFY(PreferenceStore::instance().fileText().size() > 2'500'000);

        LiveCameraProvider provider;
        QCOMPARE(provider.photos().size(), P::kMaxPhotosPerEvent);
        const QString path = writePhoto(api.home.path() + "/hot/new.jpg");
        provider.addPhoto(path);
        QCOMPARE(provider.photos().size(), P::kMaxPhotosPerEvent);
        QCOMPARE(provider.photos()[0]->localPath, path);
        const Json stored = storedList();
        QCOMPARE(int(stored.size()), P::kMaxPhotosPerEvent);
        // The new photo, then the stored newest in their order.
        LIVE_COMPARE_JSON(stored[1], current[0]);
        LIVE_COMPARE_JSON(stored[P::kMaxPhotosPerEvent - 1], current[P::kMaxPhotosPerEvent - 2]);

        // The nine latest earlier events stay, each cut to its newest photos.
        QStringList expected{P::photoListKey()};
        for (int day = 1; day < P::kMaxEventLists; ++day)
            expected << P::kKeyPrefix + "e" + QString::number(day);
        expected.sort();
        QCOMPARE(listKeys(), expected);
        const Json latest = listAt(P::kKeyPrefix + "e1");
        QCOMPARE(int(latest.size()), P::kMaxPhotosPerEvent);
        LIVE_COMPARE_JSON(latest[0], photoList("e1", 1, now.addDays(-1))[0]);

        // Event after event, the file stays small.
        const qint64 bound = P::kMaxEventLists * P::kMaxListBytes * 12 / 10;
        for (int next = 0; next < 15; ++next) {
            api.clock.clock.advance(3'600'000);
            PreferenceStore::instance().setString("productId", "later" + QString::number(next));
            provider.addPhoto(path);
            QVERIFY(listKeys().size() <= P::kMaxEventLists);
            QVERIFY2(PreferenceStore::instance().fileText().size() < bound,
                     qPrintable(QString::number(PreferenceStore::instance().fileText().size())));
        }
        QVERIFY(!listKeys().contains(P::kKeyPrefix + "e1"));
        // Back at an event of an hour ago: its photo is there.
        PreferenceStore::instance().setString("productId", "later13");
        provider.followEvent();
        QCOMPARE(provider.photos().size(), 1);
        QCOMPARE(provider.photos()[0]->localPath, path);
    }

    // Each list keeps its bytes bounded too (the newest photo always), and a
    // photo being uploaded is not dropped under its upload.
    void aListKeepsItsBytesBounded_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("errorBytes");
        QTest::addColumn<int>("kept");
        QTest::newRow("100 photos with 10 KB errors")
            << 100 << 10'000 << int(LiveCameraProvider::kMaxListBytes / 10'250);
        QTest::newRow("one photo larger than a list") << 3 << 300'000 << 1;
    }
    void aListKeepsItsBytesBounded() {
        QFETCH(int, count);
        QFETCH(int, errorBytes);
        QFETCH(int, kept);
        ApiFixture api;
        const Json stored =
            photoList("e", count, Clock::instance().now().toLocalTime(),
                      {{"uploadStatus", 3}, {"errorMsg", std::string(errorBytes, 'x')}});
        storeList(LiveCameraProvider::photoListKey(), stored);
        LiveCameraProvider provider;
        QCOMPARE(provider.photos().size(), kept);
        QCOMPARE(int(storedList().size()), kept);
        LIVE_COMPARE_JSON(storedList()[0], stored[0]);
        QVERIFY(
            dumpJson(storedList()).size() <=
            std::max<qsizetype>(LiveCameraProvider::kMaxListBytes, dumpJson(stored[0]).size() + 2));
    }

    void anUploadingPhotoIsNotDropped() {
        ApiFixture api;
        LiveApi::scriptUploadOk(api.backend);
        storeList(LiveCameraProvider::photoListKey(),
                  photoList("e", LiveCameraProvider::kMaxPhotosPerEvent,
                            Clock::instance().now().toLocalTime()));
        LiveCameraProvider provider;
        const LivePhotoPtr oldest = provider.photos().last();
        writePhoto(oldest->localPath = api.home.path() + "/hot/oldest.jpg");
        QCoro::Task<bool> uploading = provider.uploadPhoto(oldest);
        provider.addPhoto(writePhoto(api.home.path() + "/hot/new.jpg"));
        QVERIFY(provider.holdsPhoto(oldest));
        QCOMPARE(api.run(std::move(uploading)).value.value_or(false), true);
        QCOMPARE(api.backend.requestCount(kMerge), 1);
    }

    // A photo is kept as the booth's own owner-only copy: the file rewritten
    // under its name later (a tether tool's next shot) leaves the photo's
    // picture as it was, and that file is no longer the photo's.
    void aPhotoKeepsItsOwnCopy() {
        ApiFixture api;
        const QString path = writePhoto(api.home.path() + "/hot/IMG_0001.JPG", QSize(120, 80),
                                        Qt::darkRed);
        const QByteArray taken = readBytes(path);
        LiveCameraProvider provider;
        provider.addPhoto(path);
        QCOMPARE(provider.photos().size(), 1);
        const LivePhotoPtr photo = provider.photos()[0];
        QVERIFY(photo->copyName);
        QCOMPARE(QFileInfo(photo->imagePath()).absolutePath(), LiveCameraProvider::copyFolder());
        const QFileDevice::Permissions others =
            QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(photo->imagePath()).permissions() & (others | QFileDevice::ExeOwner),
                 QFileDevice::Permissions());
        QCOMPARE(QFileInfo(LiveCameraProvider::copyFolder()).permissions() & others,
                 QFileDevice::Permissions());
        QVERIFY(provider.holdsPath(path));
        QTest::qWait(5);
        writePhoto(path, QSize(120, 80), Qt::darkBlue);
        QCOMPARE(readBytes(photo->imagePath()), taken);
        QVERIFY(!provider.holdsPath(path));
        // The stored record names its copy and source, and reads back.
        LIVE_COMPARE_JSON(storedList()[0]["copyName"], Json(jsonKey(*photo->copyName)));
        LiveCameraProvider restarted;
        QCOMPARE(restarted.photos()[0]->imagePath(), photo->imagePath());
        QVERIFY(!restarted.holdsPath(path));
        // A record of an earlier version, without copy or source, is its file.
        storeList(LiveCameraProvider::photoListKey(),
                  Json::array({record("1", 0, {{"localPath", jsonKey(path)}})}));
        LiveCameraProvider earlier;
        QCOMPARE(earlier.photos()[0]->imagePath(), path);
        QVERIFY(earlier.holdsPath(path));
    }

    // A copy lost while its file still holds the same photo: the photo is
    // its file; once the file holds another picture, the lost copy stays the
    // photo's (and shows nothing) rather than the newer picture.
    void aLostCopyFallsBackToAnUnchangedFile() {
        ApiFixture api;
        const QString path = writePhoto(api.home.path() + "/hot/IMG_0002.JPG", QSize(90, 60),
                                        Qt::darkGreen);
        LiveCameraProvider provider;
        provider.addPhoto(path);
        QCOMPARE(provider.photos().size(), 1);
        const LivePhotoPtr photo = provider.photos()[0];
        QVERIFY(photo->copyName);
        const QString copy = photo->imagePath();
        QVERIFY(QFile::remove(copy));
        QCOMPARE(photo->imagePath(), path);
        QTest::qWait(5);
        writePhoto(path, QSize(90, 60), Qt::darkBlue);
        QCOMPARE(photo->imagePath(), copy);
    }

    // Copies go with their records: those a list drops, those of an
    // event's list that is dropped, and those no list names. A stored copy
    // name that is not a plain file name is refused with its record.
    void copiesGoWithTheirRecords() {
        ApiFixture api;
        const QString folder = LiveCameraProvider::copyFolder();
        QDir().mkpath(folder);
        const auto copy = [&folder](const QString& name) {
            writeBytes(folder + "/" + name, "x");
            return jsonKey(name);
        };
        const QDateTime now = Clock::instance().now().toLocalTime();
        Json current = photoList("c", LiveCameraProvider::kMaxPhotosPerEvent + 1, now);
        for (int i = 0; i < int(current.size()); ++i)
            current[i]["copyName"] = copy("c" + QString::number(i) + ".jpg");
        const QString outside = api.home.path() + "/keep.jpg";
        writeBytes(outside, "x");
        Json bad = record("bad", 0, {{"copyName", jsonKey("../../keep.jpg")}});
        current.insert(current.begin(), bad);
        storeList(LiveCameraProvider::photoListKey(), current);
        Json other = photoList("o", 1, now.addDays(-1));
        other[0]["copyName"] = copy("o0.jpg");
        storeList(LiveCameraProvider::kKeyPrefix + "other", other);
        Json old = photoList("old", 1, now.addDays(-LiveCameraProvider::kKeepDays - 1));
        old[0]["copyName"] = copy("old0.jpg");
        storeList(LiveCameraProvider::kKeyPrefix + "old", old);
        copy("orphan.jpg");
        // Past every list's days: no list that failed to read can name it.
        QFile orphan(folder + "/orphan.jpg");
        QVERIFY(orphan.open(QIODevice::ReadWrite));
        QVERIFY(orphan.setFileTime(now.addDays(-LiveCameraProvider::kKeepDays - 1),
                                   QFileDevice::FileModificationTime));
        orphan.close();
        // Named by no list that reads, but young: a damaged list may name it.
        copy("unlisted.jpg");
        storeList(LiveCameraProvider::kKeyPrefix + "damaged_unreadable",
                  Json::array({record("d", 0, {{"copyName", jsonKey("unlisted.jpg")}})}));

        LiveCameraProvider provider;
        QCOMPARE(provider.photos().size(), LiveCameraProvider::kMaxPhotosPerEvent);
        QVERIFY(QFile::exists(outside));
        QVERIFY(QFile::exists(folder + "/c0.jpg"));
        QVERIFY(QFile::exists(folder + "/c499.jpg"));
        QVERIFY(!QFile::exists(folder + "/c500.jpg"));
        QVERIFY(!QFile::exists(folder + "/orphan.jpg"));
        QVERIFY(QFile::exists(folder + "/unlisted.jpg"));
        QVERIFY(QFile::exists(folder + "/o0.jpg"));
        // The first write drops the lists past the days, with their copies.
        provider.addPhoto(writePhoto(api.home.path() + "/hot/new.jpg"));
        QVERIFY(!PreferenceStore::instance().contains(LiveCameraProvider::kKeyPrefix + "old"));
        QVERIFY(!QFile::exists(folder + "/old0.jpg"));
        QVERIFY(QFile::exists(folder + "/o0.jpg"));
        QVERIFY(!QFile::exists(folder + "/c499.jpg"));
        // The kept photos, the new one, and the young unlisted copy.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(),
                 LiveCameraProvider::kMaxPhotosPerEvent + 2);
        QVERIFY(QFile::exists(folder + "/unlisted.jpg"));
    }

    // Where no copy can be made the photo is listed from its file, with a
    // warning that names a full disk where it is one; a later photo under
    // the same name then retires it, as its picture is gone.
    void withoutACopyAPhotoIsItsFile_data() {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("no folder for copies") << false;
        QTest::newRow("full disk") << true;
    }
    void withoutACopyAPhotoIsItsFile() {
        QFETCH(bool, fullDisk);
        ApiFixture api;
        const QString folder = LiveCameraProvider::copyFolder();
        QDir().mkpath(QFileInfo(folder).absolutePath());
        bool mounted = false;
        const auto unmount = qScopeGuard([&] {
            if (mounted) QProcess::execute("umount", {folder});
        });
        if (fullDisk) {
            if (geteuid() != 0) QSKIP("mounting a small disk needs root");
            QDir().mkpath(folder);
            mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=512k", "tmpfs", folder}) == 0;
            QVERIFY(mounted);
        } else {
            writeBytes(folder, "not a folder");
        }
        const QString path = writePhoto(api.home.path() + "/hot/IMG_0001.JPG");
        LiveCameraProvider provider;
        provider.addPhoto(path);
        QCOMPARE(provider.photos().size(), 1);
        const LivePhotoPtr first = provider.photos()[0];
        QVERIFY(!first->copyName);
        QCOMPARE(first->imagePath(), path);
        const QString log = api.logText();
        QVERIFY2(log.contains("[LiveCameraProvider] ⚠️ 照片未能复制，将直接使用原文件: " + path),
                 qPrintable(log));
        QCOMPARE(log.contains(QString::fromUtf8(WriteFailure::kNoSpaceZh)), fullDisk);

        QTest::qWait(5);
        writePhoto(path, QSize(120, 80), Qt::darkBlue);
        provider.addPhoto(path);
        QCOMPARE(provider.photos().size(), 1);
        QVERIFY(provider.photos()[0] != first);
        QVERIFY(api.logText().contains("照片文件已被新照片覆盖，旧照片已移出: " + path));
        QCOMPARE(int(storedList().size()), 1);
    }

    // A photo without a copy whose file was rewritten before the new one
    // came is not uploaded: it would send the newer picture.
    void aReplacedFileIsNotUploadedForTheOlderPhoto() {
        ApiFixture api;
        LiveApi::scriptUploadOk(api.backend);
        const QString path = writePhoto(api.home.path() + "/hot/IMG_0001.JPG");
        const QFileInfo info(path);
        storeList(LiveCameraProvider::photoListKey(),
                  Json::array({record("1", 0, {{"localPath", jsonKey(path)},
                                               {"sourceSize", info.size()},
                                               {"sourceModified",
                                                info.lastModified().toMSecsSinceEpoch()}})}));
        LiveCameraProvider provider;
        const LivePhotoPtr photo = provider.photos()[0];
        QTest::qWait(5);
        writePhoto(path, QSize(120, 80), Qt::darkBlue);
        QCOMPARE(api.run(provider.uploadPhoto(photo)).value.value_or(true), false);
        QCOMPARE(api.backend.requestCount(kUpload), 0);
        QVERIFY(provider.photos().isEmpty());
    }

    // A photo dropped from a list is not taken as a new one when its file
    // is found in the hot folder again; a file that came after it was
    // taken is new, even with an old time of change (a copy keeps it).
    void droppedPhotosAreNotTakenAgain_data() {
        QTest::addColumn<int>("takenInDays");  // from now, real time
        QTest::addColumn<bool>("oldTimeOfChange");
        QTest::addColumn<bool>("held");
        QTest::newRow("the file was there before the photo was taken") << 1 << false << true;
        QTest::newRow("the file came after") << -1 << false << false;
        QTest::newRow("the file came after, its time of change copied") << -1 << true << false;
    }
    void droppedPhotosAreNotTakenAgain() {
        QFETCH(int, takenInDays);
        QFETCH(bool, oldTimeOfChange);
        QFETCH(bool, held);
        ApiFixture api;
        const QString path = writePhoto(api.home.path() + "/hot/old.jpg");
        if (oldTimeOfChange) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addYears(-3),
                                     QFileDevice::FileModificationTime));
        }
        const QDateTime taken = QDateTime::currentDateTime().addDays(takenInDays);
        // One photo more than a list keeps; the file's photo the oldest.
        Json list = photoList("e", LiveCameraProvider::kMaxPhotosPerEvent + 1, taken);
        list.back()["localPath"] = jsonKey(path);
        storeList(LiveCameraProvider::photoListKey(), list);
        {
            LiveCameraProvider provider;
            QCOMPARE(provider.photos().size(), LiveCameraProvider::kMaxPhotosPerEvent);
        }
        LiveCameraProvider restarted;
        QCOMPARE(restarted.holdsPath(path), held);
    }

    void upload_data() {
        QTest::addColumn<QByteArray>("uploadBody");
        QTest::addColumn<int>("uploadHttp");
        QTest::addColumn<QByteArray>("drawData");
        QTest::addColumn<int>("mergeCode");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("merges");
        const QByteArray key = R"({"code": 0, "message": "ok", "data": {"key": "oss/k1.jpg"}})";
        const QByteArray ids = R"({"resultId": 41, "drawId": "d1"})";
        QTest::newRow("success") << key << 200 << ids << 0 << true << "" << 1;
        QTest::newRow("no key") << QByteArray(R"({"code": 0, "data": {}})") << 200 << ids << 0
                                << false << "Exception: 未能获取到 OSS Key" << 0;
        QTest::newRow("upload refused") << QByteArray(R"({"code": 7, "message": "存储已满"})")
                                        << 200 << ids << 0 << false << "Exception: 存储已满" << 0;
        QTest::newRow("upload refused, no message") << QByteArray(R"({"code": 7})") << 200 << ids
                                                    << 0 << false << "Exception: 上传原图失败" << 0;
        QTest::newRow("merge refused") << key << 200 << ids << 9 << true << "" << 1;
        QTest::newRow("HTTP error") << QByteArray(R"({"message": "网关错误"})") << 502 << ids << 0
                                    << false << "网关错误" << 0;
        QTest::newRow("no draw id") << key << 200 << QByteArray(R"({"resultId": 41})") << 0 << false
                                    << "Exception: 云端生图记录注册失败" << 0;
        QTest::newRow("no result id") << key << 200 << QByteArray(R"({"drawId": "d1"})") << 0
                                      << false << "Exception: 云端生图记录注册失败" << 0;
        QTest::newRow("draw data no map") << key << 200 << QByteArray("[1]") << 0 << false
                                          << "Exception: 云端生图记录注册失败" << 0;
        QTest::newRow("result id r1")
            << key << 200 << QByteArray(R"({"resultId": "r1", "drawId": "d1"})") << 0 << true << ""
            << 0;
        // An id that is neither text nor number makes the answer malformed:
        // its JSON text never becomes an id sent to print.
        QTest::newRow("draw id a map")
            << key << 200 << QByteArray(R"({"resultId": 41, "drawId": {"id": "was a text"}})") << 0
            << false << "Exception: 云端生图记录注册失败" << 0;
        QTest::newRow("result id a list")
            << key << 200 << QByteArray(R"({"resultId": [41], "drawId": "d1"})") << 0 << false
            << "Exception: 云端生图记录注册失败" << 0;
        QTest::newRow("draw id a flag")
            << key << 200 << QByteArray(R"({"resultId": 41, "drawId": true})") << 0 << false
            << "Exception: 云端生图记录注册失败" << 0;
    }
    void upload() {
        QFETCH(QByteArray, uploadBody);
        QFETCH(int, uploadHttp);
        QFETCH(QByteArray, drawData);
        QFETCH(int, mergeCode);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QFETCH(int, merges);
        ApiFixture api;
        api.backend.script(kUpload, {replyOf(uploadBody, uploadHttp)});
        api.backend.script(kDraw, {LoopbackReply::envelope(0, "ok", parseJsonBytes(drawData))});
        api.backend.script(kMerge, {LoopbackReply::envelope(mergeCode, "合并失败")});
        LiveCameraProvider provider;
        provider.addPhoto(writePhoto(api.home.path() + "/hot/p.jpg"));
        const LivePhotoPtr photo = provider.photos().first();
        auto outcome = api.run(provider.uploadPhoto(photo));
        QCOMPARE(outcome.value.value_or(!ok), ok);
        QCOMPARE(photo->uploadStatus,
                 ok ? LivePhotoUploadStatus::uploaded : LivePhotoUploadStatus::failed);
        QCOMPARE(photo->errorMsg.value_or(""), error);
        QCOMPARE(api.backend.requestCount(kMerge), merges);
        LIVE_COMPARE_JSON(storedList()[0]["uploadStatus"], Json(ok ? 2 : 3));
        if (ok) {
            QCOMPARE(photo->ossKey.value_or(""), QString("oss/k1.jpg"));
            const Json draw = api.backend.requestsTo(kDraw)[0].json;
            LIVE_COMPARE_JSON(
                draw, Json::object({{"imageList", Json::array({"oss/k1.jpg"})}, {"styleId", 30}}));
            QVERIFY(api.backend.requestsTo(kUpload)[0].part("image"));
        }
        if (merges) {
            LIVE_COMPARE_JSON(
                api.backend.requestsTo(kMerge)[0].json,
                Json::object(
                    {{"resultId", "41"}, {"styleId", "30"}, {"targetImage", "oss/k1.jpg"}}));
        }
        // An uploaded photo is not sent again; a failed one is (and ends
        // failed or uploaded, never stuck uploading).
        const int uploads = api.backend.requestCount(kUpload);
        auto again = api.run(provider.uploadPhoto(photo));
        QVERIFY(again.done);
        if (ok) QCOMPARE(again.value.value_or(false), true);
        QCOMPARE(api.backend.requestCount(kUpload), ok ? uploads : uploads + 1);
        QVERIFY(photo->uploadStatus != LivePhotoUploadStatus::uploading);
    }

    // A photo of another event's list never goes into the event logged in
    // now: refused before the first request, or stopped before the next one
    // when the event changes while the photo is sent.
    void anUploadStaysWithItsEvent_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("uploads");
        QTest::newRow("another event logged in before") << "before" << 0;
        QTest::newRow("another event logged in during the upload") << "during" << 1;
    }
    void anUploadStaysWithItsEvent() {
        QFETCH(QString, change);
        QFETCH(int, uploads);
        ApiFixture api;
        LiveApi::scriptUploadOk(api.backend);
        PreferenceStore::instance().setString("productId", "1");
        storeList("live_camera_photos_2", Json::array({record("20", 0)}));
        LiveCameraProvider provider;
        provider.addPhoto(writePhoto(api.home.path() + "/hot/p.jpg"));
        const LivePhotoPtr photo = provider.photos().first();
        if (change == "before") PreferenceStore::instance().setString("productId", "2");
        QCoro::Task<bool> uploading = provider.uploadPhoto(photo);
        if (change == "during") PreferenceStore::instance().setString("productId", "2");
        const auto outcome = api.run(std::move(uploading));
        QCOMPARE(outcome.value.value_or(true), false);
        QCOMPARE(api.backend.requestCount(kUpload), uploads);
        QCOMPARE(api.backend.requestCount(kDraw), 0);
        QCOMPARE(api.backend.requestCount(kMerge), 0);
        // The wall is the new event's own, untouched.
        QCOMPARE(provider.photos().size(), 1);
        QCOMPARE(provider.photos()[0]->id, QString("20"));
        QCOMPARE(storedList().size(), 1u);
        LIVE_COMPARE_JSON(storedList()[0]["uploadStatus"], Json(0));
    }

    // While an upload runs a second one sends nothing.
    void aRunningUploadIsNotRepeated() {
        ApiFixture api;
        LiveApi::scriptUploadOk(api.backend);
        LiveCameraProvider provider;
        provider.addPhoto(writePhoto(api.home.path() + "/hot/p.jpg"));
        const LivePhotoPtr photo = provider.photos().first();
        QCoro::Task<bool> first = provider.uploadPhoto(photo);
        QCOMPARE(photo->uploadStatus, LivePhotoUploadStatus::uploading);
        QCOMPARE(api.run(provider.uploadPhoto(photo)).value.value_or(false), true);
        QCOMPARE(api.run(std::move(first)).value.value_or(false), true);
        QCOMPARE(api.backend.requestCount(kUpload), 1);
    }

    void cloudPrint_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ids");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("http");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::newRow("not uploaded")
            << 0 << true << QByteArray() << 200 << false << "必须先上传照片才能打印";
        QTest::newRow("failed") << 3 << true << QByteArray() << 200 << false
                                << "必须先上传照片才能打印";
        QTest::newRow("no ids") << 2 << false << QByteArray() << 200 << false
                                << "缺失云端打印凭证(resultId/drawId)，请重新上传";
        QTest::newRow("accepted") << 2 << true << QByteArray(R"({"code": 0, "message": "ok"})")
                                  << 200 << true << "";
        QTest::newRow("refused") << 2 << true << QByteArray(R"({"code": 5, "message": "队列已满"})")
                                 << 200 << false << "队列已满";
        QTest::newRow("refused, no message")
            << 2 << true << QByteArray(R"({"code": 5})") << 200 << false << "发送打印失败";
        QTest::newRow("HTTP error") << 2 << true << QByteArray(R"({"message": "网关错误"})") << 502
                                    << false << "打印请求出错: 网关错误";
    }
    void cloudPrint() {
        QFETCH(int, status);
        QFETCH(bool, ids);
        QFETCH(QByteArray, reply);
        QFETCH(int, http);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        ApiFixture api;
        storeList(LiveCameraProvider::photoListKey(),
                  Json::array({record("1", status,
                                      ids ? Json::object({{"resultId", "41"}, {"drawId", "d1"}})
                                          : Json::object())}));
        if (!reply.isEmpty()) api.backend.script(kPrint, {replyOf(reply, http)});
        LiveCameraProvider provider;
        auto outcome = api.run(provider.sendToCloudPrint(provider.photos().first(), 3));
        QCOMPARE(outcome.value.value_or(!ok), ok);
        QCOMPARE(provider.lastError().value_or(""), error);
        QCOMPARE(api.backend.requestCount(kPrint), reply.isEmpty() ? 0 : 1);
        if (!reply.isEmpty()) {
            LIVE_COMPARE_JSON(
                api.backend.requestsTo(kPrint)[0].json,
                Json::object({{"resultId", "41"}, {"drawId", "d1"}, {"printPages", 3}}));
        }
        // The record is not changed by printing.
        QCOMPARE(int(provider.photos().first()->uploadStatus), status);
    }

    // A photo of the event logged in before prints nowhere: its ids name
    // that event's results, and the queue is the new event's.
    void cloudPrintStaysWithItsEvent() {
        ApiFixture api;
        PreferenceStore::instance().setString("productId", "1");
        storeList("live_camera_photos_1",
                  Json::array({record("1", 2, Json::object({{"resultId", "41"}, {"drawId", "d1"}}))}));
        api.backend.script(kPrint, {replyOf(R"({"code": 0, "message": "ok"})", 200)});
        LiveCameraProvider provider;
        const LivePhotoPtr photo = provider.photos().first();
        PreferenceStore::instance().setString("productId", "2");
        const auto outcome = api.run(provider.sendToCloudPrint(photo, 1));
        QCOMPARE(outcome.value.value_or(true), false);
        QCOMPARE(api.backend.requestCount(kPrint), 0);
        QCOMPARE(provider.lastError().value_or(""), QString("照片不属于当前活动，无法打印"));
    }
};

LUMORA_TEST_MAIN(TestLiveCameraProvider)
#include "tst_live_camera_provider.moc"
