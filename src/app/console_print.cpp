/*
 * Writes the message's UTF-8 bytes and a newline to stdout, flushing after each message.
 */
#include "app/console_print.h"

#include <cstdio>

#include <QByteArray>

void debugPrint(const QString& message) {
    const QByteArray bytes = message.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
