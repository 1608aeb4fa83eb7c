#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include "imaging/lut_service.h"

class QObject;

// One entry of the filter list. "original" is the no-filter entry and the
// only one without a LUT; every other id is its LUT's id.
struct FilterItem {
    static inline const QString kOriginalId = QStringLiteral("original");

    QString id;
    QString label;  // upper-cased when shown
    LutEntryPtr lut;

    bool operator==(const FilterItem& other) const {
        return id == other.id && label == other.label && lut == other.lut;
    }
};

struct FilterGroup {
    QList<FilterItem> items;

    bool operator==(const FilterGroup&) const = default;
};

// The filter list the hosts of the panel offer: one group holding the
// no-filter entry ("原图" or "Original" by the locale of context) and then
// every filter LutService lists now, in its order.
QList<FilterGroup> buildFilterGroups(const QObject* context);

Q_DECLARE_METATYPE(FilterItem)
