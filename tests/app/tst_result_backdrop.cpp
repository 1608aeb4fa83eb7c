#include <QBuffer>
#include <QFutureWatcher>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include "app/ui/result_backdrop.h"
#include "support/test_main.h"

namespace {

QByteArray pngOf(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// What a stand-in blur was given, and whether it ran off the GUI thread.
struct BlurLog {
    QMutex mutex;
    QList<QSize> imageSizes;
    QList<QSize> targets;
    bool onGuiThread = false;
};

// Answers the composite scaled to the target, so its colour tells which
// composite it came from.
PrintBackdrop::BlurFunction loggingBlur(std::shared_ptr<BlurLog> log) {
    return [log](const QImage& composite, QSize size) {
        QMutexLocker lock(&log->mutex);
        log->imageSizes << composite.size();
        log->targets << size;
        log->onGuiThread |= QThread::currentThread() == qApp->thread();
        return composite.scaled(size);
    };
}

bool blurWatchersDone(const PrintBackdrop& backdrop) {
    return backdrop.findChildren<QFutureWatcherBase*>().isEmpty();
}

}  // namespace

class TestResultBackdrop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The replaced-composite case holds one worker while another runs.
        QThreadPool::globalInstance()->setMaxThreadCount(
            std::max(2, QThreadPool::globalInstance()->maxThreadCount()));
    }

    // The blur runs in a worker on the decoded composite for the backdrop's
    // size, and once more for a new size.
    void backdropBlursInAWorkerForItsSize() {
        auto log = std::make_shared<BlurLog>();
        PrintBackdrop backdrop(loggingBlur(log));
        backdrop.resize(320, 180);
        // Shown, so a resize reaches it at once.
        backdrop.show();
        backdrop.setComposite(pngOf({40, 60}, Qt::red));
        QTRY_VERIFY(!backdrop.blurred().isNull());
        QCOMPARE(backdrop.blurred().size(), QSize(320, 180));
        QCOMPARE(backdrop.blurred().pixelColor(10, 10), QColor(Qt::red));
        QVERIFY(!backdrop.isBlurring());

        backdrop.resize(200, 100);
        QTRY_COMPARE(backdrop.blurred().size(), QSize(200, 100));
        QMutexLocker lock(&log->mutex);
        QCOMPARE(log->imageSizes, (QList<QSize>{{40, 60}, {40, 60}}));
        QCOMPARE(log->targets, (QList<QSize>{{320, 180}, {200, 100}}));
        QVERIFY(!log->onGuiThread);
    }

    // A composite replaced while its blur still runs: the old blur's late
    // answer does not cover the new one.
    void backdropDropsTheBlurOfAReplacedComposite() {
        auto release = std::make_shared<QSemaphore>();
        PrintBackdrop backdrop([release](const QImage& composite, QSize size) {
            if (composite.pixelColor(0, 0) == QColor(Qt::red)) release->acquire();
            return composite.scaled(size);
        });
        backdrop.resize(64, 64);
        backdrop.setComposite(pngOf({8, 8}, Qt::red));
        backdrop.setComposite(pngOf({8, 8}, Qt::blue));
        QTRY_VERIFY(!backdrop.blurred().isNull());
        QCOMPARE(backdrop.blurred().pixelColor(0, 0), QColor(Qt::blue));

        release->release();
        QTRY_VERIFY(blurWatchersDone(backdrop));
        QCOMPARE(backdrop.blurred().pixelColor(0, 0), QColor(Qt::blue));
        QVERIFY(!backdrop.isBlurring());
    }

    // Without a blur the page stays plain.
    void backdropWithoutBlurStaysPlain() {
        PrintBackdrop backdrop{PrintBackdrop::BlurFunction()};
        backdrop.resize(64, 64);
        backdrop.setComposite(pngOf({8, 8}, Qt::red));
        QVERIFY(!backdrop.isBlurring());
        QVERIFY(blurWatchersDone(backdrop));
        QVERIFY(!backdrop.grab().isNull());
        QVERIFY(backdrop.blurred().isNull());
    }

    // The view asks for its frame's shadow once per size, with 24 px of
    // blur, and lays the shadow's room of 2 * 24 px around the frame,
    // offset down and right; without a shadow function it draws none.
    void compositeShadowAroundTheFrame() {
        struct Call {
            QSize size;
            int blur;
        };
        auto calls = std::make_shared<QList<Call>>();
        QWidget window;
        window.resize(800, 600);
        auto* view = new CompositeView(
            [calls](QSize size, int blur) {
                *calls << Call{size, blur};
                QImage shadow(size + QSize(4 * blur, 4 * blur),
                              QImage::Format_ARGB32_Premultiplied);
                shadow.fill(Qt::red);
                return shadow;
            },
            &window);
        view->resize(window.size());
        view->setComposite(pngOf({200, 300}, Qt::blue));

        const auto render = [](CompositeView* target) {
            QImage canvas(target->size(), QImage::Format_ARGB32_Premultiplied);
            canvas.fill(Qt::green);
            target->render(&canvas, {}, {}, QWidget::RenderFlags());
            return canvas;
        };
        const QImage first = render(view);
        render(view);
        QCOMPARE(calls->size(), 1);
        const Call call = calls->first();
        QCOMPARE(call.blur, 24);
        // The frame: the 2:3 picture inside 14 px of white on every side.
        QVERIFY(qAbs((call.size.width() - 28) * 3.0 / (call.size.height() - 28) - 2.0) < 0.05);
        const int belowFrame = view->height() / 2 + call.size.height() / 2 + 24;
        QCOMPARE(first.pixelColor(view->width() / 2, belowFrame), QColor(Qt::red));
        QCOMPARE(first.pixelColor(view->width() / 2, view->height() / 2), QColor(Qt::blue));

        window.resize(640, 480);
        view->resize(window.size());
        render(view);
        QCOMPARE(calls->size(), 2);
        QVERIFY(calls->last().size.height() < call.size.height());

        auto* bare = new CompositeView(CompositeView::ShadowFunction(), &window);
        bare->resize(window.size());
        bare->setComposite(pngOf({200, 300}, Qt::blue));
        const QImage plain = render(bare);
        QCOMPARE(plain.pixelColor(bare->width() / 2, bare->height() / 2), QColor(Qt::blue));
        const int belowBare = bare->height() / 2 + calls->last().size.height() / 2 + 24;
        QCOMPARE(plain.pixelColor(bare->width() / 2, belowBare), QColor(Qt::green));
    }
};

LUMORA_TEST_MAIN(TestResultBackdrop)
#include "tst_result_backdrop.moc"
