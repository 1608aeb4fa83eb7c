/*
 * Builds the JSON body that saves an event. Most fields are copied as they stand; the rest are
 * left out when empty, replaced by a default or forced to 0.
 */
#include "api/product_save_request.h"

namespace {

Json idList(const QList<qint64>& ids) {
    Json list = Json::array();
    for (const qint64 id : ids) list.push_back(id);
    return list;
}

// Times are converted to local time before formatting, so a UTC value is sent as local wall-clock
// time. An invalid time gives an empty text.
std::string timeText(const QDateTime& time) {
    return jsonKey(
        time.toLocalTime().toString(QString::fromLatin1(ProductSaveRequest::kTimeFormat)));
}

void putIfNotEmpty(Json& body, const char* key, const QString& value) {
    if (!value.isEmpty()) body[key] = jsonKey(value);
}

}  // namespace

Json ProductSaveRequest::toJson() const {
    Json body = Json::object();
    body["appModelList"] = idList(appModelList);
    body["enable2cCharge"] = enable2cCharge;
    body["enableAr"] = enableAr;
    body["enablePrint"] = enablePrint;
    body["intro"] = jsonKey(intro);
    body["location"] = jsonKey(location);
    body["name"] = jsonKey(name);
    body["password"] = password;
    body["protagonist"] = jsonKey(protagonist);
    body["serviceProductId"] = serviceProductId;
    body["startTime"] = timeText(startTime);
    body["styleList"] = idList(styleList);
    body["test"] = test;
    body["time"] = timeText(time);
    // A quota of 50 is sent as 0 while enablePrint is false, and the field itself keeps its 50.
    body["wxPrintQuota"] = enablePrint ? wxPrintQuota : 0;
    putIfNotEmpty(body, "adQrcode", adQrcode);
    putIfNotEmpty(body, "banner", banner);
    body["coordinate"] = jsonKey(coordinate.isEmpty() ? QString::fromLatin1(kCoordinate) : coordinate);
    putIfNotEmpty(body, "mainImage", mainImage);
    // Tests whether an id is set, not its value, so a set id of 0 is sent too.
    if (productId) body["productId"] = *productId;
    putIfNotEmpty(body, "wxPopup", wxPopup);
    return body;
}
