#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>

#include "app/json.h"

// The event form's save request: creates an event (no productId) or edits
// the one named by productId.
struct ProductSaveRequest {
    QString adQrcode;
    QList<qint64> appModelList;
    QString banner;
    bool enable2cCharge = false;
    bool enableAr = false;
    // Guests may start print tasks from the mini-program.
    bool enablePrint = false;
    QString intro;
    QString location;
    QString mainImage;
    QString name;
    // The event's 6-digit access code.
    qint64 password = 0;
    std::optional<qint64> productId;
    QString protagonist;
    // Where the event takes place; an event the backend has none for gets
    // kCoordinate.
    QString coordinate = QString::fromLatin1(kCoordinate);
    qint64 serviceProductId = 0;
    QDateTime startTime;
    QList<qint64> styleList;
    bool test = false;
    // The calendar date of the start at 00:00:00, which the backend takes
    // under "time".
    QDateTime time;
    QString wxPopup;
    // Print points of the mini-program; sent as 0 while printing is off.
    qint64 wxPrintQuota = 0;

    // The coordinate of a new event (the backend always wants one).
    static constexpr const char* kCoordinate = "1,1";
    // The form of startTime and time in the body (local time).
    static constexpr const char* kTimeFormat = "yyyy-MM-dd HH:mm:ss";

    // The body of the save call: fifteen keys always, the image keys only
    // when not empty, "coordinate" always, and "productId" only when editing.
    Json toJson() const;
};
