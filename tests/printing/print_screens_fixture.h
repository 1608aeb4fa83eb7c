/*
 * Sets up a booth in which print screens can be tested without a real printer or a real
 * generation. PrintBooth readies the hardware platform, waits for the printer state's start-up
 * load and scripts the print replies; a test then seeds a session, sets the printer state and
 * opens a screen by its path. HardwareProviderTestAccess writes that state straight into the
 * provider and emits changed after the last field, so listeners never see half an update. The free
 * functions supply the picture, list leftover print files and locate cards in a scrolled list.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include "../guest/guest_fixture.h"
#include "../session/session_fixture.h"
#include "app/app_paths.h"
#include "printing/hardware_provider.h"
#include "printing/hardware_service.h"
#include "session/generation_result.h"
#include "support/fake_printer_service.h"
#include "support/screenshot.h"

// Puts the printer state holder into the states the print screens show.
struct HardwareProviderTestAccess {
    // The port follows usb: true gives "usb", false clears whatever port an earlier call left.
    // Product, address and counts stay as they were.
    static void set(HardwareProvider& p, bool connected, std::optional<QString> brand,
                    bool usb = false) {
        p.m_isConnected = connected;
        p.m_brand = std::move(brand);
        p.m_usbConnected = usb;
        p.m_port = usb ? std::optional<QString>("usb") : std::nullopt;
        emit p.changed();
    }
    static void setDetails(HardwareProvider& p, std::optional<QString> product,
                           std::optional<QString> ip, bool ready, std::optional<QString> message) {
        p.m_productName = std::move(product);
        p.m_ip = std::move(ip);
        p.m_isReady = ready;
        p.m_statusMessage = std::move(message);
        emit p.changed();
    }
    static void setCounts(HardwareProvider& p, std::optional<qint64> used,
                          std::optional<qint64> total, std::optional<qint64> level) {
        p.m_usedCount = used;
        p.m_totalCount = total;
        p.m_consumableLevel = level;
        emit p.changed();
    }
    // Leaving busy out clears it: setScanning(p, true) after setScanning(p, true, true) ends the
    // busy state.
    static void setScanning(HardwareProvider& p, bool scanning, bool busy = false) {
        p.m_scanning = scanning;
        p.m_hardwareBusy = busy;
        emit p.changed();
    }
    static void setFound(HardwareProvider& p, QList<QVariantMap> found) {
        p.m_foundPrinters = std::move(found);
        emit p.changed();
    }
    static void setListener(HardwareProvider& p, bool on) {
        p.m_isNetworkPrintListenerEnabled = on;
        emit p.changed();
    }
};

namespace PrintScreensFixture {

inline QByteArray portraitBytes() {
    QFile file(QStringLiteral(LUMORA_SOURCE_DIR "/tests/printing/data/portrait_2x3.jpg"));
    // Aborts the run here, rather than letting an empty picture fail some later check for a
    // misleading reason.
    if (!file.open(QIODevice::ReadOnly)) qFatal("the portrait fixture is missing");
    return file.readAll();
}

// The booth's own print files left in its private temporary folder.
inline QStringList printFiles() {
    // Gives bare file names, not paths; the list is also empty when the folder does not exist.
    return QDir(AppPaths::privateTempDir())
        .entryList({QStringLiteral("temp_print_*"), QStringLiteral("download_print_*")},
                   QDir::Files);
}

// The hardware platform given once, before any state holder starts.
struct PlatformReady {
    PlatformReady() {
        // Several booths may be built in one process; the later ones keep the platform the first
        // one set.
        if (!HardwareService::instance().hasPlatform()) HardwareService::instance().initPlatform();
    }
};

// The booth in landscape with the printer entry faked, the platform ready
// and the printer state holder's start-up load done.
struct PrintBooth : PlatformReady {
    // PlatformReady is a base, not a member, because bases are constructed first: the platform is
    // there before booth creates its printer state.
    explicit PrintBooth(const QString& language = QStringLiteral("zh"))
        : booth(language, QSize(1920, 1080)) {
        // Waiting here keeps the start-up load from overwriting the state a test sets afterwards.
        booth.runUntil([this] { return booth.hardware.hasFinishedStartup(); });
        booth.api.backend.script(
            QStringLiteral("/api/app/b/print/task/submit"),
            {LoopbackReply::envelope(0, "ok", Json::object({{"printId", 12}}))});
        booth.api.backend.script(QStringLiteral("/api/app/b/print/task/collect/status"),
                                 {LoopbackReply::envelope(0, "ok")});
    }

    // A finished session: the photo, its composite (merge done), the
    // newest result record holding the bytes, the ids and a style.
    void seed(const QString& resultId = QStringLiteral("r-1"), const Json& clipType = Json()) {
        const QByteArray bytes = portraitBytes();
        booth.wedding.setCapturedPhoto(bytes, {}, QImage(), 600);
        Json style = Json::object({{"styleId", 900}});
        // A null clipType leaves the key out of the style altogether, which differs from a key
        // holding null.
        if (!clipType.is_null()) style["clipType"] = clipType;
        booth.wedding.setSelectedStyle(style);
        booth.wedding.setStitchedResult(bytes);
        GenerationResult record;
        record.stitchedBytes = bytes;
        record.resultId = resultId;
        record.drawId = QStringLiteral("d-1");
        record.qrcodeUrl = QString();
        record.timestamp = 1;
        booth.wedding.addRecentResult(record.toJson());
        WeddingProviderTestAccess::setResultId(booth.wedding, resultId);
        WeddingProviderTestAccess::setDrawId(booth.wedding, QStringLiteral("d-1"));
    }

    void connectPrinter(const QString& brand = QStringLiteral("Canon")) {
        // Changes the state only and contacts no printer; usb stays false, so no port is set.
        HardwareProviderTestAccess::set(booth.hardware, true, brand);
    }

    template <typename Screen>
    Screen* open(const QString& path) {
        booth.router().push(path);
        booth.settle();
        return booth.screen<Screen>();
    }

    QString snack() { return booth.overlay().currentSnackBarText(); }

    GuestBooth booth;
    FakePrinterService printer;
};

// The scroll area card lies in (the print monitor's queue).
inline QScrollArea* listOf(QWidget* card) {
    // The walk begins at card itself and stops at the nearest scroll area; null when there is none
    // above it.
    for (QWidget* w = card; w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w)) return area;
    }
    return nullptr;
}

// Where widget's top lies in the area's view.
inline int placeIn(QScrollArea* area, QWidget* widget) {
    // Negative once the top has scrolled out of view: a card 500 px down the content, scrolled by
    // 600, gives -100. The widget has to lie inside this area, as mapTo needs an ancestor.
    return widget->mapTo(area->viewport(), QPoint()).y();
}

}  // namespace PrintScreensFixture
