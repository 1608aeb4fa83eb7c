#pragma once

#include <functional>
#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QUrl>

#include <qcoro/qcorotask.h>

// Shows a file in the desktop's file manager, selected.
class FileRevealer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // False when neither the file nor its folder could be shown.
    virtual QCoro::Task<bool> reveal(QString path) = 0;

    static FileRevealer& instance();
    // Null puts the desktop's back.
    static void setInstance(FileRevealer* revealer);
};

// The freedesktop file manager interface
// (org.freedesktop.FileManager1.ShowItems) on the session bus; without a
// file manager there, the folder opens through QDesktopServices. No
// process is started and no command line is built from the path.
class DesktopFileRevealer : public FileRevealer {
    Q_OBJECT
public:
    using FolderOpener = std::function<bool(const QUrl&)>;

    // The session bus and QDesktopServices by default; tests hand in their own.
    explicit DesktopFileRevealer(QObject* parent = nullptr);
    DesktopFileRevealer(QDBusConnection connection, FolderOpener openFolder, QObject* parent = nullptr);

    QCoro::Task<bool> reveal(QString path) override;

    // The ShowItems call for one file.
    static QDBusMessage showItemsCall(const QString& path);
    static constexpr int kCallTimeoutMs = 5000;

private:
    std::optional<QDBusConnection> m_connection;
    FolderOpener m_openFolder;
};
