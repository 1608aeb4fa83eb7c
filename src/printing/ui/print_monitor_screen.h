#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/app_router.h"
#include "app/json.h"
#include "app/keyboard_navigation.h"
#include "app/screen_base.h"

class AppLocalizations;
class ClockTimer;
class HardwareProvider;
class PrintSpinner;
class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QVariantAnimation;

// A focusable card whose content follows its focus: a tap, or Enter,
// numpad Enter, Space or Select while it has the focus, runs onActivate.
// A look that was on screen fades into the new one over kLookChangeMs.
class FocusableCard : public QWidget, public Activatable {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(bool focused)>;
    static constexpr int kLookChangeMs = 200;

    FocusableCard(Builder builder, std::function<void()> onActivate, bool autofocus = false,
                  QWidget* parent = nullptr);
    void activate() override;
    // The content is made by builder from now on, and made again at once.
    void setBuilder(Builder builder);
    bool isFocusedLook() const { return m_focused; }
    // Fades from previous (a picture of the card's former look, e.g. of
    // the card this one replaces) into the current content.
    void fadeFrom(const QPixmap& previous);
    // Null until the first fade.
    QVariantAnimation* lookAnimation() const { return m_lookAnimation; }
    // The previous look is still painted over the content.
    bool isChangingLook() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class LookFade;

    void build();
    void scheduleBuild();

    Builder m_builder;
    bool m_buildQueued = false;
    std::function<void()> m_onActivate;
    bool m_autofocus;
    bool m_focused = false;
    QPointer<QWidget> m_content;
    // The content has been painted: only a look the guest saw fades out.
    bool m_contentShown = false;
    LookFade* m_fade = nullptr;
    QVariantAnimation* m_lookAnimation = nullptr;
};

// An image at a network address, through the network image cache, fitted
// inside a box: a placeholder while it loads, an icon when it fails or
// when there is no address.
class MonitorImageView : public ScreenBase {
    Q_OBJECT
public:
    enum class Phase { none, loading, shown, failed };

    // Big: the current-task preview (a spinner, a broken-image icon, "no
    // preview" in a 480 box); otherwise a list thumbnail.
    MonitorImageView(const QString& url, QSize box, bool big, QWidget* parent = nullptr);
    Phase phase() const { return m_phase; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<> load(QString url);

    QSize m_box;
    bool m_big;
    QImage m_image;
    Phase m_phase = Phase::none;
    PrintSpinner* m_spinner = nullptr;
};

// How the list card and the current-task panel read a task's status.
struct PrintTaskStatus {
    QString code;
    QString label;
    bool failed = false;
    bool pending = false;
    // The code is "PRINTING" or the label (after the pending and printing
    // steps) reads printing.
    bool printing = false;
    // The task came out: the code is "SUCCESS" (or another word for done),
    // or the label reads done and the code names no other state. Neither
    // pending, printing nor failed then, and never cancelled.
    bool finished = false;
};

// "/print_monitor": the cloud print queue (pending, printing and failed
// tasks) refreshed every 5 s, the current task large with its preview and
// a cancel, the printer's state and the network print listener switch.
class PrintMonitorScreen : public ScreenBase, public BackGuard {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 5000;
    static constexpr int kSnackMs = 4000;

    explicit PrintMonitorScreen(QWidget* parent = nullptr);
    ~PrintMonitorScreen() override;

    // Asks for the queue; only the answer of the latest request started is
    // applied, so a slow older answer never brings back a cancelled task.
    QCoro::Task<> fetchQueue();
    // Asks the operator, then reports the task cancelled.
    void cancelTask(qint64 printId);
    void goBack();
    void selectTask(const Json& task);
    bool mayPop() override;

    const QList<Json>& queue() const { return m_queue; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<Json>& selectedTask() const { return m_selectedTask; }
    // The selected task, else the first printing one, else none.
    std::optional<Json> currentTask() const;

    static PrintTaskStatus statusOf(const Json& task, const AppLocalizations* l10n,
                                    bool absentIsPending = true);
    // "SUCCESS", "COMPLETED", "FINISHED" or "DONE", in any case.
    static bool isFinishedWord(const QString& word);
    // "gmtCreated", else "createTime", cut to 19 characters, "T" as a blank.
    static QString creationTime(const Json& task, const AppLocalizations* l10n);
    // The items of a queue answer that are maps with a "printId".
    static QList<Json> tasksOf(const Json& answer);

    // For tests and the screenshots.
    QString panelHeadline() const;
    QString panelText() const;
    // The printer card's line under the connection state; empty when hidden.
    QString printerWaitingText() const;
    QWidget* listenerCard() const { return m_listenerCard; }
    QWidget* backButton() const { return m_back; }
    QList<FocusableCard*> taskCards() const;
    QWidget* panelCancelButton() const;

signals:
    // An answer of the queue was taken in; the screen shows it from the
    // next turn of the event loop on, the list once a glide has stopped.
    void queueTaken();

protected:
    void rebuild() override;

private:
    // One task's line in the queue, kept across refreshes: its card and,
    // while the task waits, its cancel.
    struct TaskRow {
        // The task's id, and a count for a second task with the same id.
        QString key;
        QWidget* holder = nullptr;
        FocusableCard* card = nullptr;
        QAbstractButton* cancel = nullptr;
        // What the card was last made from.
        Json task;
        bool selected = false;
        QString language;
    };
    // What the current-task panel was last made from.
    struct PanelLook {
        bool loading = true;
        std::optional<Json> task;
        QString language;
        QSize screen;
        bool operator==(const PanelLook&) const = default;
    };

    QCoro::Task<> sendCancel(qint64 printId, QString reason);
    void rebuildPrinterCard();
    void rebuildList();
    void updateRows();
    void updateRow(TaskRow& row, const Json& task, bool selected);
    void rebuildPanel();
    void showSnack(const QString& text, bool success);
    void cancelFromText(const QString& printIdText);
    // The last answer lists the task as finished.
    bool isListedFinished(qint64 printId) const;

    QPointer<HardwareProvider> m_hardware;
    ClockTimer* m_refreshTimer = nullptr;
    QList<Json> m_queue;
    bool m_isLoading = true;
    std::optional<Json> m_selectedTask;
    quint64 m_latestRequest = 0;

    QWidget* m_back = nullptr;
    QWidget* m_printerGroup = nullptr;
    QLabel* m_printerIcon = nullptr;
    QLabel* m_printerBrand = nullptr;
    QLabel* m_printerState = nullptr;
    QLabel* m_printerWaiting = nullptr;
    FocusableCard* m_listenerCard = nullptr;
    QLabel* m_listHeading = nullptr;
    QWidget* m_listGroup = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    // The spinner or the empty queue's note, in place of the list.
    QPointer<QWidget> m_listNote;
    // The list stays from its first task on, so a refresh neither moves
    // it nor takes it from under a finger.
    QScrollArea* m_listScroll = nullptr;
    QVBoxLayout* m_listColumn = nullptr;
    QList<TaskRow> m_rows;
    // Waits for the list's glide to end.
    QMetaObject::Connection m_afterGlide;
    QWidget* m_panelGroup = nullptr;
    QVBoxLayout* m_panelLayout = nullptr;
    QPointer<QWidget> m_panelContent;
    std::optional<PanelLook> m_panelLook;
};
