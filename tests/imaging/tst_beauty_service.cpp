/*
 * Drives the photo pipeline from encoded bytes to encoded bytes, through the asynchronous
 * processImage and by direct calls of runBeautyIsolate on a message map. Expected pictures are
 * built by running the engine stages by hand on the decoded input and encoding the result the same
 * way, so equal pixels give equal bytes. The last cases swap in a fake worker to check failure
 * handling and the queue that lets one call run at a time; cleanup removes it after each case.
 */
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include "imaging/beauty_service.h"
#include "imaging/opencv_beauty_engine.h"
#include "imaging/opencv_deform_engine.h"
#include "imaging_fixtures.h"
#include "support/test_main.h"

namespace {

// Blocks until the coroutine is done while the event loop keeps running. The eye strength comes
// before the slim strength, although slimming is the stage that runs first.
QByteArray process(const QByteArray& bytes, bool smoothOn, bool whiteOn, double eye, double slim,
                   double smooth, double white) {
    return QCoro::waitFor(
        BeautyService::processImage(bytes, smoothOn, whiteOn, eye, slim, smooth, white));
}

// Uses the default JPEG settings. The comparisons hold only while the service encodes with the
// same ones.
QByteArray jpegOf(const cv::Mat& image) { return fixtures::encode(image, ".jpg"); }

}  // namespace

class TestBeautyService : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each case and each data row, so a fake worker cannot leak into the
    // next one, even when a check fails.
    void cleanup() { BeautyService::setWorkerForTests({}); }

    void nonImagesComeBackUnchanged_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text") << QByteArray("definitely not a JPEG");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated JPEG header") << jpegOf(fixtures::testCard(64, 48)).left(40);
    }
    void nonImagesComeBackUnchanged() {
        QFETCH(QByteArray, bytes);
        QCOMPARE(process(bytes, true, true, 0.2, 0.2, 5, 1.1), bytes);
        // The worker is also called directly: processImage hands the input back on a failure too,
        // so its result alone would not show that the worker copes with such bytes.
        QCOMPARE(BeautyService::runBeautyIsolate(
                     BeautyService::buildMessage(bytes, true, true, 0.2, 0.2, 5, 1.1)),
                 bytes);
    }

    // Nothing to change: the decoded photo is encoded again untouched, so
    // the bytes equal a plain re-encode.
    void noStagesMeansAPlainReencode() {
        const QByteArray input = jpegOf(fixtures::astronaut());
        // Whitening is switched on but at strength 1.0, and smoothing is off although its strength
        // is 5: a stage needs both its switch and an effective strength.
        const QByteArray output = process(input, false, true, 0, 0, 5, 1.0);
        // Rules out the failure path, which would return the input itself.
        QVERIFY(output != input);
        QCOMPARE(output, jpegOf(fixtures::decode(input)));
    }

    // Captures are read as stored, as the shot pipeline and the camera
    // preview show them: a sideways camera file's tag turns nothing.
    void orientationTagIsIgnored() {
        const QByteArray plain = jpegOf(fixtures::testCard(40, 30));
        const QByteArray output =
            process(fixtures::withOrientationTag(plain, 6), false, true, 0, 0, 5, 1.0);
        // The expectation decodes the untagged bytes, because IMREAD_COLOR would apply the tag. At
        // 40 x 30, a turned picture would differ in size as well.
        QCOMPARE(output, jpegOf(fixtures::decode(plain)));
    }

    // The pipeline's result is the stages run one after another on the
    // decoded photo with the faces found in it.
    void stagesRunInOrderAroundTheFoundFace() {
        const QByteArray input = jpegOf(fixtures::astronaut());
        const cv::Mat decoded = fixtures::decode(input);
        const FaceLandmarks faces =
            FaceLandmark::detectInImage(decoded, FaceLandmark::modelBytes());
        // With no face found the pipeline would use its fallback layout, and this case would no
        // longer test detection.
        QCOMPARE(faces.fields.size(), 1);
        cv::Mat expected = OpenCvBeautyEngine::smoothAndWhiten(true, true, faces.eyes, faces.fields,
                                                               decoded, 8, 1.1);
        // Faces are found once, on the decoded photo; both warps use those positions even though
        // the picture has changed since. Swapping the stages would change the bytes, as each works
        // on the previous one's output.
        expected = OpenCvDeformEngine::slimFace(faces.fields, expected, 0.2);
        expected = OpenCvDeformEngine::enlargeEyes(faces.eyes, expected, 0.15);
        QCOMPARE(process(input, true, true, 0.15, 0.2, 8, 1.1), jpegOf(expected));
    }

    void givenDescriptorsReplaceDetection() {
        const cv::Mat card = fixtures::testCard(400, 300);
        const QByteArray input = jpegOf(card);
        // A layout made for 200 x 150 sits in the upper left quarter of this 400 x 300 picture, so
        // the centred fallback could not give the same result.
        const FaceLandmarks faces =
            FaceLandmark::fallbackLayout(200, 150);  // off-centre on purpose
        QVariantMap message = BeautyService::buildMessage(input, false, false, 0.3, 0.3, 5, 1);
        message[BeautyService::kEyes] = QVariant::fromValue(faces.eyes);
        message[BeautyService::kJaws] = QVariant::fromValue(faces.fields);
        cv::Mat expected = OpenCvDeformEngine::slimFace(faces.fields, fixtures::decode(input), 0.3);
        expected = OpenCvDeformEngine::enlargeEyes(faces.eyes, expected, 0.3);
        QCOMPARE(BeautyService::runBeautyIsolate(message), jpegOf(expected));
    }

    // Without a face the stages work on the fallback layout in the middle.
    void noFaceUsesTheFallbackLayout() {
        const cv::Mat card = fixtures::testCard(400, 300);
        const QByteArray input = jpegOf(card);
        const cv::Mat decoded = fixtures::decode(input);
        const FaceLandmarks layout = FaceLandmark::fallbackLayout(400, 300);
        const cv::Mat expected = OpenCvDeformEngine::slimFace(layout.fields, decoded, 0.3);
        QCOMPARE(process(input, false, false, 0, 0.3, 5, 1), jpegOf(expected));
        // Makes sure that the layout does alter this picture; otherwise a pipeline that skipped
        // slimming would pass.
        QVERIFY(!fixtures::sameBytes(expected, decoded));
    }

    void malformedMessagesThrow_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("bytes as text") << BeautyService::kBytes << QVariant(QStringLiteral("x"));
        // QVariant could turn 1 into true and "0.2" into a number; the message check must look at
        // the stored type and not at what converts.
        QTest::newRow("switch as number") << BeautyService::kEnableSmooth << QVariant(1);
        QTest::newRow("strength as text")
            << BeautyService::kFaceSlim << QVariant(QStringLiteral("0.2"));
        QTest::newRow("eyes as text") << BeautyService::kEyes << QVariant(QStringLiteral("[]"));
        QTest::newRow("missing smooth") << BeautyService::kSmooth << QVariant();
    }
    void malformedMessagesThrow() {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QVariantMap message =
            BeautyService::buildMessage(jpegOf(fixtures::testCard(40, 30)), true, true, 0, 0, 5, 1);
        // An invalid QVariant in the data row stands for a missing key.
        if (value.isValid()) {
            message[key] = value;
        } else {
            message.remove(key);
        }
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, BeautyService::runBeautyIsolate(message));
    }

    void workerFailureGivesTheInputBack() {
        BeautyService::setWorkerForTests(
            [](const QVariantMap&) -> QByteArray { throw std::runtime_error("boom"); });
        // The return type above is spelled out because a lambda that only throws would be deduced
        // as void.
        const QByteArray input = jpegOf(fixtures::testCard(40, 30));
        QCOMPARE(process(input, true, true, 0.1, 0.1, 5, 1.1), input);
        // The turn was handed back: the next call runs.
        BeautyService::setWorkerForTests([](const QVariantMap&) { return QByteArray("done"); });
        QCOMPARE(process(input, true, true, 0.1, 0.1, 5, 1.1), QByteArray("done"));
    }

    void callsRunOneAtATimeInOrder() {
        // Shared with the workers and coroutines, which may outlive a failed check.
        struct State {
            QMutex mutex;
            QStringList events;
            QSemaphore releaseFirst;
            QByteArray results[3];
        };
        const auto state = std::make_shared<State>();
        // If a check fails early, this still frees the worker blocked on "a". On the normal path
        // it adds one permit that nobody takes.
        const auto guard = qScopeGuard([state] { state->releaseFirst.release(); });
        BeautyService::setWorkerForTests([state](const QVariantMap& message) {
            const QString name =
                QString::fromLatin1(message.value(BeautyService::kBytes).toByteArray());
            {
                QMutexLocker lock(&state->mutex);
                state->events << name + " in";
            }
            // The mutex is released before this wait. Holding it would block events() on the test
            // thread, which then could never release the semaphore.
            if (name == "a") state->releaseFirst.acquire();
            QMutexLocker lock(&state->mutex);
            state->events << name + " out";
            return name.toLatin1();
        });
        const auto events = [state] {
            QMutexLocker lock(&state->mutex);
            return state->events;
        };
        // Parameters are taken by value and nothing is captured, since the coroutine goes on after
        // the call returns and may use only what its own frame holds.
        auto run = [](std::shared_ptr<State> s, int index, QByteArray bytes) -> QCoro::Task<> {
            s->results[index] = co_await BeautyService::processImage(bytes, true, true, 0, 0, 1, 1);
        };
        // Workers of the earlier cases may still be ending on a busy machine.
        QThreadPool::globalInstance()->waitForDone();
        const int busyBefore = QThreadPool::globalInstance()->activeThreadCount();
        run(state, 0, "a");
        // Waits until "a" holds the turn, so that "b" and "c" are sure to queue behind it.
        QTRY_VERIFY(events().contains("a in"));
        run(state, 1, "b");
        run(state, 2, "c");
        // The later calls wait for their turn without starting a worker.
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), busyBefore + 1);
        state->releaseFirst.release();
        // Spins the event loop so that the waiting coroutines can resume. "c" is last in the
        // queue, so once its result is there the other two must be set.
        QTRY_COMPARE(state->results[2], QByteArray("c"));
        QCOMPARE(state->results[0], QByteArray("a"));
        QCOMPARE(state->results[1], QByteArray("b"));
        // Each "out" comes before the next "in": no two workers overlap, and turns follow the
        // order of the calls.
        QCOMPARE(events(), (QStringList{"a in", "a out", "b in", "b out", "c in", "c out"}));
    }
};

LUMORA_TEST_MAIN(TestBeautyService)
#include "tst_beauty_service.moc"
