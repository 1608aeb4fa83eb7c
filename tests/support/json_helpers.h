#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

// Parses JSON text for a test; a malformed text gives a discarded value,
// which compares unequal to everything.
nlohmann::json parseJson(const QByteArray& text);
nlohmann::json parseJson(const char* text);

// Compares two JSON values as parsed objects (key order ignored) and, when
// they differ, reports both in the failure message.
#define LUMORA_COMPARE_JSON(actual, expected)                                              \
    do {                                                                                   \
        const nlohmann::json lumoraActual_ = (actual);                                     \
        const nlohmann::json lumoraExpected_ = (expected);                                 \
        if (lumoraActual_ != lumoraExpected_) {                                            \
            QFAIL(qPrintable(QStringLiteral("JSON differs\n  actual:   %1\n  expected: %2") \
                                 .arg(QString::fromStdString(lumoraActual_.dump()),        \
                                      QString::fromStdString(lumoraExpected_.dump()))));   \
        }                                                                                  \
    } while (false)
