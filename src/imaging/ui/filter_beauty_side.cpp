/*
 * Runs a fold-out side: opening makes a panel, hides the tab and animates the width, and closing
 * does the reverse. Each animation step goes from m_fold into m_width and out through
 * widthChanged(), after which the host is expected to call layout(). Inputs come down from the
 * host's source, while the panel's choices go up as forwarded signals. The two LUT coroutines take
 * a screen guard before they wait and test it before using members again, because the side is a
 * child of the screen and goes with it.
 */
#include "imaging/ui/filter_beauty_side.h"

#include <cmath>
#include <memory>
#include <utility>

#include <QAbstractButton>
#include <QApplication>
#include <QVariantAnimation>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include "app/file_picker.h"
#include "app/hold_to_compare_button.h"
#include "app/overlay_host.h"
#include "app/screen_base.h"
#include "imaging/lut_service.h"
#include "imaging/ui/filter_panel_controls.h"
#include "platform/window_control.h"

namespace {

// A refusal of the window manager is ignored: the folder opens all the same.
QCoro::Task<> setKioskOnTop(bool on) {
    // With no window control to ask, the task finishes without doing anything, so callers need no
    // check of their own.
    if (WindowControl* window = kioskWindowControl()) {
        try {
            QCoro::Task<> switching = window->setAlwaysOnTop(on);
            co_await switching;
        } catch (...) {
        }
    }
}

}  // namespace

FilterBeautySide::Pass::Pass(FilterBeautySide* side) : m_side(side) {}

// Taking the side out of the source leaves it null, so the moved-from pass does not count down as
// well.
FilterBeautySide::Pass::Pass(Pass&& other) noexcept
    : m_side(std::exchange(other.m_side, nullptr)) {}

FilterBeautySide::Pass::~Pass() {
    // The pointer is also null once the side has been destroyed, so a pass may outlive its side.
    if (m_side) m_side->endPass();
}

FilterBeautySide::FilterBeautySide(ScreenBase* screen, QWidget* content, QAbstractButton* tab,
                                   HoldToCompareButton* compare, Options options,
                                   InputsSource inputs)
    : QObject(screen),
      m_screen(screen),
      m_content(content),
      m_tab(tab),
      m_compare(compare),
      m_options(std::move(options)),
      m_inputs(std::move(inputs)),
      m_fold(new QVariantAnimation),
      m_width(kTabWidth) {
    m_fold->setDuration(kFoldMs);
    m_fold->setEasingCurve(QEasingCurve::InOutCubic);
    screen->ownAnimation(m_fold);
    connect(m_fold, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_width = value.toDouble();
        emit widthChanged();
    });
    // The screen as the context: the chip reports a release when it goes
    // with the screen, and by then nothing is to be told.
    connect(m_tab, &QAbstractButton::clicked, screen, [this] { openPanel(); });
    if (m_compare) {
        connect(m_compare, &HoldToCompareButton::changed, screen,
                [this](bool pressed) { setComparing(pressed); });
    }
}

FilterBeautySide::~FilterBeautySide() = default;

// The first match in group order wins. An unknown id gets the groups' own no-filter item, which
// carries its details; only when the groups hold none, as with an empty list, is a bare item made
// here.
FilterItem FilterBeautySide::itemOf(const QList<FilterGroup>& groups, const QString& id) {
    for (const FilterGroup& group : groups) {
        for (const FilterItem& item : group.items) {
            if (item.id == id) return item;
        }
    }
    for (const FilterGroup& group : groups) {
        for (const FilterItem& item : group.items) {
            if (item.id == FilterItem::kOriginalId) return item;
        }
    }
    return FilterItem{FilterItem::kOriginalId, QString(), nullptr};
}

FilterItem FilterBeautySide::filterItem(const QString& id) const {
    return itemOf(buildFilterGroups(m_screen), id);
}

int FilterBeautySide::width() const { return int(std::lround(m_width)); }

// The panel keeps its full width and has its right edge at width(), so it slides in from the left
// instead of being squeezed. With an openWidth of 280 it stands at x = -220 while the width is 60,
// and at 0 once unfolded.
void FilterBeautySide::layout(int height) {
    m_tab->setGeometry(0, 0, kTabWidth, height);
    if (m_panel) {
        m_panel->setGeometry(width() - m_options.openWidth, 0, m_options.openWidth, height);
    }
}

FilterBeautyPanel* FilterBeautySide::makePanel() {
    auto* panel = new FilterBeautyPanel(m_inputs(), m_content);
    panel->setObjectName(m_options.panelName);
    connect(panel, &FilterBeautyPanel::filterSelected, this, &FilterBeautySide::filterSelected);
    connect(panel, &FilterBeautyPanel::beautyChanged, this, &FilterBeautySide::beautyChanged);
    connect(panel, &FilterBeautyPanel::closeRequested, this, [this] { closePanel(); });
    connect(panel, &FilterBeautyPanel::openLutFolderRequested, this, [this] { importLuts(); });
    return panel;
}

// Starts from the current width and not from an end position, so a fold reversed midway does not
// jump: closed at 170, it runs from 170 down to 60.
void FilterBeautySide::foldTo(int width) {
    m_fold->stop();
    m_fold->setStartValue(m_width);
    m_fold->setEndValue(double(width));
    m_fold->start();
    // Sent before the first animation step, because a panel just made has no geometry until the
    // host answers with layout().
    emit widthChanged();
    m_screen->requestRebuild();
}

void FilterBeautySide::openPanel() {
    if (!m_screen->isMounted() || m_open) return;
    m_open = true;
    m_panel = makePanel();
    m_panel->show();
    // Opened from the keypad: the focus goes into the panel, not on to
    // whatever follows the tab.
    if (m_tab->hasFocus()) m_panel->filtersTabButton()->setFocus(Qt::OtherFocusReason);
    // Hidden only after the focus was tested and moved, since a widget loses the focus when it is
    // hidden.
    m_tab->hide();
    foldTo(m_options.openWidth);
    if (!m_options.refreshWhenOpened) return;
    // Waits as long as the fold takes. The panel can be closed again in that time, hence the test
    // inside.
    m_screen->startTimer(kFoldMs, false, [this] {
        if (m_open && m_panel) {
            m_panel->refreshBackdrop();
            m_screen->requestRebuild();
        }
    });
}

void FilterBeautySide::closePanel() {
    if (!m_open) return;
    m_open = false;
    m_tab->show();
    // The close may come from inside the panel's own event handling.
    if (m_panel) {
        // Read before hide(), which would move the focus elsewhere. The tab is already visible by
        // now, so it can take the focus back.
        const bool hadFocus = m_panel->isAncestorOf(QApplication::focusWidget());
        m_panel->hide();
        m_panel->deleteLater();
        // deleteLater() leaves the object alive for a while; clearing the pointer now keeps
        // layout(), refresh() and a new opening away from it.
        m_panel = nullptr;
        if (hadFocus) m_tab->setFocus(Qt::OtherFocusReason);
    }
    foldTo(kTabWidth);
}

bool FilterBeautySide::handleBack() {
    if (!m_open) return false;
    closePanel();
    return true;
}

void FilterBeautySide::refresh(bool shown) {
    // An open panel keeps the tab hidden whatever shown says.
    m_tab->setVisible(shown && !m_open);
    if (!m_panel) return;
    m_panel->setInputs(m_inputs());
    m_panel->setVisible(shown);
}

QCoro::Task<> FilterBeautySide::reloadLuts() {
    const ScreenGuard alive = m_screen->guard();
    QFuture<void> loading = LutService::instance().loadLuts();
    co_await loading;
    if (!alive) co_return;
    if (m_panel) {
        // Only the groups are replaced; the panel's other inputs stay as they were last given.
        FilterBeautyPanel::Inputs inputs = m_panel->inputs();
        inputs.groups = buildFilterGroups(m_screen);
        m_panel->setInputs(std::move(inputs));
    }
    emit lutsReloaded();
    m_screen->requestRebuild();
}

QCoro::Task<> FilterBeautySide::importLuts() {
    if (m_importing) co_return;
    const ScreenGuard alive = m_screen->guard();
    setImporting(true);
    // Ends the import on every way out of this coroutine.
    struct Ending {
        // A weak pointer, because the coroutine can end after the side is gone.
        QPointer<FilterBeautySide> side;
        ~Ending() {
            if (side) side->setImporting(false);
        }
    } ending{this};
    // Off, so the file manager can come to the front.
    QCoro::Task<> off = setKioskOnTop(false);
    co_await off;
    // Uses no member, so it can come before the guard is tested.
    LutService::instance().openLutFolder();
    if (!alive) co_return;
    OverlayHost* host = rootNavigatorKey().currentContext();
    if (host && m_options.folderNote) {
        // The note needs a way to close its route, but the route exists only after showDialog()
        // was given the note. Both share this holder, which is filled afterwards.
        auto route = std::make_shared<QPointer<DialogRoute>>();
        DialogOptions options;
        options.barrierDismissible = false;
        options.barrierLabel = QStringLiteral("LutFolder");
        options.onBack = [] { return false; };
        QWidget* note = m_options.folderNote([route] {
            if (*route) (*route)->close();
        });
        *route = host->showDialog(note, options);
        // The note may already have been closed; waiting then for a closed signal would never end.
        if (*route && (*route)->isOpen()) {
            QPointer<DialogRoute> open = *route;
            co_await qCoro(open.data(), &DialogRoute::closed);
        }
    }
    if (!alive) co_return;
    QCoro::Task<> on = setKioskOnTop(true);
    co_await on;
    if (!alive) co_return;
    QCoro::Task<> reading = reloadLuts();
    co_await reading;
}

void FilterBeautySide::setImporting(bool importing) {
    if (m_importing == importing) return;
    m_importing = importing;
    emit importingChanged(importing);
}

// Both ends of a pass rebuild the host so that it can read the new count. Two overlapping passes
// give 1, 2, 1, 0, and only the 0 means that none is running.
FilterBeautySide::Pass FilterBeautySide::beginPass() {
    ++m_passes;
    m_screen->requestRebuild();
    return Pass(this);
}

void FilterBeautySide::endPass() {
    --m_passes;
    m_screen->requestRebuild();
}

void FilterBeautySide::setComparing(bool comparing) {
    if (m_compare) m_compare->setPressed(comparing);
    m_screen->setState(m_comparing, comparing);
}
