#pragma once

#include <optional>

#include <QList>
#include <QMap>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "api/admin_records.h"
#include "app/file_picker.h"
#include "app/screen_base.h"

class AiFrameTaskCard;
class QAbstractButton;
class ConsoleButton;
class ConsoleDropdown;
class ConsoleIconButton;
class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QStackedWidget;

// The operator's AI frame workspace ("/ai_frame_generator"): a reference
// picture, the prompt, the ratio and grid style, and the generate button at
// the left; the tasks of one page as cards at the right. Cards are kept by
// task id, so a task put in front keeps every card's poll. Page loads and
// reference uploads are numbered: only the latest answer lands. The
// reference picture and its stored name change together, only when the
// upload succeeded; upload and generate wait for each other.
class AiFrameGeneratorScreen : public ScreenBase {
    Q_OBJECT
public:
    explicit AiFrameGeneratorScreen(QWidget* parent = nullptr);

    void setFilePicker(FilePicker picker) { m_picker = std::move(picker); }

    QCoro::Task<> loadWorkspace();
    QCoro::Task<> loadConfigs();
    QCoro::Task<> loadTaskPage(std::optional<int> page = std::nullopt);
    QCoro::Task<> uploadReferenceImage();
    QCoro::Task<> submitTask();
    void removeReference();

    const QList<TenantImageDrawTask>& tasks() const { return m_tasks; }
    int page() const { return m_page; }
    bool hasNextPage() const { return m_hasNextPage; }
    bool isLoadingTasks() const { return m_loadingTasks; }
    bool isLoadingConfigs() const { return m_loadingConfigs; }
    bool isSubmitting() const { return m_submitting; }
    bool isUploading() const { return m_uploading; }
    std::optional<QString> referenceImagePath() const { return m_referencePath; }
    std::optional<QString> referenceImageUrl() const { return m_referenceUrl; }
    std::optional<QString> selectedAspectRatio() const { return m_ratio; }
    std::optional<QString> selectedStyle() const { return m_style; }
    void selectAspectRatio(const QString& value);
    void selectStyle(const QString& style);

    QPlainTextEdit* promptField() const { return m_prompt; }
    ConsoleButton* generateButton() const { return m_generate; }
    QAbstractButton* uploadBox() const { return m_uploadBox; }
    ConsoleButton* previousButton() const { return m_previous; }
    ConsoleButton* nextButton() const { return m_next; }
    ConsoleDropdown* ratioList() const { return m_ratioList; }
    ConsoleDropdown* styleList() const { return m_styleList; }
    QList<AiFrameTaskCard*> cards() const;
    QString headerText() const;

protected:
    void rebuild() override;
    void retranslate() override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Asks the operator to verify again for a request refused under
    // session; once verified, the options and the page refused for that
    // are asked for again.
    QCoro::Task<bool> verifyAgain(std::optional<QString> session);
    QCoro::Task<std::optional<QString>> pickImage();
    QString localText(const char* zh, const char* en) const;
    void notify(const QString& text, int tone, int ms = 4000);
    void layoutCards();

    QList<AspectRatioOption> m_ratios;
    QStringList m_styles;
    std::optional<QString> m_ratio;
    std::optional<QString> m_style;
    std::optional<QString> m_referencePath;
    std::optional<QString> m_referenceUrl;
    QList<TenantImageDrawTask> m_tasks;
    int m_page = 1;
    bool m_hasNextPage = true;
    bool m_loadingConfigs = true;
    bool m_loadingTasks = true;
    bool m_submitting = false;
    bool m_uploading = false;
    // Refused for a login the backend forgot (the list says so).
    bool m_configsNeedLogin = false;
    bool m_tasksNeedLogin = false;
    int m_pageRequest = 0;
    int m_uploadRequest = 0;
    // Set by a reload: the cards are made anew after it.
    bool m_freshCards = true;
    FilePicker m_picker;

    QLabel* m_title;
    QStackedWidget* m_left;
    QList<QLabel*> m_headings;
    QAbstractButton* m_uploadBox;
    ConsoleIconButton* m_removeReference;
    QPlainTextEdit* m_prompt;
    ConsoleDropdown* m_ratioList;
    ConsoleDropdown* m_styleList;
    ConsoleButton* m_generate;
    QLabel* m_header;
    ConsoleIconButton* m_refresh;
    QStackedWidget* m_list;
    QLabel* m_empty;
    QWidget* m_grid;
    QGridLayout* m_gridLayout;
    QObject* m_heights;
    ConsoleButton* m_previous;
    QLabel* m_pageLabel;
    ConsoleButton* m_next;
    // By task id (by position, as "#n", without one).
    QMap<QString, QPointer<AiFrameTaskCard>> m_cards;
    QList<QString> m_cardOrder;
};
