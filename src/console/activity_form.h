#pragma once

#include <optional>

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include "api/admin_records.h"
#include "api/product_save_request.h"

class AppLocalizations;

// The values of the event form (create or edit one event) and what was
// loaded with the event, so that a save sends back what the form does not
// change.
struct ActivityForm {
    std::optional<qint64> productId;  // edit mode when set

    QString nameText;
    QString passwordText;
    QString printQuotaText = QStringLiteral("0");
    bool miniProgramEnabled = false;
    bool enable2cCharge = false;
    bool enableAr = false;
    bool enablePrint = false;
    std::optional<QDateTime> startTime;
    std::optional<QDateTime> endTime;
    std::optional<qint64> serviceProductId;
    QList<AppModel> appModelList;
    QList<TemplateStyle> styleList;
    std::optional<QString> mainImage, mainImageUrl;
    std::optional<QString> banner, bannerImageUrl;
    std::optional<QString> wxPopup, wxPopupUrl;
    std::optional<QString> adQrcode;
    bool isLocked = false;

    // Edit mode: whether the event's details arrived. A form that is not
    // loaded must not be saved over the event.
    bool loaded = false;
    // The access code as loaded; sent back unchanged even when it breaks
    // today's rule for new codes.
    std::optional<QString> loadedPasswordText;
    // Texts the form has no fields for, as loaded.
    std::optional<QString> intro, location, protagonist, coordinate;
    // Settings the form does not show, as loaded.
    std::optional<bool> test;
    // The print points as loaded, which may lie outside the list's 1 to 3.
    std::optional<qint64> loadedPrintQuota;

    bool isEditMode() const { return productId.has_value(); }
};

// The image slots of the form, named by the request key they fill.
enum class ImageSlot { mainImage, banner, wxPopup, adQrcode };

namespace ActivityFormRules {

// Copies an event's details into the form (and marks it loaded).
void fillFromDetail(ActivityForm& form, const ProductDetail& detail);

// The validator of a form text field: an error text, or nothing when valid.
std::optional<QString> fieldError(const QString& label, bool isNumeric, const QString& value,
                                  const AppLocalizations* l10n);

// Six digits, the first of them 1 to 9: what guests can type on the login
// screen's keypad and what "随机生成" draws.
bool isValidAccessCode(const QString& text);
QString accessCodeRuleText(const AppLocalizations* l10n);
// 100000 plus a random number below 900000 from the system's random source.
QString generatePassword();

// The address a slot shows: its address, else its key (a full address as
// it is, a relative one under the object-storage origin), else nothing.
std::optional<QString> imageSlotAddress(const std::optional<QString>& key, const std::optional<QString>& address,
                                        const QString& objectStorageBase);
// Stores an upload's key and address into the slot (adQrcode keeps no address).
void setImage(ActivityForm& form, ImageSlot slot, const std::optional<QString>& key,
              const std::optional<QString>& address);
std::optional<QString> imageKey(const ActivityForm& form, ImageSlot slot);
std::optional<QString> imageAddress(const ActivityForm& form, ImageSlot slot);

// The end time the form shows: a loaded end time as it came; otherwise the
// start plus the product's duration in hours; nothing without a start.
std::optional<QDateTime> endTimeShown(const ActivityForm& form, qint64 productDurationHours);

// The print points the list shows: the text's integer held within 1 to 3,
// 1 when it is no integer.
int printQuotaShown(const QString& text);
// The print points the list shows and a save sends: the loaded points as
// they came while the operator has not chosen others, else printQuotaShown.
qint64 printQuotaChosen(const ActivityForm& form);
// The values the points list offers: 1 to 3, and the loaded points in their
// place when they lie outside that range.
QList<qint64> printQuotaChoices(const ActivityForm& form);

// Choosing another product empties the models and frames; the same one
// changes nothing. Returns whether anything changed.
bool chooseProduct(ActivityForm& form, qint64 serviceProductId);
// Switching the mini program off also switches its AR and print off.
void setMiniProgramEnabled(ActivityForm& form, bool enabled);

// The date picker's range: 2020-01-01 to 2030-01-01, widened to hold today
// and the loaded start, so the initial date always lies inside it.
struct DateRange {
    QDate first;
    QDate last;
};
DateRange startDateRange(const QDate& today, const std::optional<QDateTime>& start);

// The first check a save fails, as the text to show; nothing when the form
// may be saved. fieldsValid: the text fields' validators all passed.
std::optional<QString> saveProblem(const ActivityForm& form, bool fieldsValid, const AppLocalizations* l10n);

// The request a save sends.
ProductSaveRequest saveRequest(const ActivityForm& form, const AppLocalizations* l10n);

}  // namespace ActivityFormRules
