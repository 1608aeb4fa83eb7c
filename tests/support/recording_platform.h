#pragma once

#include <deque>
#include <optional>

#include <QStringList>
#include <QUrl>

#include "app/file_picker.h"
#include "platform/clipboard.h"
#include "platform/file_revealer.h"
#include "platform/on_screen_keyboard.h"
#include "platform/url_launcher.h"

// Recording stand-ins for the platform pieces of the operator console. Each
// installs itself as the process's instance for its lifetime and keeps the
// calls made on it.

// Scripts the keyboard's bottom inset; show and hide are only recorded.
class RecordingOnScreenKeyboard : public OnScreenKeyboard {
    Q_OBJECT
public:
    RecordingOnScreenKeyboard();
    ~RecordingOnScreenKeyboard() override;

    void show() override;
    void hide() override;
    double bottomInset() const override { return m_inset; }
    // As if the keyboard opened (inset > 0) or closed (0).
    void setInset(double inset);

    QStringList calls;

private:
    double m_inset = 0;
};

class RecordingUrlLauncher : public UrlLauncher {
    Q_OBJECT
public:
    RecordingUrlLauncher();
    ~RecordingUrlLauncher() override;

    bool canLaunch(const QUrl& url) const override;
    bool launch(const QUrl& url) override;

    bool canLaunchResult = true;
    bool launchResult = true;
    QList<QUrl> launched;
    // Called during launch (to read the window's state at that moment).
    std::function<void()> onLaunch;
};

class RecordingFileRevealer : public FileRevealer {
    Q_OBJECT
public:
    RecordingFileRevealer();
    ~RecordingFileRevealer() override;

    QCoro::Task<bool> reveal(QString path) override;

    bool result = true;
    QStringList revealed;
    std::function<void()> onReveal;
};

class RecordingClipboard : public Clipboard {
    Q_OBJECT
public:
    RecordingClipboard();
    ~RecordingClipboard() override;

    QCoro::Task<> setText(QString text) override;

    QStringList texts;
};

// A FilePicker whose answers the test queues: a path, a cancel (nullopt) or
// a failure. Without a queued answer the picker cancels.
class ScriptedFilePicker {
public:
    void choose(const QString& path) { m_answers.push_back(Answer{path, false}); }
    void cancel() { m_answers.push_back(Answer{std::nullopt, false}); }
    void fail() { m_answers.push_back(Answer{std::nullopt, true}); }

    FilePicker picker();
    int calls() const { return m_calls; }
    QList<PickFileType> types() const { return m_types; }

private:
    struct Answer {
        std::optional<QString> path;
        bool fails;
    };
    std::deque<Answer> m_answers;
    int m_calls = 0;
    QList<PickFileType> m_types;
};
