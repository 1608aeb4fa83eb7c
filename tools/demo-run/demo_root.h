#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

// The demo backend's CA for the demo's booth: the run command leaves it
// beside the booth it stages (demo-root.pem), and the demo's booth trusts it
// next to the system roots and the root the build embeds. Only the user
// running the booth can have put it there: the file is refused unless that
// user owns it, and unless neither it nor its folder is writable by group or
// others. TLS verification stays as it is.
namespace DemoRoot {

inline constexpr qint64 kMaxBytes = 64 * 1024;

QString fileName();
// Beside the running executable.
QString defaultPath();

// The PEM text at path, or why it is refused.
struct Read {
    QByteArray pem;
    QString refusal;
};
Read read(const QString& path);

// Installs the built-in extra root plus the demo's root read from path;
// false, with the reason on the console, when it is absent or refused (the
// booth's start-up then installs the built-in root alone).
bool install(const QString& path = defaultPath());

}  // namespace DemoRoot
