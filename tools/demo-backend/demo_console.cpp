// The operator console's part of the demo backend: the model, style and
// printer-group pages of the pickers, the AI frame generator's tasks (each
// finishes after a few polls), frame template saves (a saved frame joins
// the catalogue: the frame picker lists it, and an event that has it
// offers it to the booth), and the admin pages the admin web view shows.
#include <algorithm>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include "demo_backend.h"

namespace {

// Stands between the origin and the storage key in the address of a generated frame; the key kept
// in m_storedImages does not include it.
const QString kFiles = QStringLiteral("/demo/files/");
// Counts calls of the result endpoint for one task: the first two answer drawStatus 1, the third
// answers 2.
constexpr int kPollsToFinish = 3;
// Saved frames take ids from here, after the demo's own styles.
constexpr int kFirstSavedFrameId = 9001;
// Bounds of a saved frame, as a backend refuses a record past them.
constexpr int kMaxFrameSide = 10000;
// Counted in UTF-16 units after the ends are trimmed.
constexpr qsizetype kMaxFrameNameLength = 100;
// Unlike the other bounds this one refuses nothing: printers past the sixteenth are dropped and
// the save goes on.
constexpr qsizetype kMaxFramePrinters = 16;

// Code 0 marks success, where the refusals in this file carry 400 or 404. Without data the reply
// holds a JSON null.
LoopbackReply ok(const Json& data = nullptr) {
    return LoopbackReply::envelope(0, QStringLiteral("success"), data);
}

// Despite its name it reads any whole-number member, such as a category or a clip type. A missing
// member, a text like "2" or a fraction gives the fallback.
int pageOf(const Json& body, const char* key, int fallback) {
    const auto it = body.find(key);
    return it != body.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

// A missing member and one of another type both read as empty, which the pickers take as no filter
// and saveFrame as a missing field.
std::string textOf(const Json& body, const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The page size asked for, within what a backend serves.
int sizeOf(const Json& body) { return std::clamp(pageOf(body, "size", 20), 1, 100); }

// Pages count from 1: page 2 of size 20 starts at index 20. Page 0 gives a negative start, which
// ends the loop at once, and a page past the end also has no records. The total counts the whole
// filtered list, not the page.
Json pageJson(const QList<Json>& all, int page, int size) {
    Json records = Json::array();
    for (int i = (page - 1) * size; i >= 0 && i < all.size() && int(records.size()) < size; ++i)
        records.push_back(all[i]);
    return Json::object({{"records", records}, {"total", all.size()}});
}

// The opaque gradient covers the whole image, which matters because a new QImage holds undefined
// pixels. PNG is the one format saveFrame takes for a background.
QByteArray framePicture(const QString& prompt) {
    QImage image(600, 800, QImage::Format_ARGB32);
    QLinearGradient ground(0, 0, 600, 800);
    ground.setColorAt(0, QColor(0xFC, 0xE4, 0xEC));
    ground.setColorAt(1, QColor(0xB3, 0x88, 0xFF));
    QPainter p(&image);
    p.fillRect(image.rect(), ground);
    p.setPen(QPen(QColor(0xC9, 0xA2, 0x27), 24));
    p.drawRect(image.rect().adjusted(24, 24, -24, -24));
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(32);
    p.setFont(font);
    p.drawText(image.rect().adjusted(60, 60, -60, -60), Qt::AlignCenter | Qt::TextWordWrap, prompt);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// adminPage puts its title in place of %1; QString::arg would fill a second %1 as well. The script
// shows the name, type and size of the picked file, so a working file chooser can be seen on the
// page itself.
const char* kAdminPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Lumora Admin</title>
<style>body{font-family:sans-serif;background:#1e1e2a;color:#fff;padding:40px}
.crop-box{width:240px;height:160px;border:2px dashed #7c4dff;margin:20px 0}
input{margin:12px 0}</style></head>
<body><h1>%1</h1><p>Demo admin page</p>
<div class="crop-box">crop</div>
<label>Frame picture <input type="file" id="frame" accept="image/*"></label>
<p id="picked">no file</p>
<script>document.getElementById('frame').addEventListener('change',function(e){
var f=e.target.files[0];document.getElementById('picked').textContent=f?(f.name+' '+f.type+' '+f.size):'no file';});
</script></body></html>)";

}  // namespace

// Filters first and cuts the page afterwards, so the total tells how many models match. The name
// matches as a case-sensitive part of the model's name.
LoopbackReply DemoBackend::modelPage(const LoopbackRequest& request) const {
    const Json& body = request.json;
    const QString name = QString::fromStdString(textOf(body, "modelName"));
    // Without a category: every model.
    const int category = pageOf(body, "category", 0);
    QList<Json> all;
    for (const Model& m : m_models) {
        if (category > 0 && m.category != category) continue;
        if (!name.isEmpty() && !m.name.contains(name)) continue;
        all << consoleModel(m);
    }
    return ok(pageJson(all, pageOf(body, "page", 1), sizeOf(body)));
}

// A style must pass every filter that is set; an empty text or a grid type of 0 switches that
// filter off.
LoopbackReply DemoBackend::stylePage(const LoopbackRequest& request) const {
    const Json& body = request.json;
    const QString name = QString::fromStdString(textOf(body, "styleName"));
    const int grid = pageOf(body, "gridType", 0);
    // The clip type comes as a number, or as its text.
    const auto clipIt = body.find("clipType");
    // dump() turns the number 2 into the text "2", so both forms meet the same comparison with the
    // style's clip type below.
    const QString clip = clipIt == body.end() || clipIt->is_null()
                             ? QString()
                             : QString::fromStdString(clipIt->is_string() ? clipIt->get<std::string>() : clipIt->dump());
    const std::string printer = textOf(body, "printer");
    QList<Json> all;
    for (const Style& s : m_styles) {
        // Built before the filters because the printer filter reads the list from this record and
        // not from the style.
        Json frame = consoleStyle(s);
        if (!name.isEmpty() && !s.name.contains(name)) continue;
        if (grid > 0 && s.gridType != grid) continue;
        if (!clip.isEmpty() && clip != QString::number(s.clipType)) continue;
        const Json& printers = frame["printerList"];
        // The printer name must match exactly; a frame with an empty printer list drops out as
        // soon as a printer is asked for.
        if (!printer.empty() && std::find(printers.begin(), printers.end(), Json(printer)) == printers.end()) continue;
        all << frame;
    }
    return ok(pageJson(all, pageOf(body, "page", 1), sizeOf(body)));
}

// Checks the whole request before it changes anything: each refusal returns ahead of the append
// below, so a refused save leaves the catalogue as it was. Keep new checks above that point.
LoopbackReply DemoBackend::saveFrame(const LoopbackRequest& request) {
    const Json& body = request.json;
    const QString name = QString::fromStdString(textOf(body, "styleName")).trimmed();
    if (name.isEmpty()) return LoopbackReply::envelope(400, QStringLiteral("缺少相框名称"));
    if (name.size() > kMaxFrameNameLength) return LoopbackReply::envelope(400, QStringLiteral("相框名称过长"));
    // The background is an upload of this backend: its key, or its address.
    QString key = QString::fromStdString(textOf(body, "backImage"));
    // The extra 1 drops the slash: the origin followed by "/frames/a.png" becomes "frames/a.png".
    // A plain key passes unchanged.
    if (key.startsWith(origin() + QLatin1Char('/'))) key = key.mid(origin().size() + 1);
    const auto stored = m_storedImages.find(key);
    if (key.isEmpty() || stored == m_storedImages.end())
        return LoopbackReply::envelope(400, QStringLiteral("相框背景图片不存在"));
    // The buffer reads the stored bytes in place, so the entry has to stay in the map while the
    // reader is in use.
    QBuffer picture(&stored->second);
    QImageReader reader(&picture, "png");
    const QSize size = reader.size();
    // Size and format come from the file's header, without decoding the pixels. A side of 10000
    // passes, 10001 is refused.
    if (!reader.canRead() || reader.format() != "png" || size.isEmpty() || size.width() > kMaxFrameSide || size.height() > kMaxFrameSide)
        return LoopbackReply::envelope(400, QStringLiteral("相框背景必须是 PNG 图片"));

    // Reads a nested number such as area["location"]["x"]. The range is checked in 64 bits before
    // narrowing; otherwise 4294967301 would turn into 5 and pass.
    const auto whole = [](const Json& object, const char* group, const char* member) -> std::optional<int> {
        const auto part = object.find(group);
        if (part == object.end() || !part->is_object()) return std::nullopt;
        const auto value = part->find(member);
        if (value == part->end() || !value->is_number_integer()) return std::nullopt;
        const qint64 number = value->get<qint64>();
        if (number < -kMaxFrameSide || number > kMaxFrameSide) return std::nullopt;
        return int(number);
    };
    QList<QRect> areas;
    const auto grid = body.find("gridList");
    if (grid == body.end() || !grid->is_array() || grid->empty() || grid->size() > 4)
        return LoopbackReply::envelope(400, QStringLiteral("照片区域须为 1 到 4 个"));
    for (const Json& area : *grid) {
        if (!area.is_object()) return LoopbackReply::envelope(400, QStringLiteral("照片区域无效"));
        const auto x = whole(area, "location", "x");
        const auto y = whole(area, "location", "y");
        const auto w = whole(area, "size", "width");
        const auto h = whole(area, "size", "height");
        // Negative x and y are accepted, down to -10000, but an area needs a width and a height
        // above zero. One bad area refuses the whole frame.
        if (!x || !y || !w || !h || *w <= 0 || *h <= 0)
            return LoopbackReply::envelope(400, QStringLiteral("照片区域无效"));
        areas << QRect(*x, *y, *w, *h);
    }
    const int clip = pageOf(body, "clipType", 1);
    QStringList printers;
    if (const auto list = body.find("printerList"); list != body.end() && list->is_array()) {
        for (const Json& printer : *list) {
            if (printer.is_string() && printers.size() < kMaxFramePrinters)
                printers << QString::fromStdString(printer.get<std::string>());
        }
    }
    QRect qr;
    // Unless qrCodeShow is a true boolean, the rectangle stays empty, which means no placeholder,
    // and the other QR members are not looked at.
    if (const auto shown = body.find("qrCodeShow"); shown != body.end() && shown->is_boolean() && shown->get<bool>()) {
        const int side = pageOf(body, "qrCodeLength", 0);
        if (side <= 0 || side > kMaxFrameSide) return LoopbackReply::envelope(400, QStringLiteral("二维码区域无效"));
        // The position is clamped where the length is refused: x 20000 becomes 10000.
        qr = QRect(std::clamp(pageOf(body, "qrCodeX", 0), -kMaxFrameSide, kMaxFrameSide),
                   std::clamp(pageOf(body, "qrCodeY", 0), -kMaxFrameSide, kMaxFrameSide), side, side);
    }

    // The first save gets 9001, the second 9002. Counting entries gives a fresh id only as long as
    // none is removed from the map.
    const int id = kFirstSavedFrameId + int(m_savedFrames.size());
    // The number of photo areas doubles as the grid type, so a frame with four areas is found
    // under grid type 4. A clip type outside 1 to 3 falls back to 1.
    m_styles.append({id, name, DemoImages::Look::Pastel, QColor(0x7C, 0x4D, 0xFF), size, areas, int(areas.size()),
                     clip >= 1 && clip <= 3 ? clip : 1, false, QRect()});
    // The shared id is all that ties this record to the style appended above, so both must be
    // added together.
    m_savedFrames[id] = {key, printers, qr};
    return ok(Json::object({{"styleId", id}}));
}

// Picks the handler by the exact path; the request's method is not looked at. The pickers,
// saveFrame and the draw submit read the JSON body, while the task list and result read the query.
LoopbackReply DemoBackend::consoleRoute(const LoopbackRequest& request) {
    const QString path = request.path;
    const Json& body = request.json;
    if (path == "/gm/template/model/queryPage") return modelPage(request);
    if (path == "/gm/template/style/queryPage") return stylePage(request);
    if (path == "/gm/constant/printer/group") {
        // The Canon entry comes from printerQueue() so that its text equals the queue's name;
        // stylePage compares printer names exactly.
        return ok(Json::array(
            {Json::object(
                 {{"brand", "DNP"}, {"itemList", Json::array({"DS620A", "DS-RX1HS", "QW410"})}}),
             Json::object({{"brand", "Epson"}, {"itemList", Json::array({"L8058"})}}),
             Json::object({{"brand", "Canon"}, {"itemList", Json::array({printerQueue().toStdString()})}})}));
    }
    if (path == "/gm/template/style/saveComplex") return saveFrame(request);
    if (path == "/gm/tenant/image/draw/configs") {
        return ok(Json::object(
            {{"aspectRatios", Json::array({Json::object({{"name", "竖版"}, {"value", "3:4"}}),
                                           Json::object({{"name", "方形"}, {"value", "1:1"}})})},
             {"styles", Json::array({"单宫格", "二宫格", "四宫格"})}}));
    }
    if (path == "/gm/tenant/image/draw/submit") {
        const std::string prompt = textOf(body, "prompt");
        // A prompt that was found also proves the body is an object, so the members below can be
        // set on its copy.
        if (prompt.empty()) return LoopbackReply::envelope(400, QStringLiteral("提示词不能为空"));
        const qint64 id = m_nextId++;
        // The task keeps all the submitted members, so the list and the result return them along
        // with its id and status.
        Json task = body;
        task["id"] = id;
        task["drawStatus"] = 0;
        m_drawTasks[id] = {task, 0};
        return ok(std::to_string(id));
    }
    if (path == "/gm/tenant/image/draw/findPage") {
        const int page = request.query.queryItemValue("page").toInt();
        QList<Json> all;
        // Ids grow, so walking the map backwards lists the newest task first.
        for (auto it = m_drawTasks.rbegin(); it != m_drawTasks.rend(); ++it)
            all << it->second.first;
        Json content = Json::array();
        // A missing page reads as 0 and is raised to 1; page 2 starts at index 10.
        for (int i = (std::max(page, 1) - 1) * 10; i < all.size() && content.size() < 10; ++i)
            content.push_back(all[i]);
        return ok(Json::object({{"content", content}}));
    }
    if (path == "/gm/tenant/image/draw/result") {
        const qint64 id = request.query.queryItemValue("id").toLongLong();
        auto found = m_drawTasks.find(id);
        if (found == m_drawTasks.end())
            return LoopbackReply::envelope(404, QStringLiteral("任务不存在"));
        // Bound by reference, so the poll count and the new status stay in m_drawTasks. Listing
        // tasks does not count as a poll.
        auto& [task, polls] = found->second;
        ++polls;
        // The status check keeps the picture from being drawn again: from the fourth poll on,
        // neither branch runs and the finished task is returned as it is.
        if (polls >= kPollsToFinish && task["drawStatus"] != 2) {
            const QString key = QStringLiteral("frames/ai-%1.png").arg(id);
            m_storedImages[key] = framePicture(QString::fromStdString(textOf(task, "prompt")));
            task["drawStatus"] = 2;
            task["targetImageUrl"] = (origin() + kFiles + key).toStdString();
        } else if (polls < kPollsToFinish) {
            task["drawStatus"] = 1;
        }
        return ok(task);
    }
    return LoopbackReply::envelope(404, QStringLiteral("演示后台不提供此接口: ") + path);
}

// Any path other than the activities one gets the photo wall title.
LoopbackReply DemoBackend::adminPage(const LoopbackRequest& request) const {
    const QString title = request.path == "/activities/manager"
                              ? QStringLiteral("活动管理 Activities")
                              : QStringLiteral("照片墙 Photo wall");
    return LoopbackReply::text(QString::fromUtf8(kAdminPage).arg(title).toUtf8(), 200,
                               "text/html; charset=utf-8");
}
