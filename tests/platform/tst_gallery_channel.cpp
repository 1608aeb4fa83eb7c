/*
 * Checks how a photo is copied into the gallery folder, first through direct calls to
 * saveToGallery and then through a method channel by method name. A TempHome comes first in each
 * test, so source photos are written under its path. The direct tests compare returned paths,
 * bytes and permission bits. The channel tests install the native side on a fresh MethodChannel,
 * start a coroutine and spin the event loop until its task is ready; only then do they look at the
 * outcome.
 */
#include <sys/stat.h>

#include <QTest>

#include "photo_files.h"
#include "platform/gallery_channel.h"
#include "platform/method_channel.h"
#include "support/temp_home.h"
#include "support/test_main.h"

namespace {

// The mask drops the file type bits, so a regular file with st_mode 0100600 gives 0600. A path
// that cannot be read gives -1, which equals no expected mode.
int modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

}  // namespace

// The gallery copy: the base name only, never over another file.
class TestGalleryChannel : public QObject {
    Q_OBJECT
private slots:
    void copiesWithNumberedNames() {
        TempHome home;
        const QString source = home.path() + "/in/photo.jpg";
        writeFile(source, jpegBytes());
        const QString first = GalleryNativeSide::saveToGallery(source);
        const QString second = GalleryNativeSide::saveToGallery(source);
        // Another folder and other bytes under the same base name: the third copy still counts up
        // to _3, so neither the source folder nor the content plays a part in the numbering.
        writeFile(home.path() + "/in/other/photo.jpg", pngBytes());
        const QString third = GalleryNativeSide::saveToGallery(home.path() + "/in/other/photo.jpg");
        const QString gallery = GalleryNativeSide::galleryFolder();
        QCOMPARE(first, gallery + "/photo.jpg");
        QCOMPARE(second, gallery + "/photo_2.jpg");
        QCOMPARE(third, gallery + "/photo_3.jpg");
        // Read after all three saves, so a later copy written over the first would show up as PNG
        // bytes.
        QFile kept(first);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), jpegBytes());
    }

    // Guests' photos are the booth's user's only, whatever the source's mode
    // and the folder's mode before.
    void theCopyIsOwnerOnly() {
        TempHome home;
        const QString source = home.path() + "/in/photo.jpg";
        writeFile(source, jpegBytes());
        // A source readable by all makes a copy that merely inherits its mode fail the 0600 check.
        QVERIFY(::chmod(QFile::encodeName(source).constData(), 0644) == 0);
        const QString gallery = GalleryNativeSide::galleryFolder();
        // The folder exists with 0755 before the save, so creating it with tight permissions is
        // not enough: the save has to tighten a folder it finds.
        QVERIFY(QDir().mkpath(gallery));
        QVERIFY(::chmod(QFile::encodeName(gallery).constData(), 0755) == 0);
        const QString copy = GalleryNativeSide::saveToGallery(source);
        QCOMPARE(modeOf(copy), 0600);
        QCOMPARE(modeOf(gallery), 0700);
        QFile kept(copy);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), jpegBytes());
    }

    void failures_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<QString>("block");
        QTest::newRow("missing file")
            << "saveToGallery" << QVariant(QVariantMap{{"path", "/nowhere/p.jpg"}}) << "";
        QTest::newRow("no path") << "saveToGallery" << QVariant(QVariantMap{}) << "";
        QTest::newRow("path not a text")
            << "saveToGallery" << QVariant(QVariantMap{{"path", 7}}) << "";
        // The path is a good one here, which leaves the method name as the only reason to fail.
        QTest::newRow("unknown method")
            << "deleteAll" << QVariant(QVariantMap{{"path", "SOURCE"}}) << "";
        QTest::newRow("gallery not writable")
            << "saveToGallery" << QVariant(QVariantMap{{"path", "SOURCE"}}) << "file";
    }
    void failures() {
        QFETCH(QString, method);
        QFETCH(QVariant, arguments);
        QFETCH(QString, block);
        TempHome home;
        const QString source = home.path() + "/in/photo.jpg";
        writeFile(source, jpegBytes());
        QVariantMap map = arguments.toMap();
        // The data rows are built before the temporary home exists, so they carry the word SOURCE
        // and the real path is put in here.
        if (map.value("path") == "SOURCE") map["path"] = source;
        if (block == "file")
            writeFile(GalleryNativeSide::galleryFolder(), "a file where the folder goes");
        MethodChannel channel("com.lumora/device");
        installGalleryNativeSide(channel);
        bool failed = false;
        // The coroutine reaches its captures through the lambda object, so call has to stay alive
        // until the task ends. Another exception type would not set failed.
        auto call = [&]() -> QCoro::Task<> {
            try {
                auto answering = channel.invokeMethod(method, map);
                co_await answering;
            } catch (const MethodChannelError&) {
                failed = true;
            }
        };
        auto task = call();
        QTRY_VERIFY(task.isReady());
        QVERIFY(failed);
    }

    void answersTheCopysPath() {
        TempHome home;
        const QString source = home.path() + "/in/x.png";
        writeFile(source, pngBytes());
        MethodChannel channel("com.lumora/device");
        installGalleryNativeSide(channel);
        QVariant answer;
        const QVariantMap arguments{{"path", source}};
        auto call = [&]() -> QCoro::Task<> {
            auto answering = channel.invokeMethod(QStringLiteral("saveToGallery"), arguments);
            answer = co_await answering;
        };
        auto task = call();
        QTRY_VERIFY(task.isReady());
        // The home is fresh, so the name is free and gets no number.
        QCOMPARE(answer.toString(), GalleryNativeSide::galleryFolder() + "/x.png");
    }
};

LUMORA_TEST_MAIN(TestGalleryChannel)
#include "tst_gallery_channel.moc"
