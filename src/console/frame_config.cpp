/*
 * Applies the operator's edits to a FrameConfig owned by the caller, and turns the result into the
 * JSON record to save. Switches and taps pass through one order rule that keeps the enabled areas
 * an unbroken run from the first, and they move the selection along. Geometry is held in
 * background pixels and bounded by hold, while drags arrive in preview pixels and are divided by
 * previewScale, which must therefore be above zero before a drag.
 */
#include "console/frame_config.h"

#include <algorithm>
#include <cmath>

#include "app/app_localizations.h"

namespace FrameConfigRules {

namespace {

// Upper bound first, then the lower one: an element larger than the room is
// held at the lower bound.
double hold(double value, double low, double high) { return std::max(low, std::min(high, value)); }

// The JSON strings are std::string; toStdString encodes as UTF-8, so Chinese names survive the
// conversion.
std::string text(const QString& value) { return value.toStdString(); }

}  // namespace

std::optional<QString> toggleArea(FrameConfig& config, int index, bool enable,
                                  const AppLocalizations* l10n) {
    // An index outside the array is ignored and gives the same empty result as a completed switch.
    if (index < 0 || index >= int(config.areas.size())) return std::nullopt;
    if (enable && index > 0 && !config.areas[size_t(index - 1)].enabled) {
        // The zero-based index equals the one-based number of the area before it: switching on
        // index 2 while index 1 is off asks for area 2.
        const QString n = QString::number(index);
        return AppLocalizations::pick(l10n, "请先开启前置的照片区域 ",
                                      "Please open previous area ") +
               n + AppLocalizations::pick(l10n, "！", " first!");
    }
    if (!enable && index + 1 < int(config.areas.size()) &&
        config.areas[size_t(index + 1)].enabled) {
        // The next area has index + 1, so its one-based number is index + 2: switching off index 0
        // while index 1 is on names area 2.
        const QString n = QString::number(index + 2);
        return AppLocalizations::pick(l10n, "请先关闭后续的照片区域 ",
                                      "Please close following area ") +
               n + AppLocalizations::pick(l10n, "！", " first!");
    }
    // Reached only after both refusals, so a refused call leaves the switch and the selection
    // untouched.
    config.areas[size_t(index)].enabled = enable;
    if (enable) {
        config.selectedElement = index;
    } else if (config.selectedElement == index) {
        // Only this area's own selection is dropped; another selected element stays selected.
        config.selectedElement.reset();
    }
    return std::nullopt;
}

void setQrShown(FrameConfig& config, bool shown) {
    config.qrCodeShow = shown;
    if (shown) {
        config.selectedElement = FrameConfig::kQrElement;
    } else if (config.selectedElement == FrameConfig::kQrElement) {
        config.selectedElement.reset();
    }
}

std::optional<QString> tapArea(FrameConfig& config, int index, const AppLocalizations* l10n) {
    if (index < 0 || index >= int(config.areas.size())) return std::nullopt;
    // toggleArea selects the area as well, so both branches end with it selected unless the order
    // rule refuses.
    if (!config.areas[size_t(index)].enabled) return toggleArea(config, index, true, l10n);
    config.selectedElement = index;
    return std::nullopt;
}

void tapQr(FrameConfig& config) {
    if (!config.qrCodeShow) {
        setQrShown(config, true);
        return;
    }
    config.selectedElement = FrameConfig::kQrElement;
}

void holdInsideCanvas(FrameConfig& config) {
    const double w = config.canvasWidth;
    const double h = config.canvasHeight;
    for (PhotoArea& a : config.areas) {
        // Position is held with the old size, then size with the new position, so an area is moved
        // before it is shrunk. On a canvas 1000 wide, x 600 with width 500 becomes x 500 and keeps
        // its width; holding the width first would cut it to 400. With width 1200 the upper bound
        // for x is -200, the lower bound gives 0, and the width then becomes 1000.
        a.x = hold(a.x, 0, w - a.width);
        a.y = hold(a.y, 0, h - a.height);
        a.width = hold(a.width, FrameConfig::kMinSide, w - a.x);
        a.height = hold(a.height, FrameConfig::kMinSide, h - a.y);
    }
    config.qrCodeX = hold(config.qrCodeX, 0, w - config.qrCodeLength);
    config.qrCodeY = hold(config.qrCodeY, 0, h - config.qrCodeLength);
    // One length serves both directions, so the smaller room, right of or below the square, sets
    // the limit.
    config.qrCodeLength = hold(config.qrCodeLength, FrameConfig::kMinSide,
                               std::min(w - config.qrCodeX, h - config.qrCodeY));
}

bool hasEnabledArea(const FrameConfig& config) {
    return std::any_of(config.areas.cbegin(), config.areas.cend(),
                       [](const PhotoArea& area) { return area.enabled; });
}

void togglePrinter(FrameConfig& config, const QString& name) {
    // removeOne tests and removes in one step: false means the name was not chosen, and only then
    // is it appended.
    if (!config.selectedPrinters.removeOne(name)) config.selectedPrinters << name;
}

QStringList addPrinterOptions(FrameConfig& config, const QStringList& names) {
    // A backend's list is outside input: a few dozen chips at most, each a
    // model name, not a page of text.
    constexpr qsizetype kMaxOptions = 32;
    constexpr qsizetype kMaxNameLength = 64;
    QStringList added;
    for (const QString& name : names) {
        // The limit counts the options already there, not just new ones: starting from the four
        // default models, at most 28 can be added.
        if (config.printerOptions.size() >= kMaxOptions) break;
        const QString trimmed = name.trimmed();
        if (trimmed.isEmpty() || trimmed.size() > kMaxNameLength) continue;
        // The list grows inside the loop, so this also drops a name repeated within the same
        // answer. The comparison is case-sensitive.
        if (config.printerOptions.contains(trimmed)) continue;
        config.printerOptions << trimmed;
        added << trimmed;
    }
    return added;
}

double previewScaleFor(const FrameConfig& config, QSizeF available) {
    const double width = available.width() - 32;
    const double height = available.height() - 32;
    if (width <= 0 || height <= 0) return config.previewScale;
    const double stripWidth = config.canvasWidth * (config.clipType == 2 ? 2 : 1);
    const double stripHeight = config.canvasHeight * (config.clipType == 3 ? 2 : 1);
    if (stripWidth <= 0 || stripHeight <= 0) return config.previewScale;
    // The smaller ratio lets the whole strip fit without distortion. For a 1184 by 1752 canvas in
    // mode 2 the strip is 2368 by 1752; a pane of 624 by 908 leaves 592 by 876, giving 0.25 and
    // 0.5, so the scale is 0.25.
    return std::min(width / stripWidth, height / stripHeight);
}

void moveArea(FrameConfig& config, int index, double dx, double dy) {
    // The index is used unchecked here and in resizeArea, so the caller must pass 0 to 3.
    PhotoArea& a = config.areas[size_t(index)];
    config.selectedElement = index;
    const double s = config.previewScale;
    // At scale 0.25 a movement of 10 preview pixels shifts the area by 40 background pixels. The
    // result stays unrounded, so small movements add up without loss.
    a.x = hold(a.x + dx / s, 0, config.canvasWidth - a.width);
    a.y = hold(a.y + dy / s, 0, config.canvasHeight - a.height);
}

void resizeArea(FrameConfig& config, int index, double dx, double dy) {
    PhotoArea& a = config.areas[size_t(index)];
    config.selectedElement = index;
    const double s = config.previewScale;
    // The top-left corner stays where it is; only the room right of x and below y limits the
    // growth.
    a.width = hold(a.width + dx / s, FrameConfig::kMinSide, config.canvasWidth - a.x);
    a.height = hold(a.height + dy / s, FrameConfig::kMinSide, config.canvasHeight - a.y);
}

void moveQr(FrameConfig& config, double dx, double dy) {
    config.selectedElement = FrameConfig::kQrElement;
    const double s = config.previewScale;
    config.qrCodeX = hold(config.qrCodeX + dx / s, 0, config.canvasWidth - config.qrCodeLength);
    config.qrCodeY = hold(config.qrCodeY + dy / s, 0, config.canvasHeight - config.qrCodeLength);
}

void resizeQr(FrameConfig& config, double dx, double dy) {
    config.selectedElement = FrameConfig::kQrElement;
    // The signed maximum is taken: a movement of -30 and 10 still grows the square by 10, and it
    // shrinks only when both are negative.
    const double d = std::max(dx, dy);
    const double room =
        std::min(config.canvasWidth - config.qrCodeX, config.canvasHeight - config.qrCodeY);
    config.qrCodeLength =
        hold(config.qrCodeLength + d / config.previewScale, FrameConfig::kMinSide, room);
}

void setAreaValue(FrameConfig& config, int index, AreaField field, double value) {
    // NaN would fail the comparisons inside hold and come out as the upper bound, so a value that
    // is not finite is dropped and the old one stays.
    if (index < 0 || index >= int(config.areas.size()) || !std::isfinite(value)) return;
    PhotoArea& a = config.areas[size_t(index)];
    switch (field) {
        case AreaField::width:
            // Size and position limit each other through their current values. On a canvas 1184
            // wide, an area at x 80 can be at most 1104 wide, and one 500 wide can go no further
            // right than x 684.
            a.width = hold(value, FrameConfig::kMinSide, config.canvasWidth - a.x);
            break;
        case AreaField::height:
            a.height = hold(value, FrameConfig::kMinSide, config.canvasHeight - a.y);
            break;
        case AreaField::x:
            a.x = hold(value, 0, config.canvasWidth - a.width);
            break;
        case AreaField::y:
            a.y = hold(value, 0, config.canvasHeight - a.height);
            break;
    }
}

void setQrValue(FrameConfig& config, QrField field, double value) {
    if (!std::isfinite(value)) return;
    switch (field) {
        case QrField::side:
            config.qrCodeLength = hold(value, FrameConfig::kMinSide,
                                       std::min(config.canvasWidth - config.qrCodeX,
                                                config.canvasHeight - config.qrCodeY));
            break;
        case QrField::x:
            config.qrCodeX = hold(value, 0, config.canvasWidth - config.qrCodeLength);
            break;
        case QrField::y:
            config.qrCodeY = hold(value, 0, config.canvasHeight - config.qrCodeLength);
            break;
    }
}

qint64 roundHalfAway(double value) { return qint64(std::llround(value)); }

Json areaToJson(const PhotoArea& area) {
    Json location = Json::object();
    // Fractions left by dragging are rounded only in the record; the configuration itself keeps
    // them.
    location["x"] = roundHalfAway(area.x);
    location["y"] = roundHalfAway(area.y);
    Json size = Json::object();
    size["width"] = roundHalfAway(area.width);
    size["height"] = roundHalfAway(area.height);
    Json element = Json::object();
    element["location"] = location;
    element["size"] = size;
    return element;
}

Json saveRecord(const FrameConfig& config) {
    Json grid = Json::array();
    for (const PhotoArea& area : config.areas) {
        if (area.enabled) grid.push_back(areaToJson(area));
    }
    Json printers = Json::array();
    for (const QString& printer : config.selectedPrinters) printers.push_back(text(printer));
    // An absent address becomes an empty string, and both image keys carry the same value.
    // backgroundPath does not enter the record.
    const std::string background = text(config.backgroundUrl.value_or(QString()));
    Json record = Json::object();
    record["styleName"] = text(config.nameText.trimmed());
    record["orderNum"] = 0;
    record["exampleImage"] = background;
    record["backImage"] = background;
    record["clipType"] = config.clipType;
    // Counts the areas written to gridList, not the four that exist: with the first two enabled it
    // is 2.
    record["gridType"] = int(grid.size());
    record["gridList"] = grid;
    record["qrCodeShow"] = config.qrCodeShow;
    record["qrCodeLength"] = roundHalfAway(config.qrCodeLength);
    record["qrCodeX"] = roundHalfAway(config.qrCodeX);
    record["qrCodeY"] = roundHalfAway(config.qrCodeY);
    record["printerList"] = printers;
    record["isPublic"] = 1;
    return record;
}

}  // namespace FrameConfigRules
