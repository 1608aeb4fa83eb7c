/*
 * Moves an event between the backend's record, the editable form and the save request. In edit
 * mode fillFromDetail must run first: it fills the form and keeps copies of the loaded password
 * and print points, which later tell an untouched value from a changed one. While the operator
 * edits, the small rules here check fields, fill image slots and keep dependent choices
 * consistent. Before a save, saveProblem names the first obstacle, and saveRequest then builds the
 * request without checking again. The functions keep no state of their own, so everything that
 * must survive between calls lives in the ActivityForm.
 */
#include "console/activity_form.h"

#include <algorithm>

#include <QRandomGenerator>
#include <QRegularExpression>

#include "app/app_localizations.h"
#include "console/activity_rules.h"

namespace ActivityFormRules {

namespace {
// Only the starting bounds of the picker; startDateRange moves them outwards when a date lies
// beyond them.
const QDate kFirstDate(2020, 1, 1);
const QDate kLastDate(2030, 1, 1);

// An unset text and an empty one count the same, so an empty banner key from the backend does not
// switch the mini program on.
bool isNonEmpty(const std::optional<QString>& text) { return text && !text->isEmpty(); }

// Blankness is judged on the trimmed text, but the loaded text goes back untrimmed, so a save does
// not alter it.
QString loadedOrDefault(const std::optional<QString>& loaded, const QString& fallback) {
    return loaded && !loaded->trimmed().isEmpty() ? *loaded : fallback;
}
}  // namespace

// Overwrites the form's editable values, so edits made before the details arrive are lost.
// productId is left alone: the caller decides between create and edit mode.
void fillFromDetail(ActivityForm& form, const ProductDetail& detail) {
    form.nameText = detail.name.value_or(QString());
    form.passwordText = detail.password ? QString::number(*detail.password) : QString();
    // The snapshot must be taken from the text just set, since saveProblem compares the two as
    // strings.
    form.loadedPasswordText = form.passwordText;
    // Missing points show as "0" while loadedPrintQuota stays unset. That keeps a loaded 0 apart
    // from no value: printQuotaChosen returns 0 for the first and 1 for the second.
    form.printQuotaText = detail.wxPrintQuota ? QString::number(*detail.wxPrintQuota) : QStringLiteral("0");
    form.loadedPrintQuota = detail.wxPrintQuota;
    form.enable2cCharge = detail.enable2cCharge.value_or(false);
    form.enableAr = detail.enableAr.value_or(false);
    form.enablePrint = detail.enablePrint.value_or(false);
    // The switch is worked out from the loaded values: AR, print, a banner or a popup each turn it
    // on.
    form.miniProgramEnabled =
        form.enableAr || form.enablePrint || isNonEmpty(detail.banner) || isNonEmpty(detail.wxPopup);
    form.startTime = detail.startTime;
    form.endTime = detail.endTime;
    form.serviceProductId = detail.serviceProductId;
    form.appModelList = detail.appModelList.value_or(QList<AppModel>());
    form.styleList = detail.styleList.value_or(QList<TemplateStyle>());
    form.mainImage = detail.mainImage;
    form.mainImageUrl = detail.mainImageUrl;
    form.banner = detail.banner;
    form.bannerImageUrl = detail.bannerImageUrl;
    form.wxPopup = detail.wxPopup;
    form.wxPopupUrl = detail.wxPopupUrl;
    form.adQrcode = detail.adQrcode;
    form.intro = detail.intro;
    form.location = detail.location;
    form.protagonist = detail.protagonist;
    form.coordinate = detail.coordinate;
    form.test = detail.test;
    // An event that is already effective comes up locked.
    form.isLocked = ActivityRules::isEffective(detail.status, detail.statusDesc);
    form.loaded = true;
}

std::optional<QString> fieldError(const QString& label, bool isNumeric, const QString& value,
                                  const AppLocalizations* l10n) {
    // A field is known as optional only by this word in its label, so the label has to be in the
    // same language as l10n.
    const QString optionalWord = AppLocalizations::pick(l10n, "选填", "Optional");
    if (label.contains(optionalWord) || !value.trimmed().isEmpty()) {
        bool ok = false;
        // Base 10 within 64 bits: "12a" and numbers too long for 64 bits both fail. An optional
        // numeric field left empty skips the parse, but one holding only spaces is parsed and
        // reported as a format error.
        if (isNumeric && !value.isEmpty()) value.toLongLong(&ok, 10);
        if (isNumeric && !value.isEmpty() && !ok) {
            return AppLocalizations::pick(l10n, "格式错误，必须为数字", "Format error, must be numeric");
        }
        return std::nullopt;
    }
    return AppLocalizations::pick(l10n, "该字段不能为空", "Field cannot be empty");
}

bool isValidAccessCode(const QString& text) {
    static const QRegularExpression rule(QStringLiteral("^[1-9][0-9]{5}$"));
    return rule.match(text).hasMatch();
}

QString accessCodeRuleText(const AppLocalizations* l10n) {
    return AppLocalizations::pick(l10n, "登录口令必须为6位数字且首位不为0", "Password must be 6 digits not starting with 0");
}

QString generatePassword() {
    // bounded(900000) yields 0 to 899999, so the result runs from 100000 to 999999 and has six
    // digits with no leading zero, as isValidAccessCode demands.
    return QString::number(100000 + QRandomGenerator::system()->bounded(900000));
}

std::optional<QString> imageSlotAddress(const std::optional<QString>& key, const std::optional<QString>& address,
                                        const QString& objectStorageBase) {
    // A set address wins even when it is empty; the key is looked at only when the address is
    // unset.
    if (address) return address;
    if (!isNonEmpty(key)) return std::nullopt;
    if (key->startsWith(QLatin1String("http"))) return key;
    // Exactly one slash is added when the key lacks it: "a.png" and "/a.png" both end up as the
    // base followed by "/a.png".
    return objectStorageBase + (key->startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + *key;
}

void setImage(ActivityForm& form, ImageSlot slot, const std::optional<QString>& key,
              const std::optional<QString>& address) {
    // Key and address are replaced together, so a slot does not show the old picture's address
    // beside a new key. Passing both unset clears the slot.
    switch (slot) {
        case ImageSlot::mainImage:
            form.mainImage = key;
            form.mainImageUrl = address;
            break;
        case ImageSlot::banner:
            form.banner = key;
            form.bannerImageUrl = address;
            break;
        case ImageSlot::wxPopup:
            form.wxPopup = key;
            form.wxPopupUrl = address;
            break;
        case ImageSlot::adQrcode: form.adQrcode = key; break;
    }
}

std::optional<QString> imageKey(const ActivityForm& form, ImageSlot slot) {
    switch (slot) {
        case ImageSlot::mainImage: return form.mainImage;
        case ImageSlot::banner: return form.banner;
        case ImageSlot::wxPopup: return form.wxPopup;
        case ImageSlot::adQrcode: return form.adQrcode;
    }
    return std::nullopt;
}

std::optional<QString> imageAddress(const ActivityForm& form, ImageSlot slot) {
    switch (slot) {
        case ImageSlot::mainImage: return form.mainImageUrl;
        case ImageSlot::banner: return form.bannerImageUrl;
        case ImageSlot::wxPopup: return form.wxPopupUrl;
        case ImageSlot::adQrcode: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QDateTime> endTimeShown(const ActivityForm& form, qint64 productDurationHours) {
    // A loaded end time is shown even when the start or the product has since changed. In create
    // mode a two-hour product ends 7200 seconds after the start.
    if (form.isEditMode() && form.endTime) return form.endTime;
    if (!form.startTime) return std::nullopt;
    return form.startTime->addSecs(productDurationHours * 3600);
}

int printQuotaShown(const QString& text) {
    bool ok = false;
    // Parsed as 64 bits before clamping, so 5000000000 becomes 3 instead of overflowing. "0" and
    // "-2" become 1.
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? int(std::clamp<qint64>(value, 1, 3)) : 1;
}

namespace {
// The loaded points while the text still holds them.
std::optional<qint64> untouchedLoadedQuota(const ActivityForm& form) {
    if (!form.isEditMode() || !form.loadedPrintQuota) return std::nullopt;
    // Compared as text: with 5 loaded, "5" still counts as untouched and keeps 5, while "2" drops
    // the loaded value and goes through the clamp.
    if (form.printQuotaText != QString::number(*form.loadedPrintQuota)) return std::nullopt;
    return form.loadedPrintQuota;
}
}  // namespace

qint64 printQuotaChosen(const ActivityForm& form) {
    if (const auto loaded = untouchedLoadedQuota(form)) return *loaded;
    return printQuotaShown(form.printQuotaText);
}

QList<qint64> printQuotaChoices(const ActivityForm& form) {
    QList<qint64> choices{1, 2, 3};
    // Without this entry the value from printQuotaChosen could be absent from the list. Loaded 5
    // gives 1, 2, 3, 5 and loaded 0 gives 0, 1, 2, 3.
    if (form.isEditMode() && form.loadedPrintQuota && !choices.contains(*form.loadedPrintQuota)) {
        choices << *form.loadedPrintQuota;
        std::sort(choices.begin(), choices.end());
    }
    return choices;
}

bool chooseProduct(ActivityForm& form, qint64 serviceProductId) {
    // An unset product equals no id, so the first choice also counts as a change and clears both
    // lists.
    if (form.serviceProductId == serviceProductId) return false;
    form.serviceProductId = serviceProductId;
    form.appModelList.clear();
    form.styleList.clear();
    return true;
}

void setMiniProgramEnabled(ActivityForm& form, bool enabled) {
    form.miniProgramEnabled = enabled;
    // Switching back on does not restore AR or print; the operator has to choose them again.
    if (!enabled) {
        form.enableAr = false;
        form.enablePrint = false;
    }
}

DateRange startDateRange(const QDate& today, const std::optional<QDateTime>& start) {
    DateRange range{kFirstDate, kLastDate};
    for (const QDate& date : {today, start ? start->date() : QDate()}) {
        // The loop passes an invalid date for a missing start; it must be skipped or it would
        // enter the comparison. A start of 2019-12-31 moves only the lower bound, a today of
        // 2031-05-01 only the upper one.
        if (!date.isValid()) continue;
        range.first = std::min(range.first, date);
        range.last = std::max(range.last, date);
    }
    return range;
}

std::optional<QString> saveProblem(const ActivityForm& form, bool fieldsValid, const AppLocalizations* l10n) {
    // Comes first because a form without its details would send blanks and defaults over the
    // event's real values.
    if (form.isEditMode() && !form.loaded) {
        return AppLocalizations::pick(l10n, "活动详情尚未加载，无法保存", "Activity details not loaded, cannot save");
    }
    if (!fieldsValid) return AppLocalizations::pick(l10n, "请完善必填信息", "Please complete required info");
    // In create mode no loaded text is set, so a new event's code has to pass the rule.
    const bool passwordUnchanged = form.loadedPasswordText && form.passwordText == *form.loadedPasswordText;
    if (!passwordUnchanged && !isValidAccessCode(form.passwordText)) return accessCodeRuleText(l10n);
    if (!form.startTime) return AppLocalizations::pick(l10n, "请设置活动开始时间", "Please set start time");
    if (!form.serviceProductId) return AppLocalizations::pick(l10n, "请选择产品", "Select Product");
    if (form.appModelList.isEmpty()) {
        return AppLocalizations::pick(l10n, "请至少选择一个AI模型", "Please select at least one AI model");
    }
    if (form.styleList.isEmpty()) {
        return AppLocalizations::pick(l10n, "请至少选择一个相框", "Please select at least one frame");
    }
    return std::nullopt;
}

// Expects a form that saveProblem has passed. Unset values are still turned into empty texts or 0
// instead of failing. The end time is not copied into the request.
ProductSaveRequest saveRequest(const ActivityForm& form, const AppLocalizations* l10n) {
    const QString fallback = AppLocalizations::pick(l10n, "默认", "Default");
    ProductSaveRequest request;
    request.adQrcode = form.adQrcode.value_or(QString());
    for (const AppModel& model : form.appModelList) request.appModelList << model.modelId;
    request.banner = form.banner.value_or(QString());
    request.enable2cCharge = form.enable2cCharge;
    request.enableAr = form.enableAr;
    request.enablePrint = form.enablePrint;
    // Creating sends the defaults; editing sends back what the event holds.
    const bool keep = form.isEditMode();
    request.intro = keep ? loadedOrDefault(form.intro, fallback) : fallback;
    request.location = keep ? loadedOrDefault(form.location, fallback) : fallback;
    request.protagonist = keep ? loadedOrDefault(form.protagonist, fallback) : fallback;
    request.coordinate = keep ? loadedOrDefault(form.coordinate, QString::fromLatin1(ProductSaveRequest::kCoordinate))
                              : QString::fromLatin1(ProductSaveRequest::kCoordinate);
    request.test = keep && form.test.value_or(false);
    request.mainImage = form.mainImage.value_or(QString());
    request.name = form.nameText.trimmed();
    bool ok = false;
    const qint64 password = form.passwordText.toLongLong(&ok, 10);
    request.password = ok ? password : 0;
    request.productId = form.productId;
    request.serviceProductId = form.serviceProductId.value_or(0);
    if (form.startTime) {
        request.startTime = *form.startTime;
        // Midnight, local time, of the start's day, beside the exact moment in startTime. A start
        // at 14:30 gives 00:00 of the same date.
        request.time = QDateTime(form.startTime->date(), QTime(0, 0), Qt::LocalTime);
    }
    for (const TemplateStyle& style : form.styleList) request.styleList << style.styleId;
    request.wxPopup = form.wxPopup.value_or(QString());
    // What the points list shows, so the operator gets what they saw.
    request.wxPrintQuota = form.enablePrint ? printQuotaChosen(form) : 0;
    return request;
}

}  // namespace ActivityFormRules
