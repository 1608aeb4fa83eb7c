/*
 * Stands in for the keyboard, URL launcher, file revealer, clipboard and file picker, noting what
 * was asked and answering as the test has set. The first four register themselves as the current
 * instance when built and reset it to null when destroyed, so two of one kind should not overlap.
 * The file picker is instead handed over as a function.
 */
#include "support/recording_platform.h"

#include <stdexcept>

RecordingOnScreenKeyboard::RecordingOnScreenKeyboard() { OnScreenKeyboard::setInstance(this); }
RecordingOnScreenKeyboard::~RecordingOnScreenKeyboard() { OnScreenKeyboard::setInstance(nullptr); }

void RecordingOnScreenKeyboard::show() { calls << QStringLiteral("show"); }
void RecordingOnScreenKeyboard::hide() { calls << QStringLiteral("hide"); }

void RecordingOnScreenKeyboard::setInset(double inset) {
    if (inset == m_inset) return;
    m_inset = inset;
    emit bottomInsetChanged(inset);
}

RecordingUrlLauncher::RecordingUrlLauncher() { UrlLauncher::setInstance(this); }
RecordingUrlLauncher::~RecordingUrlLauncher() { UrlLauncher::setInstance(nullptr); }

bool RecordingUrlLauncher::canLaunch(const QUrl&) const { return canLaunchResult; }

bool RecordingUrlLauncher::launch(const QUrl& url) {
    launched << url;
    // The URL is already in launched when the hook runs, so the hook can look at it.
    if (onLaunch) onLaunch();
    return launchResult;
}

RecordingFileRevealer::RecordingFileRevealer() { FileRevealer::setInstance(this); }
RecordingFileRevealer::~RecordingFileRevealer() { FileRevealer::setInstance(nullptr); }

QCoro::Task<bool> RecordingFileRevealer::reveal(QString path) {
    revealed << path;
    if (onReveal) onReveal();
    co_return result;
}

RecordingClipboard::RecordingClipboard() { Clipboard::setInstance(this); }
RecordingClipboard::~RecordingClipboard() { Clipboard::setInstance(nullptr); }

QCoro::Task<> RecordingClipboard::setText(QString text) {
    texts << text;
    co_return;
}

// The returned function holds a pointer to this object, which must outlive it and its running
// calls.
FilePicker ScriptedFilePicker::picker() {
    return [this](PickFileType type, const QStringList&) -> QCoro::Task<std::optional<QString>> {
        ++m_calls;
        m_types << type;
        Answer answer{std::nullopt, false};
        if (!m_answers.empty()) {
            // The answer leaves the queue before a failure is thrown, so fail() spoils one call
            // and the next gets the following answer.
            answer = m_answers.front();
            m_answers.pop_front();
        }
        if (answer.fails) throw std::runtime_error("file picker failed");
        co_return answer.path;
    };
}
