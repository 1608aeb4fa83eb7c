/*
 * Turns Chinese names given by the caller into English ones, and builds the pager, confirm and
 * filter texts in the window's language. Three of the label functions share fromTable(), which
 * translates only when english() holds, while gridTypeLabel() first brings several spellings down
 * to one wording in either language. The filter builders pair a translated label with a value that
 * does not depend on the language, so a choice survives a language switch. Nothing is remembered
 * between calls apart from constant tables.
 */
#include "console/picker_labels.h"

#include "app/app_localizations.h"

namespace PickerLabels {

namespace {

// A null localisation counts as Chinese, and the test for it comes first so that isEnglish() is
// not called through a null pointer.
bool english(const AppLocalizations* l10n) { return l10n && l10n->isEnglish(); }

struct Pair {
    const char* zh;
    const char* en;
};

// The whole text must equal a row's Chinese, so "成年男" does not stop at the row for "男" and the
// rows may stand in any order. A text without a row comes back unchanged, which lets names outside
// the table show as they are.
QString fromTable(const QString& text, const AppLocalizations* l10n,
                  std::initializer_list<Pair> table) {
    if (!english(l10n)) return text;
    for (const Pair& row : table) {
        if (text == QString::fromUtf8(row.zh)) return QString::fromLatin1(row.en);
    }
    return text;
}

}  // namespace

QString categoryLabel(const QString& name, const AppLocalizations* l10n) {
    return fromTable(name, l10n,
                     {{"第一类", "Category 1"},
                      {"第二类", "Category 2"},
                      {"第三类", "Category 3"},
                      {"第四类", "Category 4"},
                      {"第五类", "Category 5"},
                      {"第六类", "Category 6"},
                      {"第七类", "Category 7"},
                      {"第八类", "Category 8"}});
}

QString tagLabel(const QString& tagDesc, const AppLocalizations* l10n) {
    return fromTable(tagDesc, l10n,
                     {{"成年女", "Adult Female"},
                      {"成年男", "Adult Male"},
                      {"儿童女", "Child Female"},
                      {"儿童男", "Child Male"},
                      {"儿童", "Child"},
                      {"情侣", "Couple"},
                      {"双人", "Double"},
                      {"全家福", "Family"},
                      {"宝宝", "Baby"},
                      {"宠物", "Pet"},
                      {"婚纱", "Wedding"},
                      {"写真", "Portrait"},
                      {"男", "Male"},
                      {"女", "Female"},
                      {"孕妇", "Pregnant"},
                      {"合影", "Group Photo"}});
}

QString clipTypeLabel(const QString& clipType, const AppLocalizations* l10n) {
    return fromTable(
        clipType, l10n,
        {{"不裁剪", "No Crop"}, {"纵向切", "Vertical Crop"}, {"横向切", "Horizontal Crop"}});
}

QString gridTypeLabel(const QString& gridType, const AppLocalizations* l10n) {
    struct Row {
        QStringList matches;
        const char* zh;
        const char* en;
    };
    // Column zh is the wording shown in Chinese, whichever spelling matched: "TWO" and "2" both
    // give "二宫格". The spellings in Latin letters must be upper case here, because the input is
    // upper-cased before the comparison.
    static const QList<Row> rows = {
        {{"1", "ONE", "一宫格", "单宫格"}, "单宫格", "Single Grid"},
        {{"2", "TWO", "二宫格"}, "二宫格", "2-Grid"},
        {{"3", "THREE", "三宫格"}, "三宫格", "3-Grid"},
        {{"4", "FOUR", "四宫格"}, "四宫格", "4-Grid"},
        {{"6", "SIX", "六宫格"}, "六宫格", "6-Grid"},
    };
    const QString upper = gridType.toUpper();
    for (int i = 0; i < rows.size(); ++i) {
        if (!rows[i].matches.contains(upper)) continue;
        // Without a localisation the first row reads "一宫格", while a Chinese localisation gives
        // "单宫格". gridTypeFilterItems() makes the same distinction, so label and filter choice
        // agree.
        if (!l10n && i == 0) return QStringLiteral("一宫格");
        return AppLocalizations::pick(l10n, rows[i].zh, rows[i].en);
    }
    return gridType;
}

// Adding kPageSize - 1 rounds the division up: 45 items give 64 / 20 = 3 pages, 40 give 59 / 20 =
// 2. An empty list still has one page.
int pageCount(qint64 total) {
    return int(std::max<qint64>(1, (total + kPageSize - 1) / kPageSize));
}
bool hasPreviousPage(int page) { return page >= 2; }
// Widened before multiplying, so a large page number cannot overflow int. With 40 items page 2 is
// the last (40 < 40 is false); with 41 there is a page 3.
bool hasNextPage(int page, qint64 total) { return qint64(page) * kPageSize < total; }

QString pagerText(int page, qint64 total, const AppLocalizations* l10n) {
    const QString p = QString::number(page), n = QString::number(pageCount(total)),
                  t = QString::number(total);
    // The three texts go in through one arg() call, which replaces all places in a single pass.
    // Page 2 of 45 items reads "Page 2 / 3 (Total 45 items)".
    if (english(l10n)) return QStringLiteral("Page %1 / %2 (Total %3 items)").arg(p, n, t);
    return QStringLiteral("页 %1 / %2 (共 %3 项)").arg(p, n, t);
}

QString confirmText(int selected, const AppLocalizations* l10n) {
    if (english(l10n)) return QStringLiteral("Confirm %1 selected").arg(selected);
    return QStringLiteral("确认选中的 %1 项").arg(selected);
}

std::map<int, QString> defaultCategories(const AppLocalizations* l10n) {
    static const char* zh[] = {"第一类", "第二类", "第三类", "第四类",
                               "第五类", "第六类", "第七类", "第八类"};
    std::map<int, QString> categories;
    // The keys start at 1 and the array at 0, hence zh[n - 1]: key 3 is "第三类" or "Category 3", the
    // same pair as in categoryLabel().
    for (int n = 1; n <= 8; ++n) {
        categories[n] =
            english(l10n) ? QStringLiteral("Category %1").arg(n) : QString::fromUtf8(zh[n - 1]);
    }
    return categories;
}

QList<FilterItem> clipTypeFilterItems(const AppLocalizations* l10n) {
    // The values here are strings, while gridTypeFilterItems() uses integers; code that compares
    // or sends them must keep the types apart. The invalid QVariant of the first entry stands for
    // no filter.
    return {{AppLocalizations::pick(l10n, "全部裁剪类型", "All Clip Types"), QVariant()},
            {AppLocalizations::pick(l10n, "不裁剪", "No Crop"), QStringLiteral("1")},
            {AppLocalizations::pick(l10n, "纵向切", "Vertical Crop"), QStringLiteral("2")},
            {AppLocalizations::pick(l10n, "横向切", "Horizontal Crop"), QStringLiteral("3")}};
}

QList<FilterItem> gridTypeFilterItems(const AppLocalizations* l10n) {
    return {
        {QStringLiteral("全部宫格类型"), QVariant()},
        {l10n ? AppLocalizations::pick(l10n, "单宫格", "Single Grid") : QStringLiteral("一宫格"),
         1},
        {AppLocalizations::pick(l10n, "二宫格", "2-Grid"), 2},
        {AppLocalizations::pick(l10n, "三宫格", "3-Grid"), 3},
        {AppLocalizations::pick(l10n, "四宫格", "4-Grid"), 4}};
}

QList<FilterItem> printerFilterItems(const QList<PrinterGroupItems>& groups,
                                     const AppLocalizations* l10n) {
    QList<FilterItem> items{
        {AppLocalizations::pick(l10n, "全部打印机型号", "All Printers"), QVariant()}};
    for (const PrinterGroupItems& group : groups) {
        // Only a missing brand becomes "其他"/"Other"; a brand that is present but empty gives "【】".
        const QString brand =
            group.brand ? *group.brand : AppLocalizations::pick(l10n, "其他", "Other");
        for (const QString& model : group.models) {
            // The brand is in the label alone: model "X1" of brand "A" shows as "【A】X1" but
            // filters by "X1". A group without models adds no entry.
            items << FilterItem{QStringLiteral("【") + brand + QStringLiteral("】") + model, model};
        }
    }
    return items;
}

}  // namespace PickerLabels
