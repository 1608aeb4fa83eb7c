#pragma once

#include <array>

#include <QHash>
#include <QList>
#include <qcoro/qcorotask.h>

#include "app/file_picker.h"
#include "app/screen_base.h"
#include "console/frame_config.h"

class ActivityFormTextField;
class ConsoleButton;
class ConsoleSwitchRow;
class FrameLayoutPreview;
class QLabel;
class QVBoxLayout;

// The operator's frame template editor ("/config_frame"): the layout preview
// at the left, at the right the name, the PNG background, the crop mode, up
// to four photo areas, the QR placeholder and the printers, and the save.
// The background's path, size and address change together, only when its
// upload succeeded; no save runs while an upload does. A request the
// backend refuses for a login it forgot asks the operator to verify again,
// and is made again once verified.
class FrameConfigScreen : public ScreenBase {
    Q_OBJECT
public:
    static constexpr int kMessageMs = 3000;

    explicit FrameConfigScreen(QWidget* parent = nullptr);

    // The picker the background button opens; unset, the kiosk's own dialog.
    void setFilePicker(FilePicker picker) { m_picker = std::move(picker); }

    const FrameConfig& config() const { return m_config; }
    FrameConfig& config() { return m_config; }
    bool isUploading() const { return m_uploading; }
    bool isSaving() const { return m_saving; }

    void toggleArea(int index, bool enable);
    // A tap on a card away from its switch.
    void tapAreaCard(int index);
    void tapQrCard();
    void setQrShown(bool shown);
    void setClipType(int clipType);
    void togglePrinter(const QString& name);
    QCoro::Task<> uploadBackground();
    QCoro::Task<> saveFrameConfig();
    void showMessage(const QString& text, bool isError);

    FrameLayoutPreview* preview() const { return m_preview; }
    ActivityFormTextField* nameField() const { return m_name; }
    ConsoleButton* backgroundButton() const { return m_background; }
    ConsoleButton* saveButton() const { return m_save; }
    QLabel* resolutionLabel() const { return m_resolution; }
    QList<ConsoleButton*> clipButtons() const { return m_clipButtons; }
    QWidget* areaCard(int index) const { return m_areaCards[size_t(index)]; }
    ConsoleSwitchRow* areaSwitch(int index) const { return m_areaSwitches[size_t(index)]; }
    QWidget* qrCard() const { return m_qrCard; }
    ConsoleSwitchRow* qrSwitch() const { return m_qrSwitch; }
    // Width, height, x, y of an area; side, x, y of the QR placeholder.
    ActivityFormTextField* areaField(int index, int field) const {
        return m_areaFields[size_t(index)][size_t(field)];
    }
    ActivityFormTextField* qrField(int field) const { return m_qrFields[size_t(field)]; }
    QList<ConsoleButton*> printerChips() const { return m_printerChips; }
    // The backend's printer groups have answered (or failed to).
    bool hasLoadedPrinterOptions() const { return m_printersLoaded; }

protected:
    void rebuild() override;
    void retranslate() override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<std::optional<QString>> pickPng();
    // The printers of the backend's printer groups join the chips.
    QCoro::Task<> loadPrinterOptions();
    // The backend forgot the console's login (a request refused under
    // session): the operator is asked for the password over this screen.
    // True once verified; the printer list it refused for that is asked for
    // again then.
    QCoro::Task<bool> verifyAgain(std::optional<QString> session);
    void addPrinterChip(const QString& name);
    // A tap on the field (its padding or its text) selects element.
    void selectOnTap(ActivityFormTextField* field, int element);
    QString localText(const char* zh, const char* en) const;
    QWidget* section(QVBoxLayout* column, QLabel** title);

    FrameConfig m_config;
    bool m_uploading = false;
    bool m_saving = false;
    FilePicker m_picker;

    FrameLayoutPreview* m_preview;
    QLabel* m_title;
    ActivityFormTextField* m_name;
    ConsoleButton* m_background;
    QLabel* m_resolution;
    QLabel* m_clipTitle;
    QList<ConsoleButton*> m_clipButtons;
    QList<QLabel*> m_sectionTitles;
    std::array<QWidget*, 4> m_areaCards{};
    std::array<ConsoleSwitchRow*, 4> m_areaSwitches{};
    std::array<QLabel*, 4> m_areaTags{};
    std::array<QWidget*, 4> m_areaFieldRows{};
    std::array<std::array<ActivityFormTextField*, 4>, 4> m_areaFields{};
    // The field widgets and their line edits by the element they belong to.
    QHash<QObject*, int> m_fieldElements;
    QWidget* m_qrCard;
    ConsoleSwitchRow* m_qrSwitch;
    QLabel* m_qrTag;
    QWidget* m_qrFieldRow;
    std::array<ActivityFormTextField*, 3> m_qrFields{};
    QList<ConsoleButton*> m_printerChips;
    QWidget* m_printerChipBox;
    bool m_printersLoaded = false;
    bool m_printersNeedLogin = false;
    ConsoleButton* m_save;
};
