#pragma once

#include <optional>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include "app/screen_base.h"
#include "imaging/beauty_settings.h"
#include "imaging/filter_groups.h"

class BeautySliderRow;
class BeautySwitchRow;
class FilterEntry;
class LazyListView;
class PanelIconButton;
class PanelPhotoTile;
class PanelSpinner;
class PanelTabButton;
class PanelTextButton;
class QLabel;
class QStackedWidget;

// The side panel in which a guest picks a colour filter and beautification
// for the photo or photos about to be processed. It owns no service and
// changes nothing by itself: it shows what its host passes in setInputs()
// and reports each choice by a signal; the host applies it and passes the
// new values back. Until then the panel shows the old choice.
//
// Two tabs: filters (a thumbnail per filter, each the photo with that
// filter baked in, and a photo strip when there are several photos) and
// beauty (the switch and four intensity sliders). Every control can be
// reached and used from a keyboard or remote. The panel's texts are Chinese
// in both locales; only the no-filter entry (from buildFilterGroups)
// follows the locale.
//
// The tab and the photo choice are the panel's own and last as long as it
// does: a host makes a new panel each time it opens one, and closes it with
// deleteLater() (the signals come from inside the panel's own event handling).
class FilterBeautyPanel : public ScreenBase {
    Q_OBJECT
public:
    static constexpr int kPreferredWidth = 280;
    static constexpr int kRailWidth = 60;
    static constexpr double kBackdropSigma = 20.0;

    enum Tab { filtersTab = 0, beautyTab = 1 };

    struct Inputs {
        // Encoded photos the thumbnails preview; may be empty.
        QList<QByteArray> photos;
        // The filter the host applies now; its thumbnail is marked.
        std::optional<QString> selectedFilterId;
        QList<FilterGroup> groups;
        BeautySettings beauty{false, 5.0, 1.0, 0.0, 0.0};
        // Thumbnails also bake the built-in curve table.
        bool applyCurves = false;
    };

    // One beauty slider: its label, range and the intensity it reports.
    struct SliderRange {
        const char* label;
        double min;
        double max;
        double BeautySettings::*field;
    };
    static const QList<SliderRange>& sliderRanges();

    explicit FilterBeautyPanel(Inputs inputs, QWidget* parent = nullptr);

    // The host's next build.
    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return m_inputs; }

    int groupIndex() const { return m_groupIndex; }
    int photoIndex() const { return m_photoIndex; }
    bool isReady() const { return m_ready; }
    int tab() const { return m_tab; }
    // The items listed now (those of the group at groupIndex).
    QList<FilterItem> listedItems() const;

    // Renders the scene behind the panel again (hosts call it when what
    // lies under the panel changed without a new build).
    void refreshBackdrop();

    // The controls, for hosts' focus wiring and for tests.
    PanelIconButton* closeButton() const { return m_close; }
    PanelTextButton* folderButton() const { return m_folder; }
    PanelTabButton* filtersTabButton() const { return m_filtersTab; }
    PanelTabButton* beautyTabButton() const { return m_beautyTab; }
    BeautySwitchRow* switchRow() const { return m_switch; }
    QList<BeautySliderRow*> sliderRows() const { return m_sliders; }
    LazyListView* filterList() const { return m_list; }
    LazyListView* photoStrip() const { return m_strip; }
    // A built entry of the filter list or tile of the strip; null when that
    // index is not built.
    FilterEntry* entry(int index) const;
    PanelPhotoTile* photoTile(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void filterSelected(const QString& id);
    // Right after filterSelected, for the same tap.
    void filterItem(const FilterItem& item);
    // The complete new beauty values.
    void beautyChanged(const BeautySettings& beauty);
    void closeRequested();
    void openLutFolderRequested();

protected:
    void rebuild() override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void buildHeader();
    void buildBody();
    QWidget* buildFiltersPage();
    QWidget* buildBeautyPage();
    void selectGroupOfSelectedFilter();
    void chooseEntry(FilterEntry* entry);
    void reportSlider(int row, double value);
    void updateEntry(int index, QWidget* item);

    Inputs m_inputs;
    int m_groupIndex = 0;
    int m_photoIndex = 0;
    bool m_ready = false;
    bool m_readyQueued = false;
    int m_tab = filtersTab;
    QImage m_backdrop;

    PanelIconButton* m_close = nullptr;
    PanelTextButton* m_folder = nullptr;
    PanelTabButton* m_filtersTab = nullptr;
    PanelTabButton* m_beautyTab = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_spinnerPage = nullptr;
    QWidget* m_filtersPage = nullptr;
    QWidget* m_beautyPage = nullptr;
    LazyListView* m_strip = nullptr;
    LazyListView* m_list = nullptr;
    BeautySwitchRow* m_switch = nullptr;
    QWidget* m_divider = nullptr;
    QList<BeautySliderRow*> m_sliders;
};
