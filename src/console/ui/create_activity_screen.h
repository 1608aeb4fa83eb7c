#pragma once

#include <optional>

#include <QList>
#include <QPointer>

#include "api/admin_records.h"
#include "app/file_picker.h"
#include "app/screen_base.h"
#include "console/activity_form.h"

class ActivityFormTextField;
class ActivityModelsFrames;
class ConsoleButton;
class ConsoleDropdown;
class ConsoleIconButton;
class ConsoleSwitchRow;
class DialogRoute;
class ImageSlotTile;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class TimeRow;
class UsbKeyShortcutWrapper;

// The operator's form to create an event or to change one
// ("/create_activity"): one scrolling page of four sections with a side
// panel of section tabs that follows the scrolling, and the save button at
// its foot. In edit mode the event is loaded first; an effective event has
// its core settings locked (touching one shows the lock warning). An event
// that failed to load shows why with "重新加载"/"Reload" and cannot be
// saved over.
class CreateActivityScreen : public ScreenBase {
    Q_OBJECT
public:
    enum class View { loading, failed, form };
    static constexpr int kSectionCount = 4;
    static constexpr int kSectionLine = 300;
    static constexpr int kScrollMs = 300;
    static constexpr int kLockWarningMs = 1500;

    explicit CreateActivityScreen(std::optional<qint64> productId, QWidget* parent = nullptr);

    // The picker the image slots open; unset, the kiosk's own file dialog.
    void setFilePicker(FilePicker picker) { m_picker = std::move(picker); }

    const ActivityForm& form() const { return m_form; }
    const QList<ServiceProduct>& serviceProducts() const { return m_serviceProducts; }
    // What the model and frame pickers hand back: the lists replace the chosen ones.
    void setChosenModels(QList<AppModel> models);
    void setChosenFrames(QList<TemplateStyle> frames);

    QCoro::Task<> loadServiceProducts();
    QCoro::Task<> loadActivityDetail();
    void fillFromDetail(const ProductDetail& detail);
    QCoro::Task<> saveActivity();
    QCoro::Task<> uploadProductImage(ImageSlot slot);
    QCoro::Task<> pickStartTime();
    void generatePassword();
    void showLockWarning();
    void chooseProduct(qint64 serviceProductId);
    void scrollToSection(int index);
    // The model and frame pickers: each result replaces its list, a closed
    // picker changes nothing.
    QCoro::Task<> openModelDrawer();
    QCoro::Task<> openStyleDrawer();
    void removeModel(int index);
    void removeFrame(int index);
    ActivityModelsFrames* modelsFrames() const { return m_modelsFrames; }

    View view() const;
    bool isSaving() const { return m_saving; }
    bool isLoadingProducts() const { return m_loadingProducts; }
    int selectedSection() const { return m_selectedSection; }
    QString titleText() const;
    QString saveButtonText() const;
    QString startTimeText() const;
    QString endTimeText() const;
    QString endTimeNote() const;
    ServiceProduct chosenProduct() const;

    ActivityFormTextField* nameField() const { return m_name; }
    ActivityFormTextField* passwordField() const { return m_password; }
    ConsoleButton* generateButton() const { return m_generate; }
    ConsoleButton* saveButton() const { return m_save; }
    ConsoleButton* reloadButton() const { return m_reload; }
    ConsoleIconButton* backButton() const { return m_back; }
    ConsoleSwitchRow* miniProgramSwitch() const { return m_miniSwitch; }
    ConsoleSwitchRow* printSwitch() const { return m_printSwitch; }
    ConsoleDropdown* printPointsList() const { return m_printPoints; }
    ConsoleDropdown* productList() const { return m_productList; }
    ImageSlotTile* imageSlot(ImageSlot slot) const;
    QWidget* startTimeRow() const;
    QWidget* lockBanner() const { return m_lockBanner; }
    QWidget* miniProgramRows() const { return m_miniRows; }
    QList<ConsoleButton*> sectionTabs() const { return m_tabs; }
    QWidget* section(int index) const { return m_sections.value(index); }
    QScrollArea* formArea() const { return m_formArea; }
    QLabel* failureLabel() const { return m_failure; }

protected:
    void rebuild() override;
    void retranslate() override;

private:
    // Asks the operator to verify again for a request refused under
    // session; once verified, a refused product list goes again too.
    QCoro::Task<bool> verifyAgain(std::optional<QString> session);
    QCoro::Task<std::optional<QString>> pickImageFile();
    void onScroll();
    void scrollStep(class QScrollBar* bar, int from, int to, class QEasingCurve curve, qint64 start);
    void syncTexts();
    void releaseFocus();
    void focusDefault();
    QString localText(const char* zh, const char* en) const;
    void showSnack(const QString& text, int tone, int durationMs = 4000);
    QWidget* buildSection(int index, QWidget* parent, QVBoxLayout** rows);
    void buildForm();

    ActivityForm m_form;
    QList<ServiceProduct> m_serviceProducts;
    bool m_loading = false;
    bool m_loadingProducts = true;
    // The product list was refused for a login the backend forgot.
    bool m_productsNeedLogin = false;
    bool m_saving = false;
    std::optional<QString> m_loadFailure;
    int m_selectedSection = 0;
    FilePicker m_picker;
    bool m_formShownOnce = false;

    QStackedWidget* m_views;
    UsbKeyShortcutWrapper* m_loadingWrapper;
    UsbKeyShortcutWrapper* m_formWrapper;
    QStackedWidget* m_waitStates;
    QLabel* m_failure;
    ConsoleButton* m_reload;
    QWidget* m_formPage;
    ConsoleIconButton* m_back;
    QLabel* m_title;
    QList<ConsoleButton*> m_tabs;
    QScrollArea* m_formArea;
    QWidget* m_formContent;
    QWidget* m_lockBanner;
    QLabel* m_lockText;
    QList<QWidget*> m_sections;
    QList<QLabel*> m_sectionTitles;
    ActivityFormTextField* m_name;
    ActivityFormTextField* m_password;
    ConsoleButton* m_generate;
    ImageSlotTile* m_mainImage;
    TimeRow* m_startRow;
    TimeRow* m_endRow;
    ConsoleSwitchRow* m_miniSwitch;
    QWidget* m_miniRows;
    ConsoleSwitchRow* m_printSwitch;
    ConsoleDropdown* m_printPoints;
    ImageSlotTile* m_banner;
    ImageSlotTile* m_popup;
    ConsoleDropdown* m_productList;
    ActivityModelsFrames* m_modelsFrames;
    ConsoleButton* m_save;
    class ClockTimer* m_scrollTimer = nullptr;
};
