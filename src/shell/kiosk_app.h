#pragma once

#include <QPointer>

#include "app/app_context.h"
#include "app/app_localizations.h"
#include "app/screen_base.h"

class AppRouter;
class AppShortcuts;
class KioskAppState;
class OverlayHost;
class QStackedWidget;
class QWindowControl;
class WindowControl;

// The booth's main window and root view: the screens of the router, the
// overlay for dialogs and snack bars above them, the application key
// bindings, the language and the state holders for everything inside.
class KioskApp : public ScreenBase, public LocalizationScope, public AppContextScope {
    Q_OBJECT
public:
    explicit KioskApp(QWidget* parent = nullptr);
    ~KioskApp() override;

    // Builds the shell around context (taken over): the device watch, the
    // theme, the router at "/login" and the key bindings.
    void start(AppContext* context);
    bool isStarted() const { return m_state != nullptr; }

    WindowControl* windowControl() const;
    AppRouter* router() const { return m_router; }
    OverlayHost* overlay() const { return m_overlay; }
    KioskAppState* state() const { return m_state; }
    // Where keyboard focus stays: the top dialog, else the current screen.
    QWidget* currentFocusScope() const;

    const AppLocalizations* localizations() const override;
    AppContext* appContext() const override { return m_context; }

protected:
    bool focusNextPrevChild(bool next) override;

private:
    void onLocaleChanged();

    QWindowControl* m_windowControl;
    QStackedWidget* m_stack = nullptr;
    AppRouter* m_router = nullptr;
    OverlayHost* m_overlay = nullptr;
    KioskAppState* m_state = nullptr;
    AppContext* m_context = nullptr;
};
