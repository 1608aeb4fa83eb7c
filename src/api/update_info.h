#pragma once

#include <QString>

#include "app/json.h"

// The update check's answer: a newer build of the booth.
struct UpdateInfo {
    QString versionName;
    int versionCode = 0;
    // The release notes.
    QString content;
    QString downloadUrl;
    bool forceUpdate = false;

    // Reads the "data" object of the answer; throws std::invalid_argument
    // when data is not an object.
    static UpdateInfo fromJson(const Json& data);

    // A decimal build number as an integer; 0 when it is not one.
    static int parseVersionNumber(const QString& text);
};
