#include "demo_backend.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace {

const QString kApi = QStringLiteral("/api/app/b");
const QByteArray kCookieName = "LUMORA_DEMO_SESSION";
const QByteArray kAdminCookieName = "LUMORA_DEMO_ADMIN";
const QString kFiles = QStringLiteral("/demo/files/");

const char* const kGenderNames[] = {"女士", "情侣", "男士", "女孩", "男孩", "女长辈", "男长辈"};
const char* const kModelNames[] = {"星光", "晨曦"};

LoopbackReply ok(const Json& data = nullptr, const QString& message = QStringLiteral("success")) {
    return LoopbackReply::envelope(0, message, data);
}

LoopbackReply refuse(int code, const QString& message) { return LoopbackReply::envelope(code, message); }

QString randomPassword() {
    static const char kLetters[] = "abcdefghjkmnpqrstuvwxyz23456789";
    QString out;
    for (int i = 0; i < 10; ++i) out += QLatin1Char(kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters) - 1)]);
    return out;
}

bool cookieNamesSession(const QByteArray& header, const QByteArray& name, const std::set<QByteArray>& sessions) {
    for (const QByteArray& piece : header.split(';')) {
        const QByteArray trimmed = piece.trimmed();
        if (trimmed.startsWith(name + '=') && sessions.count(trimmed.mid(name.size() + 1))) return true;
    }
    return false;
}

QByteArray newToken() { return QByteArray::number(QRandomGenerator::system()->generate64(), 16); }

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

}  // namespace

DemoBackend::DemoBackend(QSslCertificate certificate, QSslKey key, Options options) : m_options(std::move(options)) {
    m_accessCode = m_options.accessCode.isEmpty()
                       ? QString::number(QRandomGenerator::system()->bounded(100000, 1000000))
                       : m_options.accessCode;
    m_operatorPassword = m_options.operatorPassword.isEmpty() ? randomPassword() : m_options.operatorPassword;
    const QSize portrait(1200, 1800);
    const QRect single(100, 140, 1000, 1333);
    m_styles = {
        {101, QStringLiteral("粉彩水彩 Pastel"), DemoImages::Look::Pastel, QColor(0xEC, 0x48, 0x99), portrait, {single}, 1, 1,
         true, QRect(920, 60, 220, 220)},
        {102, QStringLiteral("漫画线稿 Comic"), DemoImages::Look::Comic, QColor(0x25, 0x63, 0xEB), portrait, {single}, 1, 1},
        {103, QStringLiteral("复古胶片 Vintage"), DemoImages::Look::Vintage, QColor(0xB4, 0x53, 0x09), portrait, {single}, 1, 1},
        {201, QStringLiteral("双格相册条 Strip"), DemoImages::Look::Pastel, QColor(0x7C, 0x3A, 0xED), QSize(600, 1800),
         {QRect(50, 80, 500, 700), QRect(50, 840, 500, 700)}, 2, 2},
    };
    m_server = std::make_unique<LoopbackHttpsServer>(std::move(certificate), std::move(key));
    m_server->setHandler([this](const LoopbackRequest& request) { return route(request); });
}

DemoBackend::~DemoBackend() = default;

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

LoopbackReply DemoBackend::route(const LoopbackRequest& request) {
    if (request.path.startsWith(kFiles)) return file(request.path.mid(kFiles.size()));
    if (request.path.startsWith("/gm/")) return adminRoute(request);
    if (!request.path.startsWith(kApi)) return LoopbackReply::json(Json::object({{"code", 404}, {"message", "not found"}}), 404);
    const QString endpoint = request.path.mid(kApi.size());
    if (endpoint == "/auth/login") return login(request);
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
    if (endpoint == "/print/task/query/cursor") return printQueue();
    if (endpoint == "/product/image/printable/cursor") return printable();
    if (endpoint == "/help/checkUpdate") return checkUpdate(request);
    return refuse(404, QStringLiteral("演示后台不提供此接口: ") + endpoint);
}

LoopbackReply DemoBackend::login(const LoopbackRequest& request) {
    if (number(request.json, "password", -1) != m_accessCode.toLongLong()) {
        return refuse(1001, QStringLiteral("授权码错误，请确认后重试"));
    }
    const QByteArray token = newToken();
    m_sessions.insert(token);
    // The event as the home screen reads it: running, with its main picture
    // (relative: the booth makes it absolute).
    const Json product = Json::object({{"status", 1},
                                       {"statusDesc", "进行中"},
                                       {"mainImageUrl", (kFiles + QStringLiteral("event-main.jpg")).toStdString()}});
    const Json event = Json::object({{"productId", 1001},
                                     {"name", "Lumora 演示婚礼"},
                                     {"protagonist", "Alex & Sam"},
                                     {"location", "演示大厅"},
                                     {"enablePrint", true},
                                     {"product", product},
                                     {"deviceId", text(request.json, "deviceId").toStdString()}});
    LoopbackReply reply = ok(event);
    reply.withCookie(kCookieName + '=' + token + "; Path=/; Secure; HttpOnly");
    return reply;
}

LoopbackReply DemoBackend::adminRoute(const LoopbackRequest& request) {
    if (request.path == "/gm/account/login") return adminLogin(request);
    if (!hasAdminSession(request)) return refuse(401, QStringLiteral("请先登录后台"));
    if (request.path == "/gm/product/queryPage") return eventPage();
    return refuse(404, QStringLiteral("演示后台不提供此接口: ") + request.path);
}

LoopbackReply DemoBackend::adminLogin(const LoopbackRequest& request) {
    const QByteArray digest =
        QCryptographicHash::hash(m_operatorPassword.toUtf8(), QCryptographicHash::Md5).toHex();
    if (text(request.json, "userName") != operatorAccount() || text(request.json, "password").toLatin1() != digest) {
        return refuse(1001, QStringLiteral("账号或密码错误"));
    }
    const QByteArray token = newToken();
    m_adminSessions.insert(token);
    LoopbackReply reply = ok(Json::object({{"editionAuthorized", true}, {"cityAuthorized", true}}));
    reply.withCookie(kAdminCookieName + '=' + token + "; Path=/; Secure; HttpOnly");
    return reply;
}

LoopbackReply DemoBackend::eventPage() const {
    const Json event = Json::object({{"productId", 1001},
                                     {"name", "Lumora 演示婚礼"},
                                     {"password", m_accessCode.toLongLong()},
                                     {"status", 1},
                                     {"statusDesc", "进行中"},
                                     {"protagonist", "Alex & Sam"},
                                     {"location", "演示大厅"},
                                     {"enablePrint", true},
                                     {"startTime", "2025-01-01 00:00:00"},
                                     {"endTime", "2099-12-31 23:59:59"},
                                     {"mainImageUrl", (kFiles + QStringLiteral("style-101-example.jpg")).toStdString()}});
    return ok(Json::object({{"records", Json::array({event})}, {"total", 1}}));
}

const DemoBackend::Style* DemoBackend::style(int id) const {
    for (const Style& s : m_styles) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

Json DemoBackend::styleJson(const Style& s) const {
    Json grid = Json::array();
    for (const QRect& slot : s.photoSlots) {
        grid.push_back(Json::object({{"location", Json::object({{"x", slot.x()}, {"y", slot.y()}})},
                                     {"size", Json::object({{"width", slot.width()}, {"height", slot.height()}})}}));
    }
    const QRect qr(s.size.width() - 230, s.size.height() - 230, 180, 180);
    Json style = Json::object(
        {{"styleId", s.id},
         {"styleName", s.name.toStdString()},
         {"gridType", s.gridType},
         {"clipType", s.clipType},
         {"size", Json::object({{"width", s.size.width()}, {"height", s.size.height()}})},
         {"gridList", grid},
         // Relative on purpose: the booth makes them absolute.
         {"styleImage", (kFiles + QStringLiteral("style-%1-frame.png").arg(s.id)).toStdString()},
         {"exampleImage", (kFiles + QStringLiteral("style-%1-example.jpg").arg(s.id)).toStdString()},
         {"imageList", s.sticker.isEmpty()
                           ? Json::array()
                           : Json::array({Json::object(
                                 {{"url", (kFiles + QStringLiteral("style-%1-sticker.png").arg(s.id)).toStdString()},
                                  {"location", Json::object({{"x", s.sticker.x()}, {"y", s.sticker.y()}})},
                                  {"size", Json::object({{"width", s.sticker.width()}, {"height", s.sticker.height()}})}})})},
         {"extConfig", Json::object({{"wxQrcode", Json::object({{"location", Json::object({{"x", qr.x()}, {"y", qr.y()}})},
                                                                {"size", Json::object({{"width", qr.width()}, {"height", qr.height()}})}})}})}});
    if (s.topLayer) style["backImage"] = (kFiles + QStringLiteral("style-%1-top.png").arg(s.id)).toStdString();
    return style;
}

LoopbackReply DemoBackend::styles() const {
    Json records = Json::array();
    for (const Style& s : m_styles) records.push_back(styleJson(s));
    return ok(Json::object({{"records", records}, {"total", records.size()}}));
}

LoopbackReply DemoBackend::models(const LoopbackRequest& request) const {
    const int gender = int(number(request.json, "gender", 0));
    Json list = Json::array();
    for (int i = 0; i < 2; ++i) {
        const qint64 id = 300 + gender * 10 + i;
        const QString name = QString::fromUtf8(kGenderNames[std::clamp(gender, 0, 6)]) + QString::fromUtf8(kModelNames[i]);
        const std::string picture = (kFiles + QStringLiteral("model-%1.jpg").arg(id)).toStdString();
        list.push_back(Json::object({{"modelId", id}, {"modelName", name.toStdString()}, {"gender", gender},
                                     {"logoImageUrl", picture}, {"modelImage", picture}}));
    }
    return ok(list);
}

LoopbackReply DemoBackend::collect(const LoopbackRequest& request) {
    const MultipartPart* image = request.part(QStringLiteral("image"));
    if (!image || image->data.isEmpty()) return refuse(400, QStringLiteral("缺少照片"));
    const QString id = QStringLiteral("demo-upload-%1").arg(m_nextId++);
    m_uploads[id] = image->data;
    return ok(Json::object({{"uploadImageId", id.toStdString()}}));
}

LoopbackReply DemoBackend::uploadOriginal(const LoopbackRequest& request) {
    const MultipartPart* image = request.part(QStringLiteral("image"));
    if (!image || image->data.isEmpty()) return refuse(400, QStringLiteral("缺少照片"));
    const QString key = QStringLiteral("upload-%1.jpg").arg(m_nextId++);
    m_storedImages[key] = image->data;
    return ok(Json::object({{"key", key.toStdString()}, {"url", (kFiles + key).toStdString()}}));
}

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
    m_renders[render.resultId] = render;
    return ok(Json::object({{"resultId", render.resultId}, {"drawStatus", Json::object({{"code", 1}})}}));
}

Json DemoBackend::renderJson(const Render& render) const {
    const bool ready = !render.cancelled && render.polls >= m_options.pollsUntilReady;
    Json status = render.cancelled ? Json::object({{"code", 3}, {"msg", "已取消"}})
                 : ready           ? Json::object({{"code", 2}, {"msg", "完成"}})
                                   : Json::object({{"code", 1}, {"msg", "生成中"}});
    Json item = Json::object({{"resultId", render.resultId}, {"drawId", render.drawId.toStdString()}, {"drawStatus", status}});
    if (ready) {
        item["imageUrl"] = (kFiles + QStringLiteral("result-%1.jpg").arg(render.resultId)).toStdString();
        item["qrcodeUrl"] = (origin() + QStringLiteral("/demo/share/%1").arg(render.resultId)).toStdString();
    }
    return item;
}

LoopbackReply DemoBackend::drawList(const LoopbackRequest& request) {
    const QString upload = text(request.json, "uploadImageId");
    Json records = Json::array();
    for (auto& [id, render] : m_renders) {
        if (render.uploadImageId != upload) continue;
        ++render.polls;
        records.push_back(renderJson(render));
    }
    return ok(Json::object({{"records", records}}));
}

LoopbackReply DemoBackend::mergeResult(const LoopbackRequest& request) {
    const auto render = m_renders.find(number(request.json, "resultId", -1));
    if (render == m_renders.end()) return refuse(400, QStringLiteral("结果不存在"));
    render->second.targetImage = text(request.json, "targetImage");
    return ok();
}

LoopbackReply DemoBackend::resultDraw(const LoopbackRequest& request) {
    const auto list = request.json.is_object() ? request.json.find("imageList") : request.json.end();
    if (!request.json.is_object() || list == request.json.end() || !list->is_array() || list->empty()) {
        return refuse(400, QStringLiteral("缺少图片"));
    }
    Render render;
    render.resultId = m_nextId++;
    render.drawId = QStringLiteral("demo-draw-%1").arg(render.resultId);
    render.styleId = int(number(request.json, "styleId"));
    render.polls = m_options.pollsUntilReady;
    render.targetImage = QString::fromStdString(list->front().is_string() ? list->front().get<std::string>() : "");
    m_renders[render.resultId] = render;
    return ok(Json::object({{"resultId", render.resultId}, {"drawId", render.drawId.toStdString()}}));
}

LoopbackReply DemoBackend::cancel(const LoopbackRequest& request) {
    const QString upload = text(request.json, "uploadImageId");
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
                              {"cutMode", "NONE"}});
    const QString resultText = QString::fromStdString(task.resultId.is_string() ? task.resultId.get<std::string>()
                                                                                : task.resultId.dump());
    const auto render = m_renders.find(resultText.toLongLong());
    if (render != m_renders.end()) {
        item["imageUrl"] = (kFiles + (render->second.targetImage.isEmpty()
                                          ? QStringLiteral("result-%1.jpg").arg(render->first)
                                          : render->second.targetImage))
                               .toStdString();
    }
    if (!task.printError.isEmpty()) item["printError"] = task.printError.toStdString();
    return item;
}

LoopbackReply DemoBackend::submitPrint(const LoopbackRequest& request) {
    PrintTask task;
    task.printId = m_nextId++;
    task.resultId = request.json.value("resultId", Json(""));
    task.drawId = request.json.value("drawId", Json(""));
    task.printPages = int(number(request.json, "printPages", 1));
    task.status = QStringLiteral("PENDING");
    m_printTasks[task.printId] = task;
    return ok(Json::object({{"printId", task.printId}}));
}

LoopbackReply DemoBackend::pullPrint() {
    for (auto& [id, task] : m_printTasks) {
        if (task.status != "PENDING") continue;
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
    task->second.printError = text(request.json, "printError");
    return ok();
}

LoopbackReply DemoBackend::printQueue() const {
    Json content = Json::array();
    for (const auto& [id, task] : m_printTasks) {
        if (task.status != "SUCCESS") content.push_back(printTaskJson(task));
    }
    return ok(Json::object({{"content", content}, {"cursor", ""}}));
}

LoopbackReply DemoBackend::printable() const {
    Json content = Json::array();
    for (const auto& [id, render] : m_renders) {
        if (render.cancelled || render.polls < m_options.pollsUntilReady) continue;
        content.push_back(renderJson(render));
    }
    return ok(Json::object({{"content", content}, {"nextCursor", ""}}));
}

LoopbackReply DemoBackend::checkUpdate(const LoopbackRequest& request) const {
    // Always the booth's own build: it is up to date.
    return ok(Json::object({{"versionName", "demo"},
                            {"versionCode", number(request.json, "versionCode")},
                            {"content", ""},
                            {"downloadUrl", ""},
                            {"forceUpdate", false}}));
}

LoopbackReply DemoBackend::file(const QString& name) {
    const QByteArray jpeg = "image/jpeg";
    if (const auto stored = m_storedImages.find(name); stored != m_storedImages.end()) {
        return LoopbackReply::file(stored->second, jpeg);
    }
    if (const auto cached = m_files.find(name); cached != m_files.end()) {
        return LoopbackReply::file(cached->second, name.endsWith(".png") ? "image/png" : jpeg);
    }
    QByteArray bytes;
    int id = 0;
    if (name == "event-main.jpg") {
        bytes = DemoImages::eventMainJpeg(QSize(1920, 1200), QStringLiteral("Alex & Sam · Lumora"));
    } else if (name.startsWith("style-") && name.endsWith("-frame.png")) {
        if (const Style* s = style(name.mid(6, name.size() - 16).toInt())) {
            bytes = DemoImages::framePng(s->size, s->photoSlots, s->name, s->accent);
        }
    } else if (name.startsWith("style-") && name.endsWith("-top.png")) {
        if (const Style* s = style(name.mid(6, name.size() - 14).toInt()); s && s->topLayer) {
            bytes = DemoImages::topLayerPng(s->size, s->photoSlots, s->accent);
        }
    } else if (name.startsWith("style-") && name.endsWith("-sticker.png")) {
        if (const Style* s = style(name.mid(6, name.size() - 18).toInt()); s && !s->sticker.isEmpty()) {
            bytes = DemoImages::stickerPng(s->sticker.size(), s->accent);
        }
    } else if (name.startsWith("style-") && name.endsWith("-example.jpg")) {
        if (const Style* s = style(name.mid(6, name.size() - 18).toInt())) {
            bytes = DemoImages::exampleJpeg(s->size, s->photoSlots, s->name, s->accent);
        }
    } else if (name.startsWith("model-") && name.endsWith(".jpg") && (id = name.mid(6, name.size() - 10).toInt()) >= 300) {
        const int gender = std::clamp((id - 300) / 10, 0, 6);
        bytes = DemoImages::modelJpeg(QString::fromUtf8(kGenderNames[gender]) + QString::fromUtf8(kModelNames[id % 2]),
                                      QColor::fromHsv((gender * 47 + (id % 2) * 23) % 360, 150, 220));
    } else if (name.startsWith("result-") && name.endsWith(".jpg")) {
        const auto render = m_renders.find(name.mid(7, name.size() - 11).toLongLong());
        if (render != m_renders.end() && render->second.polls >= m_options.pollsUntilReady) {
            const Style* s = style(render->second.styleId);
            const auto upload = m_uploads.find(render->second.uploadImageId);
            bytes = DemoImages::stylisedJpeg(upload != m_uploads.end() ? upload->second : QByteArray(),
                                             s ? s->look : DemoImages::Look::Pastel,
                                             QStringLiteral("AI · ") + (s ? s->name : QStringLiteral("Demo")));
        }
    }
    if (bytes.isEmpty()) return LoopbackReply::text("not found", 404);
    m_files[name] = bytes;
    return LoopbackReply::file(bytes, name.endsWith(".png") ? "image/png" : jpeg);
}
