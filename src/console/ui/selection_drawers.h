#pragma once

#include <map>
#include <optional>

#include <QList>
#include <qcoro/qcorotask.h>

#include "api/admin_records.h"
#include "console/ui/paginated_picker.h"

class ConsoleDropdown;

Q_DECLARE_METATYPE(AppModel)
Q_DECLARE_METATYPE(TemplateStyle)

// The drawer in which the operator picks an event's AI models: 20 a page,
// searched by name and filtered by one category. Only models of one category
// can be picked together: choosing another category with models picked
// clears them (with a snack bar). Picked models carry the category they
// were listed under.
class PaginatedModelSelectionDrawer : public PaginatedPicker {
    Q_OBJECT
public:
    static constexpr int kSnackMs = 4000;

    PaginatedModelSelectionDrawer(QString title, QList<AppModel> initialModels,
                                  std::map<int, QString> categories,
                                  std::optional<int> initialCategory, QWidget* parent = nullptr);

    std::optional<int> selectedCategory() const { return m_category; }
    void chooseCategory(int category);
    QList<AppModel> selectedModels() const;
    ConsoleDropdown* categoryList() const { return m_categoryList; }

    // Opens the drawer with showSideDrawerDialog from the right edge:
    // the confirmed models, or nothing when it was closed otherwise.
    static QCoro::Task<std::optional<QList<AppModel>>> open(QString title,
                                                            QList<AppModel> initialModels,
                                                            std::map<int, QString> categories,
                                                            std::optional<int> initialCategory);

protected:
    void retranslate() override;

private:
    QCoro::Task<PickerPage> fetchModels(int page, QString search);
    QWidget* buildRow(const AppModel& model) const;

    std::map<int, QString> m_categories;
    std::optional<int> m_category;
    ConsoleDropdown* m_categoryList;
};

// The drawer in which the operator picks an event's frames (styles): 20 a
// page, searched by name and filtered by clip type, grid type and printer;
// the event's service product goes with every request. Filters never clear
// the selection. Printer groups refused for a login the backend forgot are
// asked for again once the operator is verified.
class PaginatedStyleSelectionDrawer : public PaginatedPicker {
    Q_OBJECT
public:
    PaginatedStyleSelectionDrawer(QString title, QList<TemplateStyle> initialStyles,
                                  qint64 serviceProductId, QWidget* parent = nullptr);

    QList<TemplateStyle> selectedStyles() const;
    void setClipTypeFilter(std::optional<QString> clipType);
    void setGridTypeFilter(std::optional<int> gridType);
    void setPrinterFilter(std::optional<QString> printer);
    const QList<PrinterGroup>& printerGroups() const { return m_printerGroups; }
    ConsoleDropdown* clipTypeList() const { return m_clipList; }
    ConsoleDropdown* gridTypeList() const { return m_gridList; }
    ConsoleDropdown* printerList() const { return m_printerList; }

    static QCoro::Task<std::optional<QList<TemplateStyle>>> open(QString title,
                                                                 QList<TemplateStyle> initialStyles,
                                                                 qint64 serviceProductId);

protected:
    void retranslate() override;

private:
    QCoro::Task<PickerPage> fetchStyles(int page, QString search);
    QCoro::Task<> loadPrinterGroups();
    QWidget* buildRow(const TemplateStyle& style) const;
    void syncFilters();

    qint64 m_serviceProductId;
    std::optional<QString> m_clipType;
    std::optional<int> m_gridType;
    std::optional<QString> m_printer;
    QList<PrinterGroup> m_printerGroups;
    // The printer groups were refused for a login the backend forgot.
    bool m_groupsNeedLogin = false;
    ConsoleDropdown* m_clipList;
    ConsoleDropdown* m_gridList;
    ConsoleDropdown* m_printerList;
};
