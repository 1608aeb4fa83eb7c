#pragma once

#include <array>
#include <optional>

#include <QSizeF>
#include <QString>
#include <QStringList>

#include "app/json.h"

class AppLocalizations;

// One photo area of a frame template, in background pixels.
struct PhotoArea {
    int number = 1;  // 1 to 4, never changes
    double x = 0;
    double y = 0;
    double width = 500;
    double height = 500;
    bool enabled = false;
};

// What the frame configuration screen edits: the background, up to four
// photo areas, the square QR placeholder, the crop mode and the printers.
struct FrameConfig {
    static constexpr double kMinSide = 50;
    static constexpr int kQrElement = -1;

    QString nameText;
    std::optional<QString> backgroundPath;
    std::optional<QString> backgroundUrl;
    double canvasWidth = 1184;
    double canvasHeight = 1752;
    double previewScale = 1;
    int clipType = 1;  // 1 no crop, 2 vertical cut, 3 horizontal cut
    std::array<PhotoArea, 4> areas{{{1, 80, 80, 500, 500, false},
                                    {2, 80, 620, 500, 500, false},
                                    {3, 600, 80, 500, 500, false},
                                    {4, 600, 620, 500, 500, false}}};
    bool qrCodeShow = false;
    double qrCodeLength = 200;
    double qrCodeX = 50;
    double qrCodeY = 50;
    QStringList printerOptions{QStringLiteral("DS-RX1HS"), QStringLiteral("DS620A"),
                               QStringLiteral("QW410"), QStringLiteral("L8058")};
    // In the order the operator chose them.
    QStringList selectedPrinters{QStringLiteral("DS-RX1HS"), QStringLiteral("DS620A")};
    // -1 the QR placeholder, 0 to 3 an area by index.
    std::optional<int> selectedElement;
};

namespace FrameConfigRules {

// Switches an area under the order rule (area N only while N-1 is on, off
// only while N+1 is off). Returns the refusal to show, or nothing when done.
std::optional<QString> toggleArea(FrameConfig& config, int index, bool enable,
                                  const AppLocalizations* l10n);

// The QR card's switch: on selects the placeholder, off drops its selection.
void setQrShown(FrameConfig& config, bool shown);

// A tap on an area's card away from its switch: an area that is off is
// switched on (under the order rule, so this may be refused), one that is
// on becomes the selected element.
std::optional<QString> tapArea(FrameConfig& config, int index, const AppLocalizations* l10n);
// The same on the QR card: switched on when off, selected either way.
void tapQr(FrameConfig& config);

// A new background: every area and the QR placeholder moved inside the
// canvas first, then shrunk where they still reach past it (never below 50).
void holdInsideCanvas(FrameConfig& config);
// Whether the frame has a photo area at all; no frame is saved without one.
bool hasEnabledArea(const FrameConfig& config);
// A tap on a chip: removed when chosen, else added at the end.
void togglePrinter(FrameConfig& config, const QString& name);
// The printer models the backend's printer groups name, offered after the
// ones always offered: blank names, names offered already and names past
// the bounds are left out. Returns the names added, in order.
QStringList addPrinterOptions(FrameConfig& config, const QStringList& names);

// The preview's scale for the room the pane offers (less 32 each way); the
// previous scale when there is no room. Cut modes double the strip's width
// (2) or height (3).
double previewScaleFor(const FrameConfig& config, QSizeF available);

// The drag rules, given the pointer's movement in preview pixels since the
// last update; each makes the element the selected one. The upper bound
// applies before the lower one.
void moveArea(FrameConfig& config, int index, double dx, double dy);
void resizeArea(FrameConfig& config, int index, double dx, double dy);
void moveQr(FrameConfig& config, double dx, double dy);
// Grows by the larger of the two movements, bounded by the room right of
// and below the placeholder, never below 50.
void resizeQr(FrameConfig& config, double dx, double dy);

// A number typed into the form, held like a dragged one: positions inside
// the canvas, sizes at least 50 and inside the canvas.
enum class AreaField { width, height, x, y };
void setAreaValue(FrameConfig& config, int index, AreaField field, double value);
enum class QrField { side, x, y };
void setQrValue(FrameConfig& config, QrField field, double value);

// Nearest integer, halves away from zero.
qint64 roundHalfAway(double value);
// One "gridList" element: {"location": {"x", "y"}, "size": {"width", "height"}}.
Json areaToJson(const PhotoArea& area);
// The record saveComplexStyle sends, in its key order.
Json saveRecord(const FrameConfig& config);

}  // namespace FrameConfigRules
