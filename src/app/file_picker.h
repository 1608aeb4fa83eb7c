#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

class AppLocalizations;
class WindowControl;
class QWidget;

enum class PickFileType { image, media, custom };

// Opens a single-file picker: resolves to the chosen path, or nullopt when
// the user cancels; may throw on a picker failure.
using FilePicker = std::function<QCoro::Task<std::optional<QString>>(
    PickFileType type, const QStringList& allowedExtensions)>;

// The kiosk window stays on top of every other window, so a file dialog
// would open behind it. This switches always-on-top off while the picker is
// open and back on on every way out (chosen, cancelled, failed) before the
// result or the failure reaches the caller.
QCoro::Task<std::optional<QString>> pickFileLoweringTopmost(
    PickFileType type, const QStringList& allowedExtensions = {});
QCoro::Task<std::optional<QString>> pickFileLoweringTopmost(WindowControl& window,
                                                            const FilePicker& picker,
                                                            PickFileType type,
                                                            const QStringList& allowedExtensions);

// The kiosk window and the picker used by the one-argument form; set by the
// shell. Without a window the picker opens without lowering anything.
void setKioskWindow(WindowControl* control, QWidget* parentWindow);
WindowControl* kioskWindowControl();

// Qt's file dialog, parented to the kiosk window, in the language of the
// window's localisation (Qt's own texts follow the locale, see
// installQtTranslations).
FilePicker qtFilePicker(QWidget* parentWindow);
// The name filter for a file type ("图片 (*.png *.jpg ...)" / "Images (...)").
QString nameFilterFor(PickFileType type, const QStringList& allowedExtensions,
                      const AppLocalizations* l10n = nullptr);
