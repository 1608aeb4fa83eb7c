#pragma once

#include <functional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "imaging/beauty_settings.h"
#include "imaging/filter_groups.h"
#include "imaging/ui/filter_beauty_panel.h"

class HoldToCompareButton;
class QAbstractButton;
class QVariantAnimation;
class QWidget;
class ScreenBase;

// The filter and beauty side of a screen that shows the guest's photos
// before they go on: the folded tab along the left edge and the panel that
// folds out over it (a new one each time, so its tab and photo choice start
// afresh), the width between the two animated; the filters offered and the
// one an id chooses; the LUT folder import; the beauty passes, counted so
// that the host waits for the last of overlapping ones; the hold-to-compare
// state. The host keeps its layout, its texts and what a choice does: it
// gives the panel's inputs, applies the choices it is told of and places
// the side with layout() whenever widthChanged() says it moved.
class FilterBeautySide : public QObject {
    Q_OBJECT
public:
    static constexpr int kFoldMs = 300;
    // The folded tab's width, the side's width while the panel is closed.
    static constexpr int kTabWidth = 60;

    struct Options {
        int openWidth = FilterBeautyPanel::kPreferredWidth;
        QString panelName;
        // Once the panel has folded out its backdrop is rendered again and
        // the host rebuilt.
        bool refreshWhenOpened = false;
        // The note shown while the operator drops ".cube" files into the
        // LUT folder; it calls close when the operator is done.
        std::function<QWidget*(std::function<void()> close)> folderNote;
    };
    // What the panel shows, asked for when it opens and on every refresh().
    using InputsSource = std::function<FilterBeautyPanel::Inputs()>;

    // One beauty pass, counted from beginPass() until it goes out of scope.
    class Pass {
    public:
        Pass(Pass&& other) noexcept;
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        Pass& operator=(Pass&&) = delete;
        ~Pass();

    private:
        friend class FilterBeautySide;
        explicit Pass(FilterBeautySide* side);
        QPointer<FilterBeautySide> m_side;
    };

    // The tab and the compare chip are the host's (its look, its stacking);
    // the side shows, hides and reads them. compare may be null.
    FilterBeautySide(ScreenBase* screen, QWidget* content, QAbstractButton* tab,
                     HoldToCompareButton* compare, Options options, InputsSource inputs);
    ~FilterBeautySide() override;

    // The item of id among groups; an id that names none counts as the
    // no-filter item, so what is previewed is what is baked.
    static FilterItem itemOf(const QList<FilterGroup>& groups, const QString& id);
    // The same among the filters offered now.
    FilterItem filterItem(const QString& id) const;

    void openPanel();
    void closePanel();
    // The back key: with the panel open it only closes the panel. False
    // when the panel was closed and the host's back action is due.
    bool handleBack();
    bool isPanelOpen() const { return m_open; }
    FilterBeautyPanel* panel() const { return m_panel; }
    QAbstractButton* tab() const { return m_tab; }
    const Options& options() const { return m_options; }
    // The side's width now, between kTabWidth and openWidth.
    int width() const;
    // Places the tab and the panel at the left edge, height high.
    void layout(int height);
    // The host's build: an open panel gets its inputs anew. Without
    // shown neither the tab nor the panel shows (the host has no photo).
    void refresh(bool shown = true);

    // Rescans the built-in and external filters; the panel and the host
    // follow once the list is read.
    QCoro::Task<> reloadLuts();
    // The LUT folder: always-on-top off so the file manager can come to the
    // front, the folder opened, the note that only its button closes,
    // always-on-top on again, the filters rescanned.
    QCoro::Task<> importLuts();
    // The LUT folder import runs: the operator works in the file manager.
    bool isImporting() const { return m_importing; }

    [[nodiscard]] Pass beginPass();
    int passesInFlight() const { return m_passes; }

    // The compare chip is held: the host shows the photos as captured.
    bool isComparing() const { return m_comparing; }
    void setComparing(bool comparing);

signals:
    void filterSelected(const QString& id);
    void beautyChanged(const BeautySettings& beauty);
    // The filter list was read again (and the panel given it).
    void lutsReloaded();
    // The side's width moved: the host lays itself out again.
    void widthChanged();
    // The LUT folder import began or ended (hosts hold their idle time-out
    // meanwhile: nobody touches the booth while the files are dropped).
    void importingChanged(bool importing);

private:
    void endPass();
    void setImporting(bool importing);
    void foldTo(int width);
    FilterBeautyPanel* makePanel();

    ScreenBase* m_screen;
    QWidget* m_content;
    QAbstractButton* m_tab;
    QPointer<HoldToCompareButton> m_compare;
    Options m_options;
    InputsSource m_inputs;
    QPointer<FilterBeautyPanel> m_panel;
    QVariantAnimation* m_fold;
    double m_width;
    bool m_open = false;
    int m_passes = 0;
    bool m_importing = false;
    bool m_comparing = false;
};
