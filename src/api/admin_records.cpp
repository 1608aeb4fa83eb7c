/*
 * Turns JSON objects from the admin backend into typed records. Each fromJson first insists on an
 * object, then reads its keys through helpers in Read, and the helper chosen decides whether a bad
 * value becomes nothing, gives way to a default or throws RecordReadError. Lists of records call
 * the element's own fromJson, so an error deep inside a list unwinds through the outer reader and
 * no partial record is returned. The readers share no state, and the order of the reads matters
 * only for which error is met first.
 */
#include "api/admin_records.h"

#include <cmath>
#include <limits>

#include "app/json_text.h"
#include "app/log_service.h"

namespace {

// The readers of the shared rules. A null value counts as absent.
namespace Read {

// Takes JSON integers only: 5.0 and "5" both give nothing, and the callers decide whether that
// means a fallback or an error.
std::optional<qint64> integerValue(const Json& value) {
    // Unsigned is tested first because is_number_integer is true for unsigned values too. Without
    // this branch 9223372036854775808, one above the qint64 maximum, would wrap to a negative
    // number instead of giving nothing.
    if (value.is_number_unsigned()) {
        const auto number = value.get<quint64>();
        if (number > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
        return qint64(number);
    }
    if (value.is_number_integer()) return value.get<qint64>();
    return std::nullopt;
}

// The base is fixed at 10, so "010" is 10 and "0x10" gives nothing. Empty text, "12.5" and values
// outside qint64 give nothing as well.
std::optional<qint64> decimal(const QString& text) {
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

// The kind is not checked: a number or an object under key also yields its text form, where the
// strict readers would throw.
std::optional<QString> text(const Json& json, const char* key) {
    const Json* value = presentValue(json, key);
    return value ? std::optional<QString>(jsonTextForm(*value)) : std::nullopt;
}

// The fallback covers only an absent or null value. A present value wins even when its text is
// empty.
QString text(const Json& json, const char* key, const QString& fallback) {
    return text(json, key).value_or(fallback);
}

// Both 7 and "7" give 7. A real such as 7.5 misses the first step, and its text is no decimal
// integer, so it gives nothing without failing the record.
std::optional<qint64> lenientInt(const Json& json, const char* key) {
    const Json* value = presentValue(json, key);
    if (!value) return std::nullopt;
    if (const auto number = integerValue(*value)) return number;
    return decimal(jsonTextForm(*value));
}

std::optional<qint64> strictInt(const Json& json, const char* key) {
    const Json* value = presentValue(json, key);
    if (!value) return std::nullopt;
    const auto number = integerValue(*value);
    if (!number) throw RecordReadError(QString::fromLatin1(key));
    return number;
}

// No conversion is tried: 0, 1 and "true" all throw. Absent or null gives nothing, which callers
// can tell apart from false.
std::optional<bool> boolean(const Json& json, const char* key) {
    const Json* value = presentValue(json, key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) throw RecordReadError(QString::fromLatin1(key));
    return value->get<bool>();
}

std::optional<QDateTime> date(const Json& json, const char* key) {
    const Json* value = presentValue(json, key);
    if (!value) return std::nullopt;
    // Only a JSON integer counts as milliseconds. The same digits sent as text go on to the ISO
    // parser below.
    if (const auto millis = integerValue(*value))
        return QDateTime::fromMSecsSinceEpoch(*millis, Qt::LocalTime);
    // In "2024-05-01 08:30:00" the date fills indexes 0 to 9, so index 10 is the blank to replace.
    // The size test keeps at(10) inside the text, and a bare date of ten characters passes
    // unchanged.
    QString textValue = jsonTextForm(*value);
    // A blank may stand between the date and the time.
    if (textValue.size() > 10 && textValue.at(10) == QLatin1Char(' '))
        textValue[10] = QLatin1Char('T');
    const QDateTime parsed = QDateTime::fromString(textValue, Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    // A text with an offset or a Z is converted to local time here; one without is already taken
    // as local by the parser.
    return parsed.toLocalTime();
}

// Has no direct integer step, unlike lenientInt: even a JSON number goes through its text form. A
// value that does not parse gives nothing and never fails the record.
std::optional<qint64> looseInt(const Json& json, const char* key) {
    const Json* value = presentValue(json, key);
    return value ? decimal(jsonTextForm(*value)) : std::nullopt;
}

// An event summary's counters: an integer, a real cut to an integer, or a
// trimmed text read as an integer.
std::optional<qint64> count(const Json& json, const char* key) {
    const Json* value = presentValue(json, key);
    if (!value) return std::nullopt;
    if (const auto number = integerValue(*value)) return number;
    if (value->is_number_float()) {
        // Cuts toward zero: 2.9 becomes 2 and -2.9 becomes -2.
        const double real = std::trunc(value->get<double>());
        // The bounds are not symmetric on purpose of the types: the minimum, -2^63, is exact as a
        // double, but the maximum rounds up to 2^63, which no longer fits. Hence < below and >=
        // above; the cast of an outside value would be undefined.
        if (real < double(std::numeric_limits<qint64>::min()) ||
            real >= double(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return qint64(real);
    }
    if (value->is_string()) return decimal(jsonText(value->get<std::string>()).trimmed());
    return std::nullopt;
}

// All or nothing: one entry that is not an object, or that its own fromJson refuses, throws away
// the whole list. An empty array gives a present but empty list, which differs from the nothing of
// an absent key.
template <typename T>
std::optional<QList<T>> records(const Json& json, const char* key) {
    const Json* value = presentValue(json, key);
    if (!value) return std::nullopt;
    if (!value->is_array()) throw RecordReadError(QString::fromLatin1(key));
    QList<T> out;
    for (const Json& entry : *value) {
        if (!entry.is_object()) throw RecordReadError(QString::fromLatin1(key));
        out.append(T::fromJson(entry));
    }
    return out;
}

// Never throws for a wrong kind. Null entries are not skipped, so the result has as many texts as
// the array has entries.
QStringList texts(const Json& json, const char* key) {
    QStringList out;
    const Json* value = presentValue(json, key);
    if (!value || !value->is_array()) return out;
    for (const Json& entry : *value) out.append(jsonTextForm(entry));
    return out;
}

// The first of keys that is present; null when none is.
const Json* firstPresent(const Json& json, std::initializer_list<const char*> keys,
                         const char** found = nullptr) {
    // The order of keys is their priority, and a null value is passed over: with {"id": null,
    // "productId": 5} the search moves on to productId. found is written only on a hit, so the
    // caller must preset it.
    for (const char* key : keys) {
        if (const Json* value = presentValue(json, key)) {
            if (found) *found = key;
            return value;
        }
    }
    return nullptr;
}

// The error carries the record's name in place of a JSON key, so key() can return either.
void requireObject(const Json& json, const char* record) {
    if (!json.is_object()) throw RecordReadError(QString::fromLatin1(record));
}

}  // namespace Read

// Collects category numbers 1 to 8 anywhere in a service product's tree.
void walkCategories(const Json& node, std::map<int, QString>& found) {
    // Indexed by category number minus one, so the range test below must pass before a name is
    // taken: number 8 reads index 7.
    static const char* const kNames[] = {"第一类", "第二类", "第三类", "第四类",
                                         "第五类", "第六类", "第七类", "第八类"};
    if (node.is_object()) {
        if (const auto it = node.find("category"); it != node.end()) {
            // Both 3 and "3" give 3. Whatever cannot be read becomes -1, which the range test
            // drops, so an odd category never fails the record.
            const qint64 number =
                Read::integerValue(*it).value_or(Read::decimal(jsonTextForm(*it)).value_or(-1));
            if (number >= 1 && number <= 8 && !found.count(int(number))) {
                found.emplace(int(number), QString::fromUtf8(kNames[number - 1]));
            }
        }
        // Goes through all member values, the one under "category" included, so categories nested
        // inside it are found too. Scalars match neither branch and end the recursion.
        for (const Json& value : node) walkCategories(value, found);
    } else if (node.is_array()) {
        for (const Json& entry : node) walkCategories(entry, found);
    }
}

}  // namespace

// The message wraps the key for display, while m_key keeps it bare for callers of key().
RecordReadError::RecordReadError(const QString& key)
    : ApiError(QStringLiteral("服务器返回了无法识别的数据（") + key + QStringLiteral("）")),
      m_key(key) {}

AppModelTag AppModelTag::fromJson(const Json& json) {
    Read::requireObject(json, "tagList");
    AppModelTag tag;
    tag.tagDesc = Read::text(json, "tagDesc");
    tag.logoUrl = Read::text(json, "logoUrl");
    // The result is dropped and only the throw counts: "tag": "3" refuses this tag, and with it
    // the tagList and the AppModel that holds it.
    Read::strictInt(json, "tag");
    Read::text(json, "logo");
    return tag;
}

AppModel AppModel::fromJson(const Json& json) {
    Read::requireObject(json, "AppModel");
    // Printed before any member is read, so an object that is then refused has already been
    // written out.
    debugPrint(QStringLiteral("DEBUG_MODEL_JSON: ") + jsonTextForm(json));
    AppModel model;
    // The defaults here repeat the member initialisers and stand in only for absent or null keys.
    // A modelId of the wrong kind throws and does not become 0.
    model.modelId = Read::strictInt(json, "modelId").value_or(0);
    model.modelName = Read::text(json, "modelName", QString());
    model.drawCost = Read::strictInt(json, "drawCost").value_or(0);
    model.modelType = Read::text(json, "modelType", QStringLiteral("NONE"));
    model.category = Read::strictInt(json, "category").value_or(1);
    model.tagList = Read::records<AppModelTag>(json, "tagList").value_or(QList<AppModelTag>());
    return model;
}

TemplateStyle TemplateStyle::fromJson(const Json& json) {
    Read::requireObject(json, "TemplateStyle");
    TemplateStyle style;
    style.styleId = Read::strictInt(json, "styleId").value_or(0);
    style.styleName = Read::text(json, "styleName", QString());
    // Comes as plain text or as an object whose "desc" is kept. Any other kind leaves clipType
    // empty without an error.
    if (const Json* clip = presentValue(json, "clipType")) {
        if (clip->is_string()) style.clipType = jsonText(clip->get<std::string>());
        if (clip->is_object()) style.clipType = Read::text(*clip, "desc");
    }
    // A value that is no object is kept as text; an object gives its "desc" or, failing that, its
    // "code". So {"desc": null, "code": "A"} gives "A".
    if (const Json* grid = presentValue(json, "gridType")) {
        if (!grid->is_object()) {
            style.gridType = jsonTextForm(*grid);
        } else if (const auto desc = Read::text(*grid, "desc")) {
            style.gridType = desc;
        } else {
            style.gridType = Read::text(*grid, "code");
        }
    }
    style.printerList = Read::texts(json, "printerList");
    if (const Json* example = presentValue(json, "exampleImage"); example && example->is_object()) {
        style.exampleImage = Read::text(*example, "url");
    }
    Read::strictInt(json, "qrCodeShow");
    return style;
}

ProductDetail ProductDetail::fromJson(const Json& json) {
    Read::requireObject(json, "ProductDetail");
    ProductDetail d;
    d.name = Read::text(json, "name");
    d.intro = Read::text(json, "intro");
    d.location = Read::text(json, "location");
    d.coordinate = Read::text(json, "coordinate");
    // Integers of the detail are read leniently, so a number sent as text is accepted and an
    // unreadable one becomes nothing. The booleans further down are strict and can refuse the
    // whole detail.
    d.password = Read::lenientInt(json, "password");
    d.protagonist = Read::text(json, "protagonist");
    d.status = Read::lenientInt(json, "status");
    d.statusDesc = Read::text(json, "statusDesc");
    d.mainImage = Read::text(json, "mainImage");
    d.mainImageUrl = Read::text(json, "mainImageUrl");
    d.banner = Read::text(json, "banner");
    d.bannerImageUrl = Read::text(json, "bannerImageUrl");
    d.qrcode = Read::text(json, "qrcode");
    d.adQrcode = Read::text(json, "adQrcode");
    d.wxPopup = Read::text(json, "wxPopup");
    d.wxPopupUrl = Read::text(json, "wxPopupUrl");
    d.printer = Read::text(json, "printer");
    d.serviceProductId = Read::lenientInt(json, "serviceProductId");
    d.enablePrint = Read::boolean(json, "enablePrint");
    d.enable2cCharge = Read::boolean(json, "enable2cCharge");
    d.enableAr = Read::boolean(json, "enableAr");
    d.test = Read::boolean(json, "test");
    d.wxPrintQuota = Read::lenientInt(json, "wxPrintQuota");
    d.startTime = Read::date(json, "startTime");
    d.endTime = Read::date(json, "endTime");
    // Both lists stay optional, so a caller can tell a list that was not sent from an empty one.
    // AppModel's tagList merges the two cases.
    d.appModelList = Read::records<AppModel>(json, "appModelList");
    d.styleList = Read::records<TemplateStyle>(json, "styleList");
    for (const char* key : {"productId", "orgId", "drawImageNum", "drawImageNumFailed",
                            "originalImageNum", "printImageNum"}) {
        Read::lenientInt(json, key);
    }
    Read::text(json, "serviceProductName");
    // Read like appModelList and then dropped: a malformed entry still refuses the detail, and
    // AppModel::fromJson prints the entries on the way.
    Read::records<AppModel>(json, "wxModelList");
    return d;
}

// The returned object is empty; what the caller learns is whether the call throws.
// ServiceProductInfo and CreatorInfo work the same way.
OrgInfo OrgInfo::fromJson(const Json& json) {
    Read::requireObject(json, "org");
    Read::strictInt(json, "orgId");
    Read::strictInt(json, "orgLevel");
    Read::text(json, "orgCode");
    Read::text(json, "orgName");
    return {};
}

ServiceProductInfo ServiceProductInfo::fromJson(const Json& json) {
    Read::requireObject(json, "serviceProduct");
    for (const char* key : {"serviceProductId", "serviceDuration", "wxDrawQuota"})
        Read::strictInt(json, key);
    Read::boolean(json, "free");
    for (const char* key : {"name", "serviceDesc", "chargeMode"}) Read::text(json, key);
    return {};
}

CreatorInfo CreatorInfo::fromJson(const Json& json) {
    Read::requireObject(json, "creator");
    Read::strictInt(json, "userId");
    Read::text(json, "userName");
    Read::text(json, "nickName");
    return {};
}

ProductSummary ProductSummary::fromJson(const Json& json) {
    Read::requireObject(json, "ProductSummary");
    ProductSummary s;
    s.productId = Read::strictInt(json, "productId");
    s.name = Read::text(json, "name");
    // Bypasses the Read helpers to keep the value's kind: "0012" stays text and does not turn into
    // 12. An absent key leaves the member's null.
    if (const auto it = json.find("password"); it != json.end()) s.password = *it;
    s.secretCode = Read::text(json, "secretCode");
    s.status = Read::strictInt(json, "status");
    s.statusDesc = Read::text(json, "statusDesc");
    s.mainImage = Read::text(json, "mainImage");
    s.mainImageUrl = Read::text(json, "mainImageUrl");
    s.qrcode = Read::text(json, "qrcode");
    s.adQrcode = Read::text(json, "adQrcode");
    s.wxPopupUrl = Read::text(json, "wxPopupUrl");
    s.startTime = Read::text(json, "startTime");
    s.endTime = Read::text(json, "endTime");

    for (const char* key :
         {"intro", "protagonist", "location", "coordinate", "banner", "bannerImageUrl", "wxPopup",
          "printer", "serviceProductName", "gmtCreated", "gmtModified"}) {
        Read::text(json, key);
    }
    Read::strictInt(json, "orgId");
    Read::strictInt(json, "serviceProductId");
    for (const char* key : {"enablePrint", "enable2cCharge", "enableAr", "test"})
        Read::boolean(json, key);
    // Count gives nothing for a value it cannot read, so a malformed counter does not refuse the
    // summary, unlike the strict keys above.
    for (const char* key : {"drawImageNum", "drawImageNumFailed", "originalImageNum",
                            "printImageNum", "wxPrintQuota"}) {
        Read::count(json, key);
    }
    // The sub-objects are entered only when they are objects. A text or a list here is passed
    // over, but an object with a member of the wrong kind refuses the whole summary.
    if (const Json* org = presentValue(json, "org"); org && org->is_object())
        OrgInfo::fromJson(*org);
    if (const Json* plan = presentValue(json, "serviceProduct"); plan && plan->is_object()) {
        ServiceProductInfo::fromJson(*plan);
    }
    if (const Json* creator = presentValue(json, "creator"); creator && creator->is_object()) {
        CreatorInfo::fromJson(*creator);
    }
    return s;
}

ServiceProduct ServiceProduct::fromJson(const Json& json) {
    Read::requireObject(json, "ServiceProduct");
    ServiceProduct p;
    // Takes the first present key and gives 0 when there is none. It does not try the next key
    // after a bad value: {"serviceProductId": "x", "id": 5} throws and names serviceProductId.
    auto integerOf = [&json](std::initializer_list<const char*> keys) -> qint64 {
        const char* key = nullptr;
        const Json* value = Read::firstPresent(json, keys, &key);
        if (!value) return 0;
        const auto number = Read::integerValue(*value);
        if (!number) throw RecordReadError(QString::fromLatin1(key));
        return *number;
    };
    p.serviceProductId = integerOf({"serviceProductId", "id", "productId"});
    p.name = Read::text(json, "name", QString());
    // Starts at the record itself, so a top-level "category" counts as well as nested ones.
    walkCategories(json, p.categories);
    p.duration = integerOf({"serviceDuration", "duration"});
    // Reading by text form accepts both 19.9 and "19.9". The first present key decides alone: with
    // an unreadable orderPrice the result is 0, even if price holds a number.
    if (const Json* price = Read::firstPresent(
            json, {"orderPrice", "price", "amount", "servicePrice", "productPrice", "salePrice"})) {
        bool ok = false;
        const double value = jsonTextForm(*price).toDouble(&ok);
        p.price = ok && std::isfinite(value) ? value : 0;
    }
    return p;
}

PrinterGroup PrinterGroup::fromJson(const Json& json) {
    Read::requireObject(json, "PrinterGroup");
    PrinterGroup group;
    group.brand = Read::text(json, "brand");
    group.itemList = Read::texts(json, "itemList");
    return group;
}

// Uses only readers that do not throw for a wrong kind, so a task is refused only when it is no
// object; unreadable numbers are left as nothing.
TenantImageDrawTask TenantImageDrawTask::fromJson(const Json& json) {
    Read::requireObject(json, "TenantImageDrawTask");
    TenantImageDrawTask task;
    task.id = Read::looseInt(json, "id");
    task.aiWorkflowId = Read::looseInt(json, "aiWorkflowId");
    task.prompt = Read::text(json, "prompt");
    task.style = Read::text(json, "style");
    task.aspectRatio = Read::text(json, "aspectRatio");
    task.sourceImageUrl = Read::text(json, "sourceImageUrl");
    task.targetImageUrl = Read::text(json, "targetImageUrl");
    task.drawStatus = Read::looseInt(json, "drawStatus");
    task.reason = Read::text(json, "reason");
    task.seed = Read::looseInt(json, "seed");
    return task;
}

AspectRatioOption AspectRatioOption::fromJson(const Json& json) {
    Read::requireObject(json, "aspectRatios");
    AspectRatioOption option;
    option.name = Read::text(json, "name");
    option.value = Read::text(json, "value");
    return option;
}

TenantImageDrawConfigs TenantImageDrawConfigs::fromJson(const Json& json) {
    Read::requireObject(json, "TenantImageDrawConfigs");
    TenantImageDrawConfigs configs;
    // Read::records throws on a value that is not a list, so the test turns that case into an
    // empty list. A list with an entry that is no object still throws.
    if (const Json* ratios = presentValue(json, "aspectRatios"); ratios && ratios->is_array()) {
        configs.aspectRatios = Read::records<AspectRatioOption>(json, "aspectRatios")
                                   .value_or(QList<AspectRatioOption>());
    }
    configs.styles = Read::texts(json, "styles");
    return configs;
}
