/*
 * Builds the filter list afresh on each call, so filters that LutService gains later appear only
 * after a caller builds it again.
 */
#include "imaging/filter_groups.h"

#include "app/app_localizations.h"

QList<FilterGroup> buildFilterGroups(const QObject* context) {
    FilterGroup group;
    group.items.append(FilterItem{
        FilterItem::kOriginalId,
        AppLocalizations::pick(AppLocalizations::of(context), "原图", "Original"), nullptr});
    for (const LutEntryPtr& entry : LutService::instance().luts()) {
        group.items.append(FilterItem{entry->id, entry->name, entry});
    }
    return {group};
}
