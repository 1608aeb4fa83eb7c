#pragma once

#include <optional>

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/app_router.h"
#include "app/screen_base.h"

class BusyRing;
class GeneratingCard;
class QLabel;
class RetakeButton;
class UsbKeyShortcutWrapper;
class WeddingProvider;

// "/generating": runs the AI generation of the current photo on its own page
// (the upload unless one is kept, then the render, the poll and the
// composite) and shows its steps; the composite opens "/print". A failure
// shows its text and a button that starts over. No screen opens this route;
// it is reached by its path. Back (and Backspace) clears the photos and goes
// home; a generation still running then lands nowhere.
class GeneratingScreen : public ScreenBase, public BackGuard {
    Q_OBJECT
public:
    static constexpr int kMaxCardWidth = 400;

    explicit GeneratingScreen(QWidget* parent = nullptr);
    ~GeneratingScreen() override;

    QCoro::Task<> startGeneration();
    // Retake Photo: clears the photos and goes home.
    void goHome();

    std::optional<QString> statusText() const { return m_statusText; }
    // The card's label for the session's state (the table of steps).
    QString labelText() const;
    bool showsError() const;
    QString errorText() const;

    QWidget* retakeButton() const;
    bool mayPop() override;

protected:
    void rebuild() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutScreen();

    QPointer<WeddingProvider> m_wedding;
    std::optional<QString> m_statusText;
    bool m_started = false;

    UsbKeyShortcutWrapper* m_wrapper = nullptr;
    QWidget* m_content = nullptr;
    GeneratingCard* m_card = nullptr;
    QLabel* m_error = nullptr;
    RetakeButton* m_retake = nullptr;
};
