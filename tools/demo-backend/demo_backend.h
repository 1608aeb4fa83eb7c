#pragma once

#include <map>
#include <memory>
#include <set>

#include <QDateTime>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

#include "demo_images.h"
#include "support/loopback_https_server.h"

// A backend for trying the booth on one machine: it answers the app
// endpoints of the guest flow for one in-memory demo event, device binding,
// and the admin endpoints of the operator console for one demo operator
// (login, the event list and details, service products, file upload,
// saving, delaying and cancelling events, a small photo archive).
// Its styles and face models are one catalogue: the booth's lists, the
// console's pickers and the events name each by the same id, name and
// picture, and the booth offers what the console shows for its event.
// Everything is forgotten when it stops.
class DemoBackend : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Six digits; empty: a random code.
        QString accessCode;
        quint16 port = 0;
        // Polls of a render job before its result is ready.
        int pollsUntilReady = 3;
        // The demo operator's password; empty: a random one.
        QString operatorPassword;
    };

    static QString operatorAccount() { return QStringLiteral("demo"); }
    // The printer the demo run prints on (a PDF queue of its own CUPS
    // server): the console offers it for frames, and the demo's frames suit it.
    static QString printerQueue() { return QStringLiteral("Canon_SELPHY_CP1500"); }

    DemoBackend(QSslCertificate certificate, QSslKey key, Options options);
    ~DemoBackend() override;

    bool start();
    QString errorText() const { return m_error; }
    QString origin() const;
    QString accessCode() const { return m_accessCode; }
    QString operatorPassword() const { return m_operatorPassword; }

private:
    struct Style {
        int id;
        QString name;
        DemoImages::Look look;
        QColor accent;
        QSize size;
        QList<QRect> photoSlots;
        int gridType;
        int clipType;
        // A ribbon and sparkles drawn into the frame over the photo's edge,
        // and a sticker on the canvas ("imageList"), for one of the
        // one-photo styles.
        bool ribbon = false;
        QRect sticker;
    };
    // What a frame the console saved has beyond a style: the stored key of
    // its uploaded background (its frame and sample, where the demo's own
    // styles have drawn pictures), the printers it suits and its QR
    // placeholder (empty: none).
    struct SavedFrame {
        QString background;
        QStringList printers;
        QRect qrArea;
    };
    // A face model of the catalogue.
    struct Model {
        qint64 id;
        QString name;
        int gender;    // the guest category it serves
        int category;  // the console's model category
        QString tag;
        QColor accent;
        int drawCost;
    };
    struct Render {
        qint64 resultId;
        QString drawId;
        QString uploadImageId;
        int styleId;
        qint64 modelId;
        int gender;
        int polls = 0;
        bool cancelled = false;
        // The stored key of its framed composite (the first photo of a strip
        // until the strip comes).
        QString targetImage;
        QDateTime created;
    };
    struct PrintTask {
        qint64 printId;
        Json resultId;
        Json drawId;
        int printPages;
        QString status;  // PENDING, PRINTING, SUCCESS, FAILED
        QString printError;
        QDateTime created;
    };

    LoopbackReply route(const LoopbackRequest& request);
    LoopbackReply adminRoute(const LoopbackRequest& request);
    LoopbackReply adminLogin(const LoopbackRequest& request);
    LoopbackReply eventPage() const;
    LoopbackReply bindDevice(const LoopbackRequest& request);
    LoopbackReply eventDetail(const LoopbackRequest& request) const;
    LoopbackReply serviceProducts() const;
    LoopbackReply adminUpload(const LoopbackRequest& request);
    LoopbackReply saveEvent(const LoopbackRequest& request);
    LoopbackReply delayEvent(const LoopbackRequest& request);
    LoopbackReply cancelEvent(const LoopbackRequest& request);
    LoopbackReply archive(const LoopbackRequest& request) const;
    Json eventSummary(const Json& event) const;
    // A model and a frame as the console's records carry them, with pictures.
    Json consoleModel(const Model& model) const;
    Json consoleStyle(const Style& style) const;
    // The console's model and frame pickers.
    LoopbackReply modelPage(const LoopbackRequest& request) const;
    LoopbackReply stylePage(const LoopbackRequest& request) const;
    // A frame template from the frame configuration joins the catalogue.
    LoopbackReply saveFrame(const LoopbackRequest& request);
    // Where a style's pictures are: the saved background's address, or the
    // demo's drawn picture of that kind.
    QString stylePicture(const Style& style, const char* kind) const;
    // The booth's event, whose styles and models the guest screens list.
    const Json& boothEvent() const;
    // The event with the addresses of its stored pictures.
    Json withAddresses(const Json& event) const;
    // A stored file by its key; the event pictures are drawn on first use.
    const QByteArray* stored(const QString& key);
    void addDemoEvents();
    LoopbackReply login(const LoopbackRequest& request);
    LoopbackReply styles() const;
    LoopbackReply models(const LoopbackRequest& request) const;
    LoopbackReply collect(const LoopbackRequest& request);
    LoopbackReply uploadOriginal(const LoopbackRequest& request);
    LoopbackReply submitDraw(const LoopbackRequest& request);
    LoopbackReply drawList(const LoopbackRequest& request);
    LoopbackReply mergeResult(const LoopbackRequest& request);
    LoopbackReply resultDraw(const LoopbackRequest& request);
    LoopbackReply cancel(const LoopbackRequest& request);
    LoopbackReply submitPrint(const LoopbackRequest& request);
    LoopbackReply pullPrint();
    LoopbackReply printStatus(const LoopbackRequest& request);
    LoopbackReply printQueue(const LoopbackRequest& request) const;
    LoopbackReply printable(const LoopbackRequest& request) const;
    // The earlier results of the demo event, listed before this run's renders.
    void addHistorySeed();
    LoopbackReply checkUpdate(const LoopbackRequest& request) const;
    LoopbackReply file(const QString& name);
    // The page a result's QR code leads to, and that address.
    LoopbackReply sharePage(const QString& id) const;
    QString shareAddress(qint64 resultId) const;
    // A finished result's picture: its composite once there is one.
    QString pictureUrl(const Render& render) const;
    bool isReady(const Render& render) const;
    // The console's pickers, AI frames, frame templates and admin pages
    // (demo_console.cpp).
    LoopbackReply consoleRoute(const LoopbackRequest& request);
    LoopbackReply adminPage(const LoopbackRequest& request) const;

    bool hasSession(const LoopbackRequest& request) const;
    bool hasAdminSession(const LoopbackRequest& request) const;
    const Style* style(int id) const;
    const Model* model(qint64 id) const;
    Json styleJson(const Style& style) const;
    Json renderJson(const Render& render) const;
    // A finished result as the printable gallery lists it.
    Json printableJson(const Render& render) const;
    Json printTaskJson(const PrintTask& task) const;

    Options m_options;
    QString m_accessCode;
    QString m_operatorPassword;
    QString m_error;
    std::unique_ptr<LoopbackHttpsServer> m_server;
    std::set<QByteArray> m_sessions;
    std::set<QByteArray> m_adminSessions;
    QList<Style> m_styles;
    QList<Model> m_models;
    std::map<QString, QByteArray> m_uploads;  // upload id -> photo
    std::map<qint64, Render> m_renders;
    std::map<qint64, PrintTask> m_printTasks;
    QList<Json> m_historySeed;
    std::map<QString, QByteArray> m_files;  // generated on first request
    // Uploaded files by storage key; the key is also their path below the
    // origin, which the run names as the object storage.
    std::map<QString, QByteArray> m_storedImages;
    std::map<qint64, Json> m_events;  // the operator's events by id
    qint64 m_nextId = 1;
    // AI frame tasks by id, each with the polls it has seen.
    std::map<qint64, std::pair<Json, int>> m_drawTasks;
    // The frames the console saved, by their style id.
    std::map<int, SavedFrame> m_savedFrames;
};
