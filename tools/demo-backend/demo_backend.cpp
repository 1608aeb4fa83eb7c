/*
 * Answers the booth's and the operator console's HTTPS requests on a loopback server, with its
 * state held in member containers. The constructor fills the catalogue, then the events and the
 * seeded history that draw on it, and installs route as the server's handler. A guest's photo goes
 * through collect, becomes a Render in submitDraw, ages with each drawList poll until isReady, and
 * is drawn by file when its picture is first fetched. Print tasks go from submitPrint through
 * pullPrint to printStatus. Uploads, renders, tasks and new events share the counter m_nextId, and
 * drawn pictures are cached by name.
 */
#include "demo_backend.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include "support/qr_codes.h"
#include "support/zip_archive.h"

#include <algorithm>

namespace {

const QString kApi = QStringLiteral("/api/app/b");
// Two cookie names go with two sets of tokens, so a booth login does not open the console and a
// console login does not open the booth's endpoints.
const QByteArray kCookieName = "LUMORA_DEMO_SESSION";
const QByteArray kAdminCookieName = "LUMORA_DEMO_ADMIN";
// Names below this path are parsed by file, which draws the picture on first request. The builders
// of such names, stylePicture among them, and the prefixes and suffixes tested there must change
// together.
const QString kFiles = QStringLiteral("/demo/files/");
const QString kShare = QStringLiteral("/demo/share/");
// Above this a photo is refused at upload (the booth sends at most 3000
// pixels a side as JPEG, a few megabytes).
constexpr qsizetype kMaxUploadBytes = 25 * 1024 * 1024;
// A queue request names a few statuses; more are not read.
constexpr qsizetype kMaxStatusFilter = 16;

// The catalogue's models: three for each guest category (the console's
// category 1), by id 300 + 10 x category + n, and a few the demo event does
// not offer (category 3), by id from 400.
const char* const kGenderNames[] = {"女士", "情侣", "男士", "女孩", "男孩", "女长辈", "男长辈"};
// Runs parallel to kGenderNames, both indexed by the gender number. The constructor's loop counts
// to 7, so a further category needs an entry in both tables and a new bound there.
const char* const kGenderTags[] = {"成年女", "情侣", "成年男", "儿童女", "儿童男", "女", "男"};
const char* const kModelNames[] = {"星光", "晨曦", "月影"};
// The gender is an index in the sense of kGenderNames, so 1 is the couples' category. The tag is
// given here, since these models do not take theirs from kGenderTags.
struct OtherModel {
    const char* name;
    int gender;
    const char* tag;
};
// The position makes the id: the third entry becomes 402. addDemoEvents also picks two of these by
// position, so a new order changes what the second event offers.
const OtherModel kOtherModels[] = {{"婚纱白纱", 0, "婚纱"},   {"婚纱对戒", 1, "婚纱"}, {"写真森系", 0, "写真"},
                                   {"写真街拍", 2, "写真"},   {"全家福暖阳", 1, "全家福"}, {"宝宝星星", 3, "宝宝"}};
// Login, styles and models answer from this event. boothEvent looks it up with at(), which throws
// when it is absent, so addDemoEvents has to create it. The picture keys there repeat the number
// as plain text.
constexpr qint64 kBoothEventId = 1001;

// Code 0 in the envelope marks success. refuse below passes the other codes, such as 401 without a
// session, 400 for unusable input and 404 for an unknown event.
LoopbackReply ok(const Json& data = nullptr, const QString& message = QStringLiteral("success")) {
    return LoopbackReply::envelope(0, message, data);
}

LoopbackReply refuse(int code, const QString& message) { return LoopbackReply::envelope(code, message); }

QString randomPassword() {
    // The alphabet leaves out i, l, o, 0 and 1, which are easily misread when someone types the
    // password from a screen.
    static const char kLetters[] = "abcdefghjkmnpqrstuvwxyz23456789";
    QString out;
    // sizeof counts the closing zero byte, hence the minus one: 32 bytes give 31 characters, and
    // bounded picks an index from 0 to 30.
    for (int i = 0; i < 10; ++i) out += QLatin1Char(kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters) - 1)]);
    return out;
}

// Looks through all cookies of the header. The name is compared together with its "=", so a longer
// name with the same start does not match, and the search goes on after an unknown token, so a
// stale cookie placed before a current one does not hide it.
bool cookieNamesSession(const QByteArray& header, const QByteArray& name, const std::set<QByteArray>& sessions) {
    for (const QByteArray& piece : header.split(';')) {
        const QByteArray trimmed = piece.trimmed();
        if (trimmed.startsWith(name + '=') && sessions.count(trimmed.mid(name.size() + 1))) return true;
    }
    return false;
}

// 64 bits from the system's generator, as hexadecimal text of up to 16 digits. The text needs no
// quoting in a cookie.
QByteArray newToken() { return QByteArray::number(QRandomGenerator::system()->generate64(), 16); }

// Reads a field as text whatever its JSON type: a string as it is, the number 5 as "5", true as
// "true". A missing field, a null and a body that is no object all give an empty string, so
// callers cannot tell these from an empty text.
QString text(const Json& body, const char* key) {
    const auto it = body.is_object() ? body.find(key) : body.end();
    if (!body.is_object() || it == body.end() || it->is_null()) return QString();
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}

qint64 number(const Json& body, const char* key, qint64 fallback = 0) {
    bool ok = false;
    const qint64 value = text(body, key).toLongLong(&ok);
    return ok ? value : fallback;
}

// Only a JSON true counts. The text "true" and the number 1 give false, unlike number, which
// accepts a number written as text.
bool flag(const Json& body, const char* key) {
    const auto it = body.is_object() ? body.find(key) : body.end();
    return body.is_object() && it != body.end() && it->is_boolean() && it->get<bool>();
}

// Used for writing times and for reading them back, in saveEvent and delayEvent. It has whole
// seconds and no zone, so the times are local ones.
const char* const kTimeFormat = "yyyy-MM-dd HH:mm:ss";

constexpr int kHistorySeedCount = 14;
// Smaller than the seed count, so the history has a second page before the first render exists: 14
// seeds make pages of 10 and 4.
constexpr qsizetype kHistoryPageSize = 10;

// The hours decide where a new event ends, see saveEvent. The price is text, so that it reaches
// the console digit for digit: 299.50 keeps its last zero.
struct ServicePlan {
    int id;
    const char* name;
    int hours;
    const char* price;
};
const ServicePlan kPlans[] = {{5, "婚礼全天套餐 Full day", 24, "1999.00"}, {6, "两小时快拍 Two hours", 2, "299.50"}};

// Gives a pointer into the constant table, valid as long as the program runs, or null for an id no
// plan has. saveEvent relies on the null to refuse.
const ServicePlan* plan(qint64 id) {
    for (const ServicePlan& p : kPlans) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

QString nowText(qint64 addSeconds = 0) {
    return QDateTime::currentDateTime().addSecs(addSeconds).toString(QString::fromLatin1(kTimeFormat));
}

// A null image cannot be saved and leaves the bytes empty, which file turns into its 404.
QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A folder name of an upload, as part of a storage key: letters, digits,
// "_" and "-" only.
QString keyFolder(const QString& wanted) {
    // The pattern is anchored at both ends and has no slash or dot, so a wanted name cannot add
    // levels to the key. An empty name, one of more than 40 characters or one with capitals
    // becomes "other"; adminUpload lowers the case first, so "Banner" still gives "banner".
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9_-]{1,40}$"));
    return plain.match(wanted).hasMatch() ? wanted : QStringLiteral("other");
}

QByteArray supportQrPng() {
    QImage image(360, 360, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x22, 0x22, 0x22));
    // A QR-like pattern: three finder squares and a seeded scatter.
    for (const QPoint corner : {QPoint(20, 20), QPoint(240, 20), QPoint(20, 240)}) {
        // Three squares with one centre: 100 wide dark, 72 white and 44 dark. The offsets are half
        // the differences, (100 - 72) / 2 = 14 and (100 - 44) / 2 = 28.
        p.drawRect(QRect(corner, QSize(100, 100)));
        p.setBrush(Qt::white);
        p.drawRect(QRect(corner + QPoint(14, 14), QSize(72, 72)));
        // Dark again for the inner square, and also for the next corner's outer square and the
        // scatter below, which set no brush of their own.
        p.setBrush(QColor(0x22, 0x22, 0x22));
        p.drawRect(QRect(corner + QPoint(28, 28), QSize(44, 44)));
    }
    // A fixed seed gives the same picture in every run. The scatter is a grid of 10 x 10 cells of
    // 20 pixels from 140 on, clear of the finder squares, which end at 120 on one axis or the
    // other.
    QRandomGenerator seeded(20250301);
    for (int y = 140; y < 340; y += 20) {
        for (int x = 140; x < 340; x += 20) {
            if (seeded.bounded(2)) p.drawRect(x, y, 20, 20);
        }
    }
    // Painting has to be finished before the image is encoded, and the painter itself would live
    // on to the end of the function.
    p.end();
    return pngOf(image);
}

}  // namespace

// The order of the steps matters. The access code, the styles and the models come first, because
// addDemoEvents copies them into the events and addHistorySeed reads the styles. The server comes
// last, so that no request meets a half-filled catalogue.
DemoBackend::DemoBackend(QSslCertificate certificate, QSslKey key, Options options) : m_options(std::move(options)) {
    // A drawn code lies between 100000 and 999999. With no leading zero it survives being stored
    // and compared as a number, as the event and login do.
    m_accessCode = m_options.accessCode.isEmpty()
                       ? QString::number(QRandomGenerator::system()->bounded(100000, 1000000))
                       : m_options.accessCode;
    m_operatorPassword = m_options.operatorPassword.isEmpty() ? randomPassword() : m_options.operatorPassword;
    const QSize portrait(1200, 1800);
    const QRect single(100, 140, 1000, 1333);
    // The positions count: the second style goes to the second demo event, and the seeded history
    // cycles through the first three. The grid type given after the photo slots equals their
    // number: 1, 2 or 4.
    m_styles = {
        {101, QStringLiteral("粉彩水彩 Pastel"), DemoImages::Look::Pastel, QColor(0xEC, 0x48, 0x99), portrait, {single}, 1, 1,
         true, QRect(920, 60, 220, 220)},
        {102, QStringLiteral("漫画线稿 Comic"), DemoImages::Look::Comic, QColor(0x25, 0x63, 0xEB), portrait, {single}, 1, 1, false, {}},
        {103, QStringLiteral("复古胶片 Vintage"), DemoImages::Look::Vintage, QColor(0xB4, 0x53, 0x09), portrait, {single}, 1, 1, false, {}},
        // Every strip prints on 4 x 6 paper as it comes: the cut strip is
        // doubled side by side (ClipType 2) to 1200 x 1800, the uncut one is
        // 1200 x 1800 itself.
        {201, QStringLiteral("双格相册条 Strip"), DemoImages::Look::Pastel, QColor(0x7C, 0x3A, 0xED), QSize(600, 1800),
         {QRect(50, 80, 500, 700), QRect(50, 840, 500, 700)}, 2, 2, false, {}},
        {202, QStringLiteral("四格漫画 Comic Four"), DemoImages::Look::Comic, QColor(0x25, 0x63, 0xEB), portrait,
         {QRect(60, 60, 520, 700), QRect(620, 60, 520, 700), QRect(60, 800, 520, 700), QRect(620, 800, 520, 700)}, 4, 1, false, {}},
    };
    // Gender and n make the id, the name, the colour and the draw cost. Gender 4 with n 2 gives id
    // 342, the fifth name joined to the third suffix, hue 4 x 47 + 2 x 23 = 234 and cost 30. The
    // tens digit of the id is the gender, so a category has room for ten models.
    for (int gender = 0; gender < 7; ++gender) {
        for (int n = 0; n < 3; ++n) {
            m_models.append({300 + gender * 10 + n, QString::fromUtf8(kGenderNames[gender]) + QString::fromUtf8(kModelNames[n]),
                             gender, 1, QString::fromUtf8(kGenderTags[gender]),
                             QColor::fromHsv((gender * 47 + n * 23) % 360, 150, 220), 20 + 5 * n});
        }
    }
    // The remainder keeps the hue within the circle: the last entry has 5 x 61 + 200 = 505, which
    // becomes 145.
    for (int i = 0; i < int(std::size(kOtherModels)); ++i) {
        const OtherModel& other = kOtherModels[i];
        m_models.append({400 + i, QString::fromUtf8(other.name), other.gender, 3, QString::fromUtf8(other.tag),
                         QColor::fromHsv((i * 61 + 200) % 360, 120, 230), 40});
    }
    addDemoEvents();
    addHistorySeed();
    m_server = std::make_unique<LoopbackHttpsServer>(std::move(certificate), std::move(key));
    // The handler holds this object's address, so the object must not be moved while the server
    // can still call it.
    m_server->setHandler([this](const LoopbackRequest& request) { return route(request); });
}

DemoBackend::~DemoBackend() = default;

// A failed start, such as on a port already taken, is reported by false with the server's text
// kept in m_error. The constructor itself does not listen.
bool DemoBackend::start() {
    if (!m_server->start(m_options.port)) {
        m_error = m_server->errorString();
        return false;
    }
    return true;
}

QString DemoBackend::origin() const { return m_server->origin(); }

bool DemoBackend::hasSession(const LoopbackRequest& request) const {
    return cookieNamesSession(request.header("Cookie"), kCookieName, m_sessions);
}

bool DemoBackend::hasAdminSession(const LoopbackRequest& request) const {
    return cookieNamesSession(request.header("Cookie"), kAdminCookieName, m_adminSessions);
}

// The order of the tests decides who needs a session. Pictures, share pages and stored keys answer
// without one, adminRoute does its own check for the console, and the booth's endpoints other than
// login and bind come after the check below.
LoopbackReply DemoBackend::route(const LoopbackRequest& request) {
    if (request.path.startsWith(kFiles)) return file(request.path.mid(kFiles.size()));
    if (request.path.startsWith(kShare)) return sharePage(request.path.mid(kShare.size()));
    if (request.path.startsWith("/gm/")) return adminRoute(request);
    if (request.path == "/activities/manager" || request.path == "/photo_wall_carousel.html") return adminPage(request);
    if (!request.path.startsWith(kApi)) {
        // A stored key is its own path below the origin (the object storage).
        const QString key = request.path.mid(1);
        // Dropping the leading slash turns the path back into the key: "/banner/2000.png" asks for
        // "banner/2000.png", the form adminUpload hands out.
        if (const QByteArray* bytes = stored(key)) {
            return LoopbackReply::file(*bytes, key.endsWith(".png") ? "image/png" : "image/jpeg");
        }
        // Outside the two interfaces a miss is a real HTTP 404, with the code repeated in the
        // body.
        return LoopbackReply::json(Json::object({{"code", 404}, {"message", "not found"}}), 404);
    }
    const QString endpoint = request.path.mid(kApi.size());
    if (endpoint == "/auth/login") return login(request);
    // Binding comes before any event login.
    if (endpoint == "/device/bind") return bindDevice(request);
    // Every endpoint below this line may rely on a logged-in booth. A new endpoint that must work
    // before login belongs above it.
    if (!hasSession(request)) return refuse(401, QStringLiteral("未登录或登录已过期"));

    if (endpoint == "/product/style/list") return styles();
    if (endpoint == "/product/model/list") return models(request);
    if (endpoint == "/product/image/collect/original") return collect(request);
    if (endpoint == "/file/upload/image/original") return uploadOriginal(request);
    if (endpoint == "/product/image/draw/submit") return submitDraw(request);
    if (endpoint == "/product/image/result/draw/list") return drawList(request);
    if (endpoint == "/product/image/result/style/submit") return mergeResult(request);
    if (endpoint == "/product/image/result/draw/submit") return resultDraw(request);
    if (endpoint == "/product/image/cancel") return cancel(request);
    if (endpoint == "/print/task/submit") return submitPrint(request);
    if (endpoint == "/print/task/pull") return pullPrint();
    if (endpoint == "/print/task/collect/status") return printStatus(request);
    if (endpoint == "/print/task/query/cursor") return printQueue(request);
    if (endpoint == "/product/image/printable/cursor") return printable(request);
    if (endpoint == "/help/checkUpdate") return checkUpdate(request);
    return refuse(404, QStringLiteral("演示后台不提供此接口: ") + endpoint);
}

LoopbackReply DemoBackend::login(const LoopbackRequest& request) {
    // The codes are compared as numbers, so the booth may send 123456 or "123456". A missing or
    // unreadable password counts as -1, which no drawn code can be.
    if (number(request.json, "password", -1) != m_accessCode.toLongLong()) {
        // Worded as a backend words it, so the login screen can translate it.
        return refuse(1001, QStringLiteral("登录口令错误，请确认后重试"));
    }
    const QByteArray token = newToken();
    m_sessions.insert(token);
    // The event as the home screen reads it: running, with its main picture
    // (relative: the booth makes it absolute).
    const Json product = Json::object({{"status", 1},
                                       {"statusDesc", "进行中"},
                                       {"mainImageUrl", (kFiles + QStringLiteral("event-main.jpg")).toStdString()}});
    // The texts are read from the stored event at each login, so what the console saved for it
    // shows at the booth's next login. Fields the event lacks become empty texts.
    const Json& booth = boothEvent();
    const Json event = Json::object({{"productId", kBoothEventId},
                                     {"name", booth.value("name", Json(""))},
                                     {"protagonist", booth.value("protagonist", Json(""))},
                                     {"location", booth.value("location", Json(""))},
                                     {"enablePrint", flag(booth, "enablePrint")},
                                     {"product", product},
                                     {"deviceId", text(request.json, "deviceId").toStdString()}});
    LoopbackReply reply = ok(event);
    // Path=/ makes the cookie go with every path of this origin. Secure limits it to HTTPS, which
    // this server speaks.
    reply.withCookie(kCookieName + '=' + token + "; Path=/; Secure; HttpOnly");
    return reply;
}

// The login has to be answered before the session check, or nobody could get a session. The check
// then covers all the paths below it, those passed on to consoleRoute included.
LoopbackReply DemoBackend::adminRoute(const LoopbackRequest& request) {
    if (request.path == "/gm/account/login") return adminLogin(request);
    if (!hasAdminSession(request)) return refuse(401, QStringLiteral("请先登录后台"));
    if (request.path == "/gm/product/queryPage") return eventPage();
    if (request.path == "/gm/product/detail") return eventDetail(request);
    if (request.path == "/gm/service/product/select/list") return serviceProducts();
    if (request.path == "/gm/file/upload") return adminUpload(request);
    if (request.path == "/gm/product/save") return saveEvent(request);
    if (request.path == "/gm/product/delay") return delayEvent(request);
    if (request.path == "/gm/product/cancel") return cancelEvent(request);
    if (request.path == "/gm/product/image/download") return archive(request);
    if (request.path.startsWith("/gm/template/") || request.path.startsWith("/gm/tenant/") ||
        request.path == "/gm/constant/printer/group") {
        return consoleRoute(request);
    }
    return refuse(404, QStringLiteral("演示后台不提供此接口: ") + request.path);
}

LoopbackReply DemoBackend::adminLogin(const LoopbackRequest& request) {
    // The console sends the MD5 of the password as hexadecimal text, so the kept password is
    // hashed for the comparison. toHex writes small letters, and a digest in capitals would not
    // match.
    const QByteArray digest =
        QCryptographicHash::hash(m_operatorPassword.toUtf8(), QCryptographicHash::Md5).toHex();
    if (text(request.json, "userName") != operatorAccount() || text(request.json, "password").toLatin1() != digest) {
        return refuse(1001, QStringLiteral("账号或密码错误"));
    }
    const QByteArray token = newToken();
    m_adminSessions.insert(token);
    LoopbackReply reply = ok(Json::object({{"editionAuthorized", 2}, {"cityAuthorized", "全国"}}));
    reply.withCookie(kAdminCookieName + '=' + token + "; Path=/; Secure; HttpOnly");
    return reply;
}

// Fills m_events from the finished catalogue. The events hold the console's JSON of each model and
// style; styles and models later take the ids from it and look the entries up again.
void DemoBackend::addDemoEvents() {
    // The booth's event offers every style and every model of category 1;
    // the other event two models of category 3 and one style.
    Json models = Json::array();
    Json otherModels = Json::array();
    // The split keeps the catalogue's order, so an index into otherModels is the same as one into
    // kOtherModels, as the picks for the second event below need.
    for (const Model& m : m_models) (m.category == 1 ? models : otherModels).push_back(consoleModel(m));
    Json styles = Json::array();
    for (const Style& s : m_styles) styles.push_back(consoleStyle(s));
    // Status 1 marks this event as running, which makes cancelEvent refuse it. The password is the
    // access code as a number, so the console shows the code the booth logs in with.
    m_events[kBoothEventId] = Json::object({{"productId", kBoothEventId},
                                            {"name", "Lumora 演示婚礼"},
                                            {"password", m_accessCode.toLongLong()},
                                            {"secretCode", "demo-1001"},
                                            {"status", 1},
                                            {"statusDesc", "已生效"},
                                            {"intro", "欢迎来到演示婚礼"},
                                            {"protagonist", "Alex & Sam"},
                                            {"location", "演示大厅"},
                                            {"enablePrint", true},
                                            {"wxPrintQuota", 2},
                                            {"serviceProductId", 5},
                                            {"startTime", "2025-01-01 00:00:00"},
                                            {"endTime", "2099-12-31 23:59:59"},
                                            // Storage keys; the answers carry their addresses.
                                            {"mainImage", "events/1001-main.jpg"},
                                            {"banner", "events/1001-banner.jpg"},
                                            {"qrcode", (kFiles + QStringLiteral("support-qr.png")).toStdString()},
                                            {"appModelList", models},
                                            {"styleList", styles}});
    // Starts seven days from now and ends two hours later, matching plan 6. With status 0 it is
    // the one of the two demo events that cancelEvent accepts.
    m_events[1002] = Json::object({{"productId", 1002},
                                   {"name", "春季答谢会 Spring gala"},
                                   {"password", 735102},
                                   {"status", 0},
                                   {"statusDesc", "未生效"},
                                   {"enablePrint", false},
                                   {"mainImage", "events/1002-main.jpg"},
                                   {"serviceProductId", 6},
                                   {"startTime", nowText(7 * 24 * 3600).toStdString()},
                                   {"endTime", nowText(7 * 24 * 3600 + 2 * 3600).toStdString()},
                                   {"appModelList", Json::array({otherModels[2], otherModels[3]})},
                                   {"styleList", Json::array({styles[1]})}});
    // New ids start at 2000 at the earliest, clear of the two demo events and of the style and
    // model ids, and far below the seeded history's 900001. The maximum keeps a counter that is
    // already higher.
    m_nextId = std::max<qint64>(m_nextId, 2000);
}

// Works on a copy, since the stored event keeps only the storage keys. The addresses are made for
// each answer from the server's current origin: "events/1001-main.jpg" becomes the origin, a slash
// and the key. A text that already starts with "http" is passed on unchanged.
Json DemoBackend::withAddresses(const Json& event) const {
    Json answered = event;
    const std::pair<const char*, const char*> pictures[] = {
        {"mainImage", "mainImageUrl"}, {"banner", "bannerImageUrl"}, {"wxPopup", "wxPopupUrl"}};
    for (const auto& [key, address] : pictures) {
        const QString stored = text(event, key);
        if (stored.isEmpty()) {
            // Without a picture the address has to go too, so that the answer does not carry an
            // address left in the event by an earlier state.
            answered.erase(address);
        } else {
            answered[address] = (stored.startsWith("http") ? stored : origin() + QLatin1Char('/') + stored).toStdString();
        }
    }
    return answered;
}

// Erases from the copy that withAddresses returned, so the stored event keeps its models and
// frames for eventDetail and for the booth.
Json DemoBackend::eventSummary(const Json& event) const {
    Json summary = withAddresses(event);
    // The list carries no models or frames; the details do.
    summary.erase("appModelList");
    summary.erase("styleList");
    return summary;
}

// Walks the map backwards, so events come by falling productId: one created in the console, from
// 2000 up, stands before 1002 and 1001. All events go out in one answer, and total is their count.
LoopbackReply DemoBackend::eventPage() const {
    Json records = Json::array();
    // Most recently changed first, as the backend orders them.
    for (auto it = m_events.rbegin(); it != m_events.rend(); ++it) records.push_back(eventSummary(it->second));
    return ok(Json::object({{"records", records}, {"total", records.size()}}));
}

// Checks the operator's account as adminLogin does but hands out no cookie: the booth still has to
// log in to the event afterwards. The device id is looked at only once the account is right.
LoopbackReply DemoBackend::bindDevice(const LoopbackRequest& request) {
    const QByteArray digest =
        QCryptographicHash::hash(m_operatorPassword.toUtf8(), QCryptographicHash::Md5).toHex();
    if (text(request.json, "userName") != operatorAccount() || text(request.json, "password").toLatin1() != digest) {
        return refuse(1001, QStringLiteral("账号或密码错误"));
    }
    if (text(request.json, "deviceId").isEmpty()) return refuse(400, QStringLiteral("缺少设备标识"));
    return ok(Json::object({{"orgName", "Lumora 演示工作室"},
                            {"helpWxQrcode", Json::object({{"url", (kFiles + QStringLiteral("support-qr.png")).toStdString()}})}}));
}

LoopbackReply DemoBackend::eventDetail(const LoopbackRequest& request) const {
    // The fallback -1 is no event's id, so a missing productId ends in the 404 below.
    const auto it = m_events.find(number(request.json, "productId", -1));
    if (it == m_events.end()) return refuse(404, QStringLiteral("活动不存在"));
    return ok(withAddresses(it->second));
}

// Lists the same table that plan searches, so each product offered here is one that saveEvent
// accepts.
LoopbackReply DemoBackend::serviceProducts() const {
    Json records = Json::array();
    for (const ServicePlan& p : kPlans) {
        records.push_back(Json::object({{"serviceProductId", p.id},
                                        {"name", p.name},
                                        {"serviceDuration", p.hours},
                                        {"orderPrice", p.price},
                                        {"category", Json::array({Json::object({{"category", 1}}), Json::object({{"category", 3}})})}}));
    }
    return ok(Json::object({{"records", records}}));
}

LoopbackReply DemoBackend::adminUpload(const LoopbackRequest& request) {
    const MultipartPart* file = request.part(QStringLiteral("file"));
    const MultipartPart* dir = request.part(QStringLiteral("dir"));
    if (!file || file->data.isEmpty()) return refuse(400, QStringLiteral("缺少文件"));
    if (file->data.size() > kMaxUploadBytes) return refuse(400, QStringLiteral("文件过大"));
    // A missing folder field gives an empty name, which keyFolder turns into "other".
    const QString folder = keyFolder(dir ? QString::fromUtf8(dir->data).trimmed().toLower() : QString());
    // Only the ending of the file's name decides here. The ending put into the key later decides
    // the content type in route, where the bytes are not looked at either.
    const QString extension = file->fileName.endsWith(".png", Qt::CaseInsensitive) ? QStringLiteral("png") : QStringLiteral("jpg");
    // The running number makes each key new, so two uploads with the same file name do not
    // overwrite each other. An example is "banner/2000.jpg", which route finds again through
    // stored.
    const QString key = QStringLiteral("%1/%2.%3").arg(folder).arg(m_nextId++).arg(extension);
    m_storedImages[key] = file->data;
    return ok(Json::object({{"key", key.toStdString()}, {"url", (origin() + QLatin1Char('/') + key).toStdString()}}));
}

// Creates an event, or changes the one whose productId the body names. The checks come before the
// first write, so a refused request leaves m_events and the counter as they were.
LoopbackReply DemoBackend::saveEvent(const LoopbackRequest& request) {
    const Json& body = request.json;
    const QString name = text(body, "name").trimmed();
    const QString password = text(body, "password");
    if (name.isEmpty()) return refuse(400, QStringLiteral("活动名称不能为空"));
    // A password needs six digits, the first not 0. An edited event may also keep the password it
    // has, which matters when the access code was set in the options in another form. The count is
    // tested before at(), which would throw for an unknown id.
    if (!QRegularExpression(QStringLiteral("^[1-9][0-9]{5}$")).match(password).hasMatch() &&
        !(body.contains("productId") && m_events.count(number(body, "productId", -1)) &&
          text(m_events.at(number(body, "productId")), "password") == password)) {
        return refuse(400, QStringLiteral("登录口令必须为6位数字"));
    }
    const ServicePlan* chosen = plan(number(body, "serviceProductId", -1));
    if (!chosen) return refuse(400, QStringLiteral("产品不存在"));
    const QDateTime start = QDateTime::fromString(text(body, "startTime"), QString::fromLatin1(kTimeFormat));
    if (!start.isValid()) return refuse(400, QStringLiteral("开始时间无效"));
    // The chosen models and frames as the catalogue holds them, by their ids.
    const auto ids = [&](const char* key) {
        const auto it = body.find(key);
        return it != body.end() && it->is_array() ? *it : Json::array();
    };
    Json models = Json::array();
    // A missing list, or one that is no array, counts as empty. A single unknown id refuses the
    // whole request, so an event never gets just part of the chosen models.
    for (const Json& modelId : ids("appModelList")) {
        // The type is tested first because get would throw on a text. An id sent as text is
        // therefore refused, unlike fields read through number.
        const Model* m = modelId.is_number_integer() ? model(modelId.get<qint64>()) : nullptr;
        if (!m) return refuse(400, QStringLiteral("AI模型不存在: ") + QString::fromStdString(modelId.dump()));
        models.push_back(consoleModel(*m));
    }
    Json frames = Json::array();
    for (const Json& styleId : ids("styleList")) {
        const Style* s = styleId.is_number_integer() ? style(int(styleId.get<qint64>())) : nullptr;
        if (!s) return refuse(400, QStringLiteral("相框不存在: ") + QString::fromStdString(styleId.dump()));
        frames.push_back(consoleStyle(*s));
    }

    const bool editing = body.contains("productId");
    // A new event takes its id only here, after the checks above, so refused requests use up none.
    const qint64 id = editing ? number(body, "productId", -1) : m_nextId++;
    // Has to come before the lookup with [], which would create an empty event under an unknown
    // id.
    if (editing && !m_events.count(id)) return refuse(404, QStringLiteral("活动不存在"));
    // An edit starts from the stored event, so that fields the form does not send, such as the
    // status and the secret code, survive. A new event starts as not yet in effect.
    Json event = editing ? m_events[id] : Json::object({{"productId", id}, {"status", 0}, {"statusDesc", "未生效"}});
    // Copies just the fields the request names, so one left out keeps its stored value. The name
    // is then set again in its trimmed form.
    for (const char* key : {"name", "intro", "location", "protagonist", "coordinate", "mainImage", "banner", "wxPopup", "adQrcode"}) {
        if (body.contains(key)) event[key] = body[key];
    }
    event["name"] = name.toStdString();
    event["password"] = password.toLongLong();
    // These are set on each save, unlike the texts above: a request without "enablePrint" turns
    // printing off.
    for (const char* key : {"enablePrint", "enableAr", "enable2cCharge"}) event[key] = flag(body, key);
    event["wxPrintQuota"] = number(body, "wxPrintQuota", 0);
    event["serviceProductId"] = chosen->id;
    event["startTime"] = start.toString(QString::fromLatin1(kTimeFormat)).toStdString();
    // The end the form showed: a new event's start plus the plan's hours; a
    // saved event keeps its own, delays included, unless it would end
    // before it starts.
    const QDateTime kept = QDateTime::fromString(text(event, "endTime"), QString::fromLatin1(kTimeFormat));
    // A new event that starts at 10:00 with plan 6 ends at 12:00. If its end was then moved to the
    // next day, saving it again keeps that end. Moving the start to the kept end or past it makes
    // the plan's hours count anew.
    const QDateTime end = kept.isValid() && kept > start ? kept : start.addSecs(chosen->hours * 3600LL);
    event["endTime"] = end.toString(QString::fromLatin1(kTimeFormat)).toStdString();
    event["appModelList"] = models;
    event["styleList"] = frames;
    m_events[id] = event;
    return ok(id);
}

// Gives the form of a model that the events store. The id is the part models reads back, and the
// picture's name is one that file parses.
Json DemoBackend::consoleModel(const Model& m) const {
    // The picture the console shows of a model is its first tag's logo, the
    // one the booth lists it with.
    return Json::object(
        {{"modelId", m.id},
         {"modelName", m.name.toStdString()},
         {"category", m.category},
         {"drawCost", m.drawCost},
         {"tagList", Json::array({Json::object({{"tagDesc", m.tag.toStdString()},
                                                {"logoUrl", (kFiles + QStringLiteral("model-%1.jpg").arg(m.id)).toStdString()}})})}});
}

Json DemoBackend::consoleStyle(const Style& s) const {
    // Both tables are indexed by the code minus one, with the code clamped to 1 to 3 for clips and
    // 1 to 4 for grids: grid type 4 takes the fourth text. A code outside the range gets the
    // nearest text, while the code itself goes out unchanged.
    static const char* const clips[] = {"不裁剪", "纵向切", "横向切"};
    // The backend's own descs, which the picker turns into its labels.
    static const char* const grids[] = {"单宫格", "二宫格", "三宫格", "四宫格"};
    Json printers = Json::array();
    // The demo's own frames suit its printers, the run's Canon queue among them.
    const auto saved = m_savedFrames.find(s.id);
    // A frame saved in the console lists the printers it was saved with. A built-in one has no
    // entry in m_savedFrames and gets this fixed list.
    const QStringList suits = saved == m_savedFrames.end()
                                  ? QStringList{QStringLiteral("DS620A"), QStringLiteral("DS-RX1HS"), printerQueue()}
                                  : saved->second.printers;
    for (const QString& printer : suits) printers.push_back(printer.toStdString());
    return Json::object(
        {{"styleId", s.id},
         {"styleName", s.name.toStdString()},
         {"clipType", Json::object({{"code", s.clipType}, {"desc", clips[std::clamp(s.clipType, 1, 3) - 1]}})},
         {"gridType", Json::object({{"code", s.gridType}, {"desc", grids[std::clamp(s.gridType, 1, 4) - 1]}})},
         {"printerList", printers},
         {"exampleImage", Json::object({{"url", stylePicture(s, "example").toStdString()}})}});
}

// Gives a full address for a saved frame, whatever the kind, and a path below the origin for a
// built-in one. Callers have to accept both forms.
QString DemoBackend::stylePicture(const Style& s, const char* kind) const {
    // A saved frame's background is both its frame and its sample, as the
    // configuration saved it; it is stored under its key.
    if (const auto saved = m_savedFrames.find(s.id); saved != m_savedFrames.end())
        return origin() + QLatin1Char('/') + saved->second.background;
    // Style 101 gives "style-101-example.jpg" for the sample and "style-101-frame.png" for the
    // frame. file tests for exactly these endings.
    return kFiles + QStringLiteral("style-%1-%2.%3")
                        .arg(s.id)
                        .arg(QLatin1String(kind), QLatin1String(qstrcmp(kind, "example") == 0 ? "jpg" : "png"));
}

const Json& DemoBackend::boothEvent() const { return m_events.at(kBoothEventId); }

LoopbackReply DemoBackend::delayEvent(const LoopbackRequest& request) {
    const auto it = m_events.find(number(request.json, "productId", -1));
    if (it == m_events.end()) return refuse(404, QStringLiteral("活动不存在"));
    const QDateTime end = QDateTime::fromString(text(it->second, "endTime"), QString::fromLatin1(kTimeFormat));
    // Each call adds one day to the stored end, so repeated calls add up. An end that cannot be
    // read counts from the present moment instead.
    it->second["endTime"] = (end.isValid() ? end : QDateTime::currentDateTime()).addDays(1).toString(QString::fromLatin1(kTimeFormat)).toStdString();
    return ok(true);
}

LoopbackReply DemoBackend::cancelEvent(const LoopbackRequest& request) {
    const auto it = m_events.find(number(request.json, "productId", -1));
    if (it == m_events.end()) return refuse(404, QStringLiteral("活动不存在"));
    // An event in effect, status 1, is refused, so the booth's own event cannot be cancelled.
    // Other events are kept with status 2 rather than removed, and stay in the list.
    if (number(it->second, "status", 0) == 1) return refuse(409, QStringLiteral("活动已生效，无法取消"));
    it->second["status"] = 2;
    it->second["statusDesc"] = "已取消";
    return ok(true);
}

// Reads its parameters from the query instead of a JSON body. A missing productId reads as 0,
// which no event has, and gives a 404. The image type appears only in the note: the archive holds
// the same two entries for each type.
LoopbackReply DemoBackend::archive(const LoopbackRequest& request) const {
    const qint64 id = request.query.queryItemValue(QStringLiteral("productId")).toLongLong();
    const int type = request.query.queryItemValue(QStringLiteral("imageType")).toInt();
    const auto it = m_events.find(id);
    if (it == m_events.end()) return LoopbackReply::json(Json::object({{"code", 404}, {"message", "活动不存在"}}), 404);
    const QString note = QStringLiteral("Lumora demo archive\nevent %1: %2\ntype %3\n").arg(id).arg(text(it->second, "name")).arg(type);
    return LoopbackReply::file(zipArchive({{QStringLiteral("README.txt"), note.toUtf8()}, {QStringLiteral("support-qr.png"), supportQrPng()}}),
                               "application/zip");
}

// The pointer leads into m_styles, so use it within the request and keep the id for later. Null
// means an unknown id, and callers test for it. The same goes for model below.
const DemoBackend::Style* DemoBackend::style(int id) const {
    for (const Style& s : m_styles) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

const DemoBackend::Model* DemoBackend::model(qint64 id) const {
    for (const Model& m : m_models) {
        if (m.id == id) return &m;
    }
    return nullptr;
}

Json DemoBackend::styleJson(const Style& s) const {
    // The slots keep the order of the style's definition, which is the order in which the booth
    // receives them.
    Json grid = Json::array();
    for (const QRect& slot : s.photoSlots) {
        grid.push_back(Json::object({{"location", Json::object({{"x", slot.x()}, {"y", slot.y()}})},
                                     {"size", Json::object({{"width", slot.width()}, {"height", slot.height()}})}}));
    }
    // The demo's own frames keep a corner for the download code; a saved
    // frame has it where its QR placeholder is, or not at all.
    const auto saved = m_savedFrames.find(s.id);
    // A built-in frame keeps 180 x 180 pixels, 50 away from the right and bottom edges: on 1200 x
    // 1800 that starts at 970, 1570, below the single photo slot, which ends at 1473.
    const QRect qr = saved == m_savedFrames.end() ? QRect(s.size.width() - 230, s.size.height() - 230, 180, 180)
                                                  : saved->second.qrArea;
    Json style = Json::object(
        {{"styleId", s.id},
         {"styleName", s.name.toStdString()},
         {"gridType", s.gridType},
         {"clipType", s.clipType},
         {"size", Json::object({{"width", s.size.width()}, {"height", s.size.height()}})},
         {"gridList", grid},
         // Relative on purpose: the booth makes them absolute. As the frames
         // the console saves: the frame over the photos as "backImage" (the
         // top of every composite, and what the selection's preview lays
         // over the model), the sample as "exampleImage".
         {"backImage", stylePicture(s, "frame").toStdString()},
         {"exampleImage", stylePicture(s, "example").toStdString()},
         {"imageList", s.sticker.isEmpty()
                           ? Json::array()
                           : Json::array({Json::object(
                                 {{"url", (kFiles + QStringLiteral("style-%1-sticker.png").arg(s.id)).toStdString()},
                                  {"location", Json::object({{"x", s.sticker.x()}, {"y", s.sticker.y()}})},
                                  {"size", Json::object({{"width", s.sticker.width()}, {"height", s.sticker.height()}})}})})}});
    // A frame without a place for the code gets no "extConfig" at all, instead of one with an
    // empty area.
    if (!qr.isEmpty()) {
        style["extConfig"] = Json::object({{"wxQrcode", Json::object({{"location", Json::object({{"x", qr.x()}, {"y", qr.y()}})},
                                                                      {"size", Json::object({{"width", qr.width()}, {"height", qr.height()}})}})}});
    }
    return style;
}

LoopbackReply DemoBackend::styles() const {
    // The frames the console shows for the booth's event, in its order.
    Json records = Json::array();
    for (const Json& frame : boothEvent().value("styleList", Json::array())) {
        // A frame whose id the catalogue does not know is left out without failing the list. The
        // total counts the records sent, not the frames of the event.
        if (const Style* s = style(int(number(frame, "styleId", -1)))) records.push_back(styleJson(*s));
    }
    return ok(Json::object({{"records", records}, {"total", records.size()}}));
}

LoopbackReply DemoBackend::models(const LoopbackRequest& request) const {
    // The booth's event's models of the guest category asked for.
    const int gender = int(number(request.json, "gender", 0));
    Json list = Json::array();
    for (const Json& chosen : boothEvent().value("appModelList", Json::array())) {
        const Model* m = model(number(chosen, "modelId", -1));
        // The models come from the event, so a choice saved in the console decides what the booth
        // offers. A request without a gender asks for category 0.
        if (!m || m->gender != gender) continue;
        const std::string picture = (kFiles + QStringLiteral("model-%1.jpg").arg(m->id)).toStdString();
        list.push_back(Json::object({{"modelId", m->id}, {"modelName", m->name.toStdString()}, {"gender", gender},
                                     {"logoImageUrl", picture}, {"modelImage", picture}}));
    }
    return ok(list);
}

// First step of a render: keeps the photo's bytes and returns the id under which submitDraw and
// drawList refer to it. Each photo taken gets a new id.
LoopbackReply DemoBackend::collect(const LoopbackRequest& request) {
    const MultipartPart* image = request.part(QStringLiteral("image"));
    if (!image || image->data.isEmpty()) return refuse(400, QStringLiteral("缺少照片"));
    if (image->data.size() > kMaxUploadBytes) return refuse(400, QStringLiteral("照片过大"));
    const QString id = QStringLiteral("demo-upload-%1").arg(m_nextId++);
    m_uploads[id] = image->data;
    return ok(Json::object({{"uploadImageId", id.toStdString()}}));
}

LoopbackReply DemoBackend::uploadOriginal(const LoopbackRequest& request) {
    const MultipartPart* image = request.part(QStringLiteral("image"));
    if (!image || image->data.isEmpty()) return refuse(400, QStringLiteral("缺少照片"));
    if (image->data.size() > kMaxUploadBytes) return refuse(400, QStringLiteral("照片过大"));
    // Goes to m_storedImages, where file looks before anything else. The key is what the booth
    // later names as its composite in mergeResult or resultDraw, and pictureUrl puts the files
    // path before it.
    const QString key = QStringLiteral("upload-%1.jpg").arg(m_nextId++);
    m_storedImages[key] = image->data;
    return ok(Json::object({{"key", key.toStdString()}, {"url", (kFiles + key).toStdString()}}));
}

// Only records the order. Nothing is drawn until the picture is asked for, and the photo has to
// have come through collect before, or the request is refused.
LoopbackReply DemoBackend::submitDraw(const LoopbackRequest& request) {
    const QString upload = text(request.json, "uploadImageId");
    if (!m_uploads.count(upload)) return refuse(400, QStringLiteral("照片不存在，请重新拍摄"));
    const int styleId = int(number(request.json, "styleId"));
    if (!style(styleId)) return refuse(400, QStringLiteral("风格不存在"));
    Render render;
    render.resultId = m_nextId++;
    render.drawId = QStringLiteral("demo-draw-%1").arg(render.resultId);
    render.uploadImageId = upload;
    render.styleId = styleId;
    render.modelId = number(request.json, "modelId");
    render.gender = int(number(request.json, "gender"));
    render.created = QDateTime::currentDateTime();
    m_renders[render.resultId] = render;
    return ok(Json::object({{"resultId", render.resultId}, {"drawStatus", Json::object({{"code", 1}})}}));
}

// Readiness is counted in polls, not in time: with pollsUntilReady at 3, the third drawList answer
// already shows the picture. A cancelled render is not ready, even if it was before.
bool DemoBackend::isReady(const Render& render) const {
    return !render.cancelled && render.polls >= m_options.pollsUntilReady;
}

QString DemoBackend::shareAddress(qint64 resultId) const { return origin() + kShare + QString::number(resultId); }

QString DemoBackend::pictureUrl(const Render& render) const {
    // Prefers the composite the booth uploaded. Until one is named, the address is that of the
    // render itself, which file draws.
    return origin() + kFiles +
           (render.targetImage.isEmpty() ? QStringLiteral("result-%1.jpg").arg(render.resultId) : render.targetImage);
}

// Cancelled is tested before ready, and the codes are 1 for working, 2 for done and 3 for
// cancelled. The picture's addresses are added only when it is done, since file answers 404 for
// them before that.
Json DemoBackend::renderJson(const Render& render) const {
    const bool ready = isReady(render);
    Json status = render.cancelled ? Json::object({{"code", 3}, {"msg", "已取消"}})
                 : ready           ? Json::object({{"code", 2}, {"msg", "完成"}})
                                   : Json::object({{"code", 1}, {"msg", "生成中"}});
    Json item = Json::object({{"resultId", render.resultId}, {"drawId", render.drawId.toStdString()}, {"drawStatus", status}});
    if (ready) {
        item["imageUrl"] = (kFiles + QStringLiteral("result-%1.jpg").arg(render.resultId)).toStdString();
        // The image of a QR code that leads to the result's share page.
        item["qrcodeUrl"] = (origin() + kFiles + QStringLiteral("share-%1-qr.png").arg(render.resultId)).toStdString();
    }
    return item;
}

LoopbackReply DemoBackend::drawList(const LoopbackRequest& request) {
    const QString upload = text(request.json, "uploadImageId");
    Json records = Json::array();
    for (auto& [id, render] : m_renders) {
        if (render.uploadImageId != upload) continue;
        // Counted before the JSON is built, so this poll itself can be the one that finishes the
        // render. The loop takes the entry by reference, or the count would be lost. One photo can
        // have several renders, and each of them ages with the poll.
        ++render.polls;
        records.push_back(renderJson(render));
    }
    return ok(Json::object({{"records", records}}));
}

LoopbackReply DemoBackend::mergeResult(const LoopbackRequest& request) {
    const auto render = m_renders.find(number(request.json, "resultId", -1));
    if (render == m_renders.end()) return refuse(400, QStringLiteral("结果不存在"));
    // From here on pictureUrl leads to the composite, and with it the share page, the history and
    // the print task. An empty text leads back to the render.
    render->second.targetImage = text(request.json, "targetImage");
    return ok();
}

LoopbackReply DemoBackend::resultDraw(const LoopbackRequest& request) {
    // The body has to be an object before its list is read, and the list must hold an entry,
    // because front() below is undefined on an empty array.
    const auto list = request.json.is_object() ? request.json.find("imageList") : request.json.end();
    if (!request.json.is_object() || list == request.json.end() || !list->is_array() || list->empty()) {
        return refuse(400, QStringLiteral("缺少图片"));
    }
    Render render;
    render.resultId = m_nextId++;
    render.drawId = QStringLiteral("demo-draw-%1").arg(render.resultId);
    render.styleId = int(number(request.json, "styleId"));
    // Starts at the threshold, so the result is ready at once. It has no photo id by which a booth
    // could poll for it, and the download code in the answer needs a page that already exists.
    render.polls = m_options.pollsUntilReady;
    // Takes the first picture of the list alone. An entry that is no text leaves the name empty,
    // and pictureUrl then falls back to the render's own name.
    render.targetImage = QString::fromStdString(list->front().is_string() ? list->front().get<std::string>() : "");
    render.created = QDateTime::currentDateTime();
    m_renders[render.resultId] = render;
    // The strip's download code: its share page.
    return ok(Json::object({{"resultId", render.resultId},
                            {"drawId", render.drawId.toStdString()},
                            {"qrcode", Json::object({{"url", (kFiles + QStringLiteral("share-%1-qr.png").arg(render.resultId)).toStdString()}})}}));
}

LoopbackReply DemoBackend::cancel(const LoopbackRequest& request) {
    const QString upload = text(request.json, "uploadImageId");
    // Marks all renders of the photo, finished ones included, which then leave the history and
    // lose their share page. A photo id without renders is no error, so cancelling twice does no
    // harm.
    for (auto& [id, render] : m_renders) {
        if (render.uploadImageId == upload) render.cancelled = true;
    }
    return ok();
}

Json DemoBackend::printTaskJson(const PrintTask& task) const {
    Json item = Json::object({{"printId", task.printId},
                              {"resultId", task.resultId},
                              {"drawId", task.drawId},
                              {"printPages", task.printPages},
                              {"printStatus", task.status.toStdString()},
                              {"gmtCreated", task.created.toString(QString::fromLatin1(kTimeFormat)).toStdString()},
                              {"cutMode", "NONE"}});
    // The booth may send the result id as a number or as text, and the task keeps it as it came.
    // Here both 2005 and "2005" become the same text for the lookups below.
    const QString resultText = QString::fromStdString(task.resultId.is_string() ? task.resultId.get<std::string>()
                                                                                : task.resultId.dump());
    // A seeded result is in no render, so its picture comes from the seed. The two kinds of id lie
    // far apart, so the lookup that follows does not replace it.
    for (const Json& seeded : m_historySeed) {
        if (seeded["resultId"].dump() == resultText.toStdString()) item["imageUrl"] = seeded["imageUrl"];
    }
    const auto render = m_renders.find(resultText.toLongLong());
    if (render != m_renders.end()) item["imageUrl"] = pictureUrl(render->second).toStdString();
    if (!task.printError.isEmpty()) item["printError"] = task.printError.toStdString();
    return item;
}

LoopbackReply DemoBackend::submitPrint(const LoopbackRequest& request) {
    PrintTask task;
    task.printId = m_nextId++;
    // Kept as JSON instead of being converted, so that the answers return the id in the type in
    // which it was sent.
    task.resultId = request.json.value("resultId", Json(""));
    task.drawId = request.json.value("drawId", Json(""));
    task.printPages = int(number(request.json, "printPages", 1));
    // The statuses run from PENDING to PRINTING in pullPrint, then to SUCCESS or FAILED in
    // printStatus. printQueue filters by these very texts.
    task.status = QStringLiteral("PENDING");
    task.created = QDateTime::currentDateTime();
    m_printTasks[task.printId] = task;
    return ok(Json::object({{"printId", task.printId}}));
}

// Hands out the waiting task with the lowest id, which is the oldest. An empty queue is a success
// without data, so a polling booth does not take it for a failure.
LoopbackReply DemoBackend::pullPrint() {
    for (auto& [id, task] : m_printTasks) {
        if (task.status != "PENDING") continue;
        // Marked before it is sent, so that the next pull moves on to the following task instead
        // of printing this one twice.
        task.status = QStringLiteral("PRINTING");
        return ok(printTaskJson(task));
    }
    return ok(nullptr, QStringLiteral("暂无打印任务"));
}

LoopbackReply DemoBackend::printStatus(const LoopbackRequest& request) {
    const auto task = m_printTasks.find(number(request.json, "printId", -1));
    if (task == m_printTasks.end()) return refuse(400, QStringLiteral("打印任务不存在"));
    const bool success = request.json.value("success", false);
    task->second.status = success ? QStringLiteral("SUCCESS") : QStringLiteral("FAILED");
    // Overwritten with each report, so a success sent without an error text clears the text of an
    // earlier failure.
    task->second.printError = text(request.json, "printError");
    return ok();
}

LoopbackReply DemoBackend::printQueue(const LoopbackRequest& request) const {
    // The tasks in the statuses asked for ("printStatusList"); without a
    // list, or with an empty one, every task received, finished ones too.
    QSet<QString> wanted;
    const auto list = request.json.is_object() ? request.json.find("printStatusList") : request.json.end();
    if (list != request.json.end() && list->is_array()) {
        for (const Json& status : *list) {
            // Entries that are no text are skipped, and after 16 different statuses further ones
            // are ignored. A list holding no text at all therefore acts like an empty one and
            // gives all tasks.
            if (status.is_string() && wanted.size() < kMaxStatusFilter) wanted.insert(QString::fromStdString(status.get<std::string>()));
        }
    }
    Json content = Json::array();
    for (const auto& [id, task] : m_printTasks) {
        if (wanted.isEmpty() || wanted.contains(task.status)) content.push_back(printTaskJson(task));
    }
    // The whole queue goes out in one answer, so the cursor stays empty.
    return ok(Json::object({{"content", content}, {"cursor", ""}}));
}

void DemoBackend::addHistorySeed() {
    // Ids far above the run's own, so a render never takes one of them.
    const QDateTime evening = QDateTime::currentDateTime().addDays(-1);
    for (int i = 0; i < kHistorySeedCount; ++i) {
        // file reverses this sum to find the seed again, and picks the style by the same remainder
        // of 3. Both places have to stay in step: i = 4 gives id 900005, the second style and a
        // time 40 minutes before the first seed's.
        const qint64 resultId = 900001 + i;
        const Style& s = m_styles[i % 3];
        m_historySeed.append(Json::object(
            {{"resultId", resultId},
             {"drawId", QStringLiteral("demo-history-%1").arg(i + 1).toStdString()},
             {"imageUrl", (kFiles + QStringLiteral("history-%1.jpg").arg(resultId)).toStdString()},
             {"coverUrl", (kFiles + QStringLiteral("history-%1-cover.jpg").arg(resultId)).toStdString()},
             {"createTime", evening.addSecs(-600 * i).toString(QString::fromLatin1(kTimeFormat)).toStdString()},
             {"style", Json::object({{"styleId", s.id},
                                     {"name", s.name.toStdString()},
                                     {"clipType", Json::object({{"code", s.clipType}})}})}}));
    }
}

Json DemoBackend::printableJson(const Render& render) const {
    // Starts from the form drawList sends, then puts the composite in place of the bare render and
    // adds what the history shows.
    Json item = renderJson(render);
    // The framed composite once the booth sent it, else the render.
    item["imageUrl"] = pictureUrl(render).toStdString();
    item["coverUrl"] = item["imageUrl"];
    item["createTime"] = render.created.toString(QString::fromLatin1(kTimeFormat)).toStdString();
    // If the style is no longer known, the entry goes out without one instead of being dropped.
    if (const Style* s = style(render.styleId)) {
        item["style"] = Json::object(
            {{"styleId", s->id}, {"name", s->name.toStdString()}, {"clipType", Json::object({{"code", s->clipType}})}});
    }
    return item;
}

LoopbackReply DemoBackend::printable(const LoopbackRequest& request) const {
    // Newest first: this run's results, then the seeded ones, ten a page;
    // the cursor of the next page is "p" and its offset, the last page's
    // "nomore".
    QList<Json> all;
    // Walking the map backwards gives the newest render first, since ids only rise. Renders that
    // are unfinished or cancelled are left out and take up no place on a page.
    for (auto it = m_renders.rbegin(); it != m_renders.rend(); ++it) {
        if (isReady(it->second)) all.append(printableJson(it->second));
    }
    all.append(m_historySeed);
    const QString cursor = text(request.json, "cursor");
    qsizetype offset = 0;
    // The clamp keeps the offset within the list, so "p500" gives an empty last page. An empty
    // cursor, or one without the "p", starts at the beginning.
    if (cursor.startsWith(QLatin1Char('p'))) offset = std::clamp<qsizetype>(cursor.mid(1).toLongLong(), 0, all.size());
    // With 3 finished renders and the 14 seeds there are 17 entries: the first page holds 0 to 9
    // and returns "p10", the second holds the remaining 7 and returns "nomore".
    const qsizetype end = std::min<qsizetype>(offset + kHistoryPageSize, all.size());
    Json content = Json::array();
    for (qsizetype i = offset; i < end; ++i) content.push_back(all[i]);
    const QString next = end < all.size() ? QStringLiteral("p%1").arg(end) : QStringLiteral("nomore");
    return ok(Json::object({{"content", content}, {"cursor", next.toStdString()}}));
}

LoopbackReply DemoBackend::checkUpdate(const LoopbackRequest& request) const {
    // Always the booth's own build: it is up to date.
    return ok(Json::object({{"versionName", "demo"},
                            {"versionCode", number(request.json, "versionCode")},
                            {"content", ""},
                            {"downloadUrl", ""},
                            {"forceUpdate", false}}));
}

// Looks among the uploads first, then draws an event's main picture or banner by its key and keeps
// it there too. Null means that the key is neither, and route answers 404.
const QByteArray* DemoBackend::stored(const QString& key) {
    if (const auto found = m_storedImages.find(key); found != m_storedImages.end()) return &found->second;
    static const QRegularExpression eventPicture(QStringLiteral("^events/(\\d+)-(main|banner)\\.jpg$"));
    const auto match = eventPicture.match(key);
    // A key that does not fit the pattern, and an event that does not exist, both end at end(), so
    // one test covers the two.
    const auto event = match.hasMatch() ? m_events.find(match.captured(1).toLongLong()) : m_events.end();
    if (event == m_events.end()) return nullptr;
    const bool banner = match.captured(2) == QLatin1String("banner");
    const QByteArray bytes = DemoImages::eventMainJpeg(banner ? QSize(1500, 500) : QSize(1920, 1200), text(event->second, "name"));
    // The assignment returns the element inside the map, so the pointer stays valid after this
    // call, while the local bytes do not.
    return &(m_storedImages[key] = bytes);
}

LoopbackReply DemoBackend::sharePage(const QString& id) const {
    const auto render = m_renders.find(id.toLongLong());
    // A text that is no number reads as 0, which no render has. An unfinished or cancelled result
    // gives the same 404 as an unknown one.
    if (render == m_renders.end() || !isReady(render->second)) return LoopbackReply::text("not found", 404);
    static const char* const kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width">
<title>Lumora · %1</title>
<style>body{margin:0;background:#1e1e2a;color:#fff;font-family:sans-serif;text-align:center}
img{max-width:96vw;max-height:80vh;margin:4vh auto 2vh;display:block;border:8px solid #fff}</style></head>
<body><img src="%2" alt="Lumora"><p>Lumora 演示婚礼 · Alex &amp; Sam</p></body></html>)";
    // Both values go into one arg call, so a "%1" or "%2" within a picture's name is not taken for
    // a placeholder, as it would be in chained calls.
    return LoopbackReply::text(QString::fromUtf8(kPage).arg(id, pictureUrl(render->second)).toUtf8(), 200,
                               "text/html; charset=utf-8");
}

// Serves a picture by its name: an upload first, then one drawn earlier, and otherwise it is drawn
// now from the kind and the id in the name. A branch that finds nothing leaves the bytes empty,
// and the single test at the end turns that into a 404.
LoopbackReply DemoBackend::file(const QString& name) {
    const QByteArray jpeg = "image/jpeg";
    if (const auto found = m_storedImages.find(name); found != m_storedImages.end()) {
        return LoopbackReply::file(found->second, name.endsWith(".png") ? "image/png" : jpeg);
    }
    if (const auto cached = m_files.find(name); cached != m_files.end()) {
        return LoopbackReply::file(cached->second, name.endsWith(".png") ? "image/png" : jpeg);
    }
    QByteArray bytes;
    if (name == "support-qr.png") {
        bytes = supportQrPng();
    } else if (name == "event-main.jpg") {
        bytes = DemoImages::eventMainJpeg(QSize(1920, 1200), QStringLiteral("Alex & Sam · Lumora"));
    } else if (name.startsWith("style-") && name.endsWith("-frame.png")) {
        // 16 is the length of "style-" plus "-frame.png", so "style-101-frame.png" with its 19
        // characters leaves "101". The branches below count in the same way. An id that is no
        // number reads as 0, which no style has.
        if (const Style* s = style(name.mid(6, name.size() - 16).toInt())) {
            bytes = DemoImages::framePng(s->size, s->photoSlots, s->name, s->accent, s->ribbon);
        }
    } else if (name.startsWith("style-") && name.endsWith("-sticker.png")) {
        // Most styles have no sticker, and for them the name gives a 404; styleJson leaves their
        // image list empty.
        if (const Style* s = style(name.mid(6, name.size() - 18).toInt()); s && !s->sticker.isEmpty()) {
            bytes = DemoImages::stickerPng(s->sticker.size(), s->accent);
        }
    } else if (name.startsWith("style-") && name.endsWith("-example.jpg")) {
        if (const Style* s = style(name.mid(6, name.size() - 18).toInt())) {
            bytes = DemoImages::exampleJpeg(s->size, s->photoSlots, s->name, s->accent, s->ribbon);
        }
    } else if (name.startsWith("model-") && name.endsWith(".jpg")) {
        if (const Model* m = model(name.mid(6, name.size() - 10).toLongLong())) bytes = DemoImages::modelJpeg(m->name, m->accent);
    } else if (name.startsWith("history-") && name.endsWith(".jpg")) {
        // Both kinds of name end in ".jpg", so the longer ending has to be tested to know how much
        // to cut: 10 characters or 4. "history-900003-cover.jpg" leaves 900003, index 2 and thus
        // the third style.
        const bool cover = name.endsWith("-cover.jpg");
        const qint64 resultId = name.mid(8, name.size() - 8 - (cover ? 10 : 4)).toLongLong();
        const qsizetype index = resultId - 900001;
        if (index >= 0 && index < m_historySeed.size()) {
            const Style& s = m_styles[index % 3];
            bytes = DemoImages::exampleJpeg(s.size, s.photoSlots, s.name, s.accent, s.ribbon);
            if (cover) {
                QImage picture = QImage::fromData(bytes).scaledToWidth(400, Qt::SmoothTransformation);
                QBuffer buffer(&bytes);
                // Emptied only now, after the full picture was decoded from these bytes. If they
                // stayed, the smaller cover would be written over the start and the rest of the
                // large picture could remain behind it.
                bytes.clear();
                buffer.open(QIODevice::WriteOnly);
                picture.save(&buffer, "JPG", 85);
            }
        }
    } else if (name.startsWith("share-") && name.endsWith("-qr.png")) {
        const qint64 resultId = name.mid(6, name.size() - 13).toLongLong();
        const auto render = m_renders.find(resultId);
        // The code holds the full address of the share page, because whoever scans it knows
        // nothing of the booth's origin.
        if (render != m_renders.end() && isReady(render->second)) bytes = pngOf(QrCodes::make(shareAddress(resultId), 8));
    } else if (name.startsWith("result-") && name.endsWith(".jpg")) {
        const auto render = m_renders.find(name.mid(7, name.size() - 11).toLongLong());
        if (render != m_renders.end() && isReady(render->second)) {
            const Style* s = style(render->second.styleId);
            const auto upload = m_uploads.find(render->second.uploadImageId);
            // A result made by resultDraw has no photo, so it is drawn from empty bytes, and an
            // unknown style falls back to the pastel look and a plain label.
            bytes = DemoImages::stylisedJpeg(upload != m_uploads.end() ? upload->second : QByteArray(),
                                             s ? s->look : DemoImages::Look::Pastel,
                                             QStringLiteral("AI · ") + (s ? s->name : QStringLiteral("Demo")));
        }
    }
    // Returned before the cache is written, so a result asked for too early is not remembered as
    // missing and gets drawn once it is ready.
    if (bytes.isEmpty()) return LoopbackReply::text("not found", 404);
    m_files[name] = bytes;
    return LoopbackReply::file(bytes, name.endsWith(".png") ? "image/png" : jpeg);
}
