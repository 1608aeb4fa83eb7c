#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

// The system clipboard, for texts.
class Clipboard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<> setText(QString text) = 0;

    static Clipboard& instance();
    // Null puts the system's back.
    static void setInstance(Clipboard* clipboard);
};

// QGuiApplication's clipboard.
class SystemClipboard : public Clipboard {
    Q_OBJECT
public:
    using Clipboard::Clipboard;
    QCoro::Task<> setText(QString text) override;
};
