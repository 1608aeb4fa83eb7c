#pragma once

#include <map>
#include <optional>

#include <QList>
#include <QString>
#include <QVariant>

class AppLocalizations;

// The texts of the model and frame pickers and of the event form's model
// and frame rows. Every function takes the window's localisation (null:
// Chinese) and is pure.
namespace PickerLabels {

constexpr int kPageSize = 20;

// "第一类" … "第八类" as "Category 1" … in English; other names unchanged.
QString categoryLabel(const QString& name, const AppLocalizations* l10n);
// A model tag ("成年女" → "Adult Female" …); other texts unchanged.
QString tagLabel(const QString& tagDesc, const AppLocalizations* l10n);
// A style's clip type ("纵向切" → "Vertical Crop" …); other texts unchanged.
QString clipTypeLabel(const QString& clipType, const AppLocalizations* l10n);
// A style's grid type, matched upper-cased against "1", "ONE", "单宫格" …;
// unmatched texts as received.
QString gridTypeLabel(const QString& gridType, const AppLocalizations* l10n);

// The pager: pages = max(1, ceil(total / 20)).
int pageCount(qint64 total);
bool hasPreviousPage(int page);
bool hasNextPage(int page, qint64 total);
QString pagerText(int page, qint64 total, const AppLocalizations* l10n);
QString confirmText(int selected, const AppLocalizations* l10n);

// The eight categories the event form falls back to, named in the language.
std::map<int, QString> defaultCategories(const AppLocalizations* l10n);

// One choice of a filter drop-down: its label and value (null: no filter).
struct FilterItem {
    QString text;
    QVariant value;
};
QList<FilterItem> clipTypeFilterItems(const AppLocalizations* l10n);
QList<FilterItem> gridTypeFilterItems(const AppLocalizations* l10n);
// "【brand】model" per model of each group, brand "其他"/"Other" when absent.
struct PrinterGroupItems {
    std::optional<QString> brand;
    QList<QString> models;
};
QList<FilterItem> printerFilterItems(const QList<PrinterGroupItems>& groups,
                                     const AppLocalizations* l10n);

}  // namespace PickerLabels
