/*
 * Turns style records from a JSON list into typed templates, accepting several spellings of the
 * same value. Reading a style has two stages: the type checks run first and throw
 * TemplateTypeError, then the fields are filled by readers that either rely on those checks or
 * fall back to a default. Slots, decorations and the QR area check their own maps while they are
 * being read, so a throw can still come late; the half-filled template is then dropped. The list
 * reader catches the throw for each record, logs it and goes on with the next.
 */
#include "frames/multi_grid_template.h"

#include <cmath>

#include "app/json_text.h"
#include "app/log_service.h"

namespace {

Json valueOrNull(const Json* value) { return value ? *value : Json(); }

// "outer"."inner", else the map's own "fallback".
Json chained(const Json& map, const char* outer, const char* inner, const char* fallback) {
    // The fallback is decided for each value, not for the whole map: with "location" {"x": 10}
    // beside flat "x" 5 and "y" 7, x is 10 and y is 7.
    if (const Json* nested = presentValue(map, outer)) {
        if (const Json* value = presentValue(*nested, inner)) return *value;
    }
    return valueOrNull(presentValue(map, fallback));
}

// The message carries the key and the JSON type found, never the value itself, so a huge or odd
// value cannot reach the log this way.
[[noreturn]] void reject(const char* key, const char* expected, const Json& value) {
    throw TemplateTypeError(std::string("template value \"") + key + "\" must be " + expected +
                            ", not " + value.type_name());
}

void requireObject(const Json& map, const char* what) {
    if (!map.is_object()) reject(what, "a map", map);
}

void requireMapOrNull(const Json& map, const char* key) {
    if (const Json* value = presentValue(map, key); value && !value->is_object()) {
        reject(key, "a map", *value);
    }
}

void requireTextOrNull(const Json& map, const char* key) {
    if (const Json* value = presentValue(map, key); value && !value->is_string()) {
        reject(key, "a text", *value);
    }
}

// Stricter than the coordinates: the text "12" and the number 12.0 are both rejected, since
// neither is stored as a JSON integer.
void requireIntegerOrNull(const Json& map, const char* key) {
    if (const Json* value = presentValue(map, key); value && !value->is_number_integer()) {
        reject(key, "an integer", *value);
    }
}

// A list whose elements are all maps, or absent/null.
void requireListOfMapsOrNull(const Json& map, const char* key) {
    const Json* value = presentValue(map, key);
    if (!value) return;
    if (!value->is_array()) reject(key, "a list", *value);
    // An empty list passes.
    for (const Json& element : *value) {
        if (!element.is_object()) reject(key, "a list of maps", element);
    }
}

// Call requireTextOrNull for the key first: get<std::string> throws the JSON library's own type
// error on any other type.
std::optional<QString> optionalText(const Json& map, const char* key) {
    if (const Json* value = presentValue(map, key)) return jsonText(value->get<std::string>());
    return std::nullopt;
}

// Text made only of white space counts as blank too.
bool isBlank(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }

// The rectangle shared by slots and decorations.
struct Rect {
    // Filled by position in readRect, so the order of the members matters.
    double x, y, width, height;
};

Rect readRect(const Json& map) {
    requireMapOrNull(map, "location");
    requireMapOrNull(map, "size");
    return {parseLooseDouble(chained(map, "location", "x", "x")),
            parseLooseDouble(chained(map, "location", "y", "y")),
            parseLooseDouble(chained(map, "size", "width", "width")),
            parseLooseDouble(chained(map, "size", "height", "height"))};
}

// Only a numeric code counts: {"code": "2"} gives 0 and so the caller's default, although the bare
// text "2" is understood. As a double, 2 and 2.0 compare alike.
double numberOfCode(const Json& value) {
    const Json* code = presentValue(value, "code");
    return code && code->is_number() ? code->get<double>() : 0.0;
}

}  // namespace

double parseLooseDouble(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double parsed = jsonText(value.get<std::string>()).trimmed().toDouble(&ok);
        // A canvas coordinate of NaN or infinity would poison every layout.
        return ok && std::isfinite(parsed) ? parsed : 0.0;
    }
    return 0.0;
}

ClipType parseClipType(const Json& value) {
    if (value.is_object()) {
        const double code = numberOfCode(value);
        if (code == 2) return ClipType::vertical;
        if (code == 3) return ClipType::horizontal;
        return ClipType::none;
    }
    const QString text = jsonTextForm(value).toUpper();
    if (text == QLatin1String("VERTICAL") || text == QLatin1String("2")) return ClipType::vertical;
    if (text == QLatin1String("HORIZONTAL") || text == QLatin1String("3"))
        return ClipType::horizontal;
    return ClipType::none;
}

GridType parseGridType(const Json& value) {
    if (value.is_object()) {
        const double code = numberOfCode(value);
        if (code == 2) return GridType::two;
        if (code == 3) return GridType::three;
        if (code == 4) return GridType::four;
        return GridType::one;
    }
    const QString text = jsonTextForm(value).toUpper();
    if (text == QLatin1String("TWO") || text == QLatin1String("2")) return GridType::two;
    if (text == QLatin1String("THREE") || text == QLatin1String("3")) return GridType::three;
    if (text == QLatin1String("FOUR") || text == QLatin1String("4")) return GridType::four;
    return GridType::one;
}

TemplateSlot TemplateSlot::fromJson(const Json& map) {
    requireObject(map, "slot");
    const Rect rect = readRect(map);
    TemplateSlot slot{rect.x, rect.y, rect.width, rect.height, false};
    if (presentValue(map, "location") || presentValue(map, "size")) {
        slot.hasGeometry = true;
    } else {
        // Here the key alone counts, even with a null value: {"x": null} sets hasGeometry with x
        // at 0, whereas a null "location" does not. This tells a slot placed at zero from one that
        // was never placed.
        for (const char* key : {"x", "y", "width", "height"}) {
            if (map.contains(key)) {
                slot.hasGeometry = true;
                break;
            }
        }
    }
    return slot;
}

TemplateDecoration TemplateDecoration::fromJson(const Json& map) {
    requireObject(map, "decoration");
    if (map.empty()) return {};
    const Rect rect = readRect(map);
    TemplateDecoration decoration{rect.x, rect.y, rect.width, rect.height, std::nullopt};
    // Any type is taken in its text form, so an odd url here does not reject the style as a
    // non-text "backImageUrl" would.
    if (const Json* url = presentValue(map, "url")) decoration.url = jsonTextForm(*url);
    return decoration;
}

TemplateExtConfig TemplateExtConfig::fromJson(const Json& map) {
    requireObject(map, "extConfig");
    requireMapOrNull(map, "wxQrcode");
    TemplateExtConfig config;
    // An empty "wxQrcode" map still yields a slot, all zero and with hasGeometry false; only an
    // absent or null one leaves the optional empty.
    if (const Json* qr = presentValue(map, "wxQrcode"))
        config.wxQrcode = TemplateSlot::fromJson(*qr);
    return config;
}

MultiGridTemplate MultiGridTemplate::fromJson(const Json& map) {
    requireObject(map, "style");
    for (const char* key : {"size", "imageLocation", "imageSize", "extConfig"}) {
        requireMapOrNull(map, key);
    }
    requireListOfMapsOrNull(map, "gridList");
    requireListOfMapsOrNull(map, "imageList");
    // A null "id" counts as absent and lets "styleId" step in. When "id" is present, "styleId" is
    // neither checked nor read, so a bad "id" rejects the record even beside a good "styleId".
    const char* idKey = presentValue(map, "id") ? "id" : "styleId";
    requireIntegerOrNull(map, idKey);
    requireIntegerOrNull(map, "productId");
    // "backImage", "exampleImage" and "styleImage" are not stored in the template, but a value of
    // the wrong type in one of them still rejects the record.
    for (const char* key : {"styleName", "backImageUrl", "exampleImageUrl", "styleImageUrl",
                            "styleBackImageUrl", "backImage", "exampleImage", "styleImage"}) {
        requireTextOrNull(map, key);
    }

    MultiGridTemplate t;
    if (const Json* slotList = presentValue(map, "gridList")) {
        for (const Json& element : *slotList) t.gridList.append(TemplateSlot::fromJson(element));
    }
    // Covers an absent, null or empty "gridList" alike.
    if (t.gridList.isEmpty()) {
        // A single-photo style describes its one slot by the image keys.
        // "imageLoc" is read leniently: a value that is no map is ignored.
        const double width = parseLooseDouble(chained(map, "imageSize", "width", "imageWidth"));
        const double height = parseLooseDouble(chained(map, "imageSize", "height", "imageHeight"));
        // Both sides must be positive, otherwise the style keeps no slots. With imageWidth "600",
        // imageHeight 800 and imageX 20 the slot is 20, 0, 600, 800.
        if (width > 0 && height > 0) {
            t.gridList.append({parseLooseDouble(chained(map, "imageLoc", "x", "imageX")),
                               parseLooseDouble(chained(map, "imageLoc", "y", "imageY")), width,
                               height, true});
        }
    }

    // The integer check on idKey above makes this conversion valid; with neither key the id stays
    // 0.
    if (const Json* id = presentValue(map, idKey)) t.styleId = id->get<qint64>();
    t.name = optionalText(map, "styleName").value_or(QString());
    t.backImageUrl = optionalText(map, "backImageUrl");
    t.exampleImageUrl = optionalText(map, "exampleImageUrl");
    t.styleImageUrl = optionalText(map, "styleImageUrl");
    t.styleBackImageUrl = optionalText(map, "styleBackImageUrl");
    t.width = parseLooseDouble(chained(map, "size", "width", "width"));
    t.height = parseLooseDouble(chained(map, "size", "height", "height"));
    // Reads "imageLocation", while the fallback slot above reads "imageLoc": with "imageLoc" {"x":
    // 5} and flat "imageX" 9 the slot starts at 5 and this field holds 9.
    t.imageX = parseLooseDouble(chained(map, "imageLocation", "x", "imageX"));
    t.imageY = parseLooseDouble(chained(map, "imageLocation", "y", "imageY"));
    t.imageWidth = parseLooseDouble(chained(map, "imageSize", "width", "imageWidth"));
    t.imageHeight = parseLooseDouble(chained(map, "imageSize", "height", "imageHeight"));
    // An unknown or missing value picks the default and never rejects the style.
    t.clipType = parseClipType(valueOrNull(presentValue(map, "clipType")));
    t.gridType = parseGridType(valueOrNull(presentValue(map, "gridType")));
    if (const Json* ext = presentValue(map, "extConfig"))
        t.extConfig = TemplateExtConfig::fromJson(*ext);
    if (const Json* decorations = presentValue(map, "imageList")) {
        for (const Json& element : *decorations) {
            t.imageList.append(TemplateDecoration::fromJson(element));
        }
    }
    return t;
}

std::optional<QString> MultiGridTemplate::previewUrl() const {
    if (!isBlank(exampleImageUrl)) return exampleImageUrl;
    if (!isBlank(styleImageUrl)) return styleImageUrl;
    return std::nullopt;
}

QString MultiGridTemplate::toString() const {
    return QStringLiteral("MultiGridTemplate(styleId: ") + QString::number(styleId) +
           QStringLiteral(", name: ") + name + QLatin1Char(')');
}

namespace {

// At most this much of a value from outside goes into a log line.
constexpr qsizetype kNamedValueLength = 40;

// The limit counts UTF-16 units; a cut text ends up one longer, for the ellipsis.
QString shortText(const QString& text) {
    return text.size() > kNamedValueLength ? text.left(kNamedValueLength) + QStringLiteral("…")
                                           : text;
}

// "#2 id=\"12\" \"Spring\"": the record's place in the list, its id as sent
// (the reader takes "id" before "styleId") and its name when it is a text.
QString recordName(const Json& record, qsizetype index) {
    // The place counts from 0, so "#2" is the third record.
    QString name = QStringLiteral("#") + QString::number(index);
    for (const char* key : {"id", "styleId"}) {
        if (const Json* id = presentValue(record, key)) {
            // dump keeps the quotes of a text, so id="12" and id=12 stay distinct in the log. The
            // replace handler matters because dump otherwise throws on invalid UTF-8, and this
            // runs inside the catch block of readTemplateList, where a throw would lose the whole
            // list.
            name += QLatin1Char(' ') + QLatin1String(key) + QLatin1Char('=') +
                    shortText(QString::fromStdString(id->dump(
                        -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
            break;
        }
    }
    if (const Json* styleName = presentValue(record, "styleName");
        styleName && styleName->is_string())
        name += QStringLiteral(" \"") + shortText(jsonTextForm(*styleName)) + QLatin1Char('"');
    return name;
}

}  // namespace

QList<ListedTemplate> readTemplateList(const Json& list, const QString& tag) {
    QList<ListedTemplate> read;
    // Anything but a list gives an empty result without a log line.
    if (!list.is_array()) return read;
    qsizetype index = 0;
    for (const Json& record : list) {
        // The try sits inside the loop so that a throw costs one record; append runs only after
        // fromJson has returned, so nothing partial enters the list. Catching std::exception also
        // takes in the JSON library's own errors.
        try {
            read.append(ListedTemplate{record, MultiGridTemplate::fromJson(record)});
        } catch (const std::exception& e) {
            logWarning(tag + QStringLiteral("跳过无法解析的模板 ") + recordName(record, index) +
                       QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
        // Counts rejected records too, so the logged place is the one in the incoming list, not in
        // the result.
        ++index;
    }
    return read;
}
