#pragma once

#include <optional>

#include <QFileInfo>
#include <QList>
#include <qcoro/qcorotask.h>

#include "app/screen_base.h"

class ConsoleAlert;
class QAbstractButton;
class ConsoleIconButton;
class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QVBoxLayout;

// The booth's own daily log files ("/logs"): the files newest first at the
// left, the chosen one's text at the right, a refresh and a way to delete
// them all. Files are read in a worker; only the latest read is shown.
class LogsScreen : public ScreenBase {
    Q_OBJECT
public:
    explicit LogsScreen(QWidget* parent = nullptr);

    QCoro::Task<> loadLogFiles();
    QCoro::Task<> openLogFile(QFileInfo file);
    // Asks first; then deletes every listed file and lists again.
    QCoro::Task<> clearLogs();
    ConsoleAlert* buildClearLogsDialog();
    void refresh();

    const QList<QFileInfo>& files() const { return m_files; }
    std::optional<QFileInfo> selectedFile() const { return m_selected; }
    QString content() const { return m_content; }
    bool isLoading() const { return m_loading; }
    QList<QAbstractButton*> fileRows() const { return m_rows; }
    ConsoleIconButton* refreshButton() const { return m_refresh; }
    ConsoleIconButton* clearButton() const { return m_clear; }
    QLabel* emptyLabel() const { return m_empty; }
    QPlainTextEdit* contentView() const { return m_view; }

protected:
    void rebuild() override;
    void retranslate() override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString localText(const char* zh, const char* en) const;

    QList<QFileInfo> m_files;
    std::optional<QFileInfo> m_selected;
    QString m_content;
    bool m_loading = true;
    int m_read = 0;

    QLabel* m_title;
    ConsoleIconButton* m_back;
    ConsoleIconButton* m_refresh;
    ConsoleIconButton* m_clear;
    QWidget* m_filePanel;
    QVBoxLayout* m_fileColumn;
    QStackedWidget* m_body;
    QPlainTextEdit* m_view;
    QLabel* m_empty;
    QList<QAbstractButton*> m_rows;
    QList<QString> m_shownPaths;
};
