#pragma once

#include <map>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "api/api_error.h"
#include "app/json.h"

// The typed records of the admin backend, each with one reader that takes a
// JSON object. Readers share these rules:
//   text             the value's text form; nothing when absent or null
//   lenient integer  an integer as it stands, else its text read as a decimal
//                    integer; nothing when that fails
//   strict integer   an integer; any other kind fails the whole read
//   boolean          true or false; any other kind fails the whole read
//   date             an integer is milliseconds since the epoch, a text an
//                    ISO-8601 date and time ("yyyy-MM-dd HH:mm:ss" too),
//                    both as local time; nothing for any other text
//   loose integer    the value's text read as a decimal integer
//   list of records  a list of objects; anything else fails the whole read
//   list of texts    each entry's text form; empty when not a list
// Keys that are read but not kept are still checked by their rules, so a
// record with a malformed one is refused like any other.

// A record that cannot be read: a value of the wrong kind under a key.
class RecordReadError : public ApiError {
public:
    explicit RecordReadError(const QString& key);
    QString key() const { return m_key; }

private:
    QString m_key;
};

struct AppModelTag {
    std::optional<QString> tagDesc;
    std::optional<QString> logoUrl;

    static AppModelTag fromJson(const Json& json);
};

// One AI face model.
struct AppModel {
    qint64 modelId = 0;
    QString modelName;
    qint64 drawCost = 0;
    QString modelType = QStringLiteral("NONE");
    qint64 category = 1;
    QList<AppModelTag> tagList;

    // Writes the raw object to the console first.
    static AppModel fromJson(const Json& json);
};

// One frame style of the admin style list.
struct TemplateStyle {
    qint64 styleId = 0;
    QString styleName;
    std::optional<QString> clipType;
    std::optional<QString> gridType;
    QStringList printerList;
    std::optional<QString> exampleImage;

    static TemplateStyle fromJson(const Json& json);
};

// One event as its details page gives it. Every field may be nothing.
struct ProductDetail {
    std::optional<QString> name;
    std::optional<QString> intro;
    std::optional<QString> location;
    std::optional<QString> coordinate;
    std::optional<qint64> password;
    std::optional<QString> protagonist;
    std::optional<qint64> status;
    std::optional<QString> statusDesc;
    std::optional<QString> mainImage;
    std::optional<QString> mainImageUrl;
    std::optional<QString> banner;
    std::optional<QString> bannerImageUrl;
    std::optional<QString> qrcode;
    std::optional<QString> adQrcode;
    std::optional<QString> wxPopup;
    std::optional<QString> wxPopupUrl;
    std::optional<QString> printer;
    std::optional<qint64> serviceProductId;
    std::optional<bool> enablePrint;
    std::optional<bool> enable2cCharge;
    std::optional<bool> enableAr;
    std::optional<bool> test;
    std::optional<qint64> wxPrintQuota;
    std::optional<QDateTime> startTime;
    std::optional<QDateTime> endTime;
    std::optional<QList<AppModel>> appModelList;
    std::optional<QList<TemplateStyle>> styleList;

    static ProductDetail fromJson(const Json& json);
};

// Sub-objects of an event summary that are checked and kept nowhere.
struct OrgInfo {
    static OrgInfo fromJson(const Json& json);
};
struct ServiceProductInfo {
    static ServiceProductInfo fromJson(const Json& json);
};
struct CreatorInfo {
    static CreatorInfo fromJson(const Json& json);
};

// One event of the event page.
struct ProductSummary {
    std::optional<qint64> productId;
    std::optional<QString> name;
    // Number or text, as the backend sent it (null when absent).
    Json password;
    std::optional<QString> secretCode;
    std::optional<qint64> status;
    std::optional<QString> statusDesc;
    std::optional<QString> mainImage;
    std::optional<QString> mainImageUrl;
    std::optional<QString> qrcode;
    std::optional<QString> adQrcode;
    std::optional<QString> wxPopupUrl;
    // As the backend wrote them, not converted to dates.
    std::optional<QString> startTime;
    std::optional<QString> endTime;

    static ProductSummary fromJson(const Json& json);
};

// A service product (event plan) an event can be based on.
struct ServiceProduct {
    qint64 serviceProductId = 0;
    QString name;
    // Category numbers 1 to 8 found anywhere in the record, ascending, with
    // their names ("第一类" …).
    std::map<int, QString> categories;
    qint64 duration = 0;
    double price = 0;

    static ServiceProduct fromJson(const Json& json);
};

// A printer brand and its models, for the style filter.
struct PrinterGroup {
    std::optional<QString> brand;
    QStringList itemList;

    static PrinterGroup fromJson(const Json& json);
};

// One AI frame generation task.
struct TenantImageDrawTask {
    std::optional<qint64> id;
    std::optional<qint64> aiWorkflowId;
    std::optional<QString> prompt;
    std::optional<QString> style;
    std::optional<QString> aspectRatio;
    std::optional<QString> sourceImageUrl;
    std::optional<QString> targetImageUrl;
    std::optional<qint64> drawStatus;
    std::optional<QString> reason;
    std::optional<qint64> seed;

    static TenantImageDrawTask fromJson(const Json& json);
};

struct AspectRatioOption {
    // The label.
    std::optional<QString> name;
    // What a task sends back.
    std::optional<QString> value;

    static AspectRatioOption fromJson(const Json& json);
};

// What the AI frame generator offers.
struct TenantImageDrawConfigs {
    QList<AspectRatioOption> aspectRatios;
    QStringList styles;

    static TenantImageDrawConfigs fromJson(const Json& json);
};

// One page of a paged list.
template <typename T>
struct AdminPage {
    qint64 total = 0;
    QList<T> list;
};

// An admin answer turned into a value: code 0 with data, or code -1 with a
// message to show.
template <typename T>
struct AdminResult {
    int code = -1;
    QString message;
    T data{};
    // The backend's own "code" when it refused (401: not logged in);
    // nothing on success or when no answer came.
    std::optional<qint64> refusalCode;

    bool ok() const { return code == 0; }
};
