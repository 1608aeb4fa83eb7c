#pragma once

#include <QLabel>
#include <QPointer>

#include "console/ui/console_alert.h"
#include "console/ui/console_controls.h"
#include "console/ui/console_widgets.h"
#include "console/ui/paginated_picker.h"
#include "console/ui/selection_drawers.h"
#include "console_fixture.h"

// The console world with the admin backend's model, style and printer-group
// lists served from tables the test fills, and a drawer opened the way the
// event form opens it.
struct PickerFixture : ConsoleFixture {
    explicit PickerFixture(const QString& language = QStringLiteral("zh"))
        : ConsoleFixture(language) {
        backend.handle(kModels,
                       [this](const LoopbackRequest& r) { return pageOf(models, r.json); });
        backend.handle(kStyles,
                       [this](const LoopbackRequest& r) { return pageOf(styles, r.json); });
        backend.handle(kGroups, [this](const LoopbackRequest&) {
            return LoopbackReply::envelope(0, "ok", groups);
        });
    }

    static inline const QString kModels = QStringLiteral("/gm/template/model/queryPage");
    static inline const QString kStyles = QStringLiteral("/gm/template/style/queryPage");
    static inline const QString kGroups = QStringLiteral("/gm/constant/printer/group");

    // The records of the requested page of 20, with the whole count as total.
    static LoopbackReply pageOf(const Json& all, const Json& request) {
        const int page = request.value("page", 1);
        Json records = Json::array();
        for (size_t i = size_t((page - 1) * 20); i < all.size() && records.size() < 20; ++i)
            records.push_back(all[i]);
        return LoopbackReply::envelope(0, "ok", Json{{"records", records}, {"total", all.size()}});
    }

    // Opens a drawer through the given opener and waits until it has slid in
    // and shown its first page.
    template <typename Open>
    PaginatedPicker* open(Open opener) {
        opener();
        settle();
        DialogRoute* top = overlay().topDialog();
        auto* drawer = top ? qobject_cast<PaginatedPicker*>(top->content()) : nullptr;
        if (drawer) waitFor([&] { return !drawer->isLoading(); });
        settle(PaginatedPicker::kFocusDelayMs);
        return drawer;
    }
    Json lastRequest(const QString& path) const { return backend.requestsTo(path).last().json; }
    void waitLoaded(PaginatedPicker* drawer) {
        QApplication::processEvents();
        waitFor([&] { return !drawer->isLoading(); });
        QApplication::processEvents();
    }
    PickerRow* rowOf(PaginatedPicker* drawer, qint64 id) const {
        for (PickerRow* row : drawer->rows()) {
            if (row->entry().id == id) return row;
        }
        return nullptr;
    }
    // Chooses a value in a console drop-down as the operator would: open, tap.
    void choose(ConsoleDropdown* list, const QVariant& value) {
        const auto& entries = list->entries();
        int index = -1;
        for (int i = 0; i < entries.size(); ++i) {
            if (entries[i].value == value) index = i;
        }
        QVERIFY2(index >= 0, "no such entry");
        tap(list);
        settle();
        QVERIFY(list->menu());
        const QList<ConsoleButton*> rows = list->menu()->findChildren<ConsoleButton*>();
        QVERIFY(index < rows.size());
        tap(rows[index]);
        settle();
    }

    Json models = Json::array();
    Json styles = Json::array();
    Json groups = Json::array();
};

inline Json modelRecord(int id, const QString& name, int cost = 30,
                        const Json& tags = Json::array()) {
    return Json{{"modelId", id},
                {"modelName", name.toStdString()},
                {"drawCost", cost},
                {"category", 1},
                {"tagList", tags}};
}
