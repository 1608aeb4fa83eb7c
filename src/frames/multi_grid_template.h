#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include <QList>
#include <QString>

#include "app/json.h"
#include "app/shared_enums.h"

// A style record holding a value of a type the template reader does not
// accept. The whole record is rejected; nothing partial is returned.
class TemplateTypeError : public std::runtime_error {
public:
    explicit TemplateTypeError(const std::string& message) : std::runtime_error(message) {}
};

// Absent or null gives 0; a number its value; a text its value when it reads
// as a decimal number, else 0; anything else 0. Never fails.
double parseLooseDouble(const Json& value);
// A map by its "code" (2 vertical, 3 horizontal), otherwise the upper-cased
// text form ("VERTICAL"/"2", "HORIZONTAL"/"3"); anything else is none.
ClipType parseClipType(const Json& value);
// A map by its "code" (2 to 4), otherwise the upper-cased text form
// ("TWO"/"2" … "FOUR"/"4"); anything else is one.
GridType parseGridType(const Json& value);

// A rectangle on the template canvas: a photo slot or the QR-code area.
struct TemplateSlot {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    // The record carried a "location" or "size" map, or one of the keys
    // "x", "y", "width", "height" (whatever their values).
    bool hasGeometry = false;

    static TemplateSlot fromJson(const Json& map);
    bool operator==(const TemplateSlot&) const = default;
};

// One decoration image drawn onto the strip.
struct TemplateDecoration {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::optional<QString> url;

    static TemplateDecoration fromJson(const Json& map);
    bool operator==(const TemplateDecoration&) const = default;
};

struct TemplateExtConfig {
    // Where the download QR code is embedded into the strip.
    std::optional<TemplateSlot> wxQrcode;

    static TemplateExtConfig fromJson(const Json& map);
    bool operator==(const TemplateExtConfig&) const = default;
};

// A frame template as the backend's style list describes it. Every key is
// optional, numbers may come as numbers or texts; a value of a rejected type
// makes fromJson throw TemplateTypeError.
struct MultiGridTemplate {
    qint64 styleId = 0;
    QString name;
    std::optional<QString> backImageUrl;       // top layer, over the frame
    std::optional<QString> exampleImageUrl;    // sample shown in the picker
    std::optional<QString> styleImageUrl;      // the frame, over the photos
    std::optional<QString> styleBackImageUrl;  // lowest layer, under the photos
    double width = 0;
    double height = 0;
    double imageX = 0;
    double imageY = 0;
    double imageWidth = 0;
    double imageHeight = 0;
    ClipType clipType = ClipType::none;
    GridType gridType = GridType::one;
    QList<TemplateSlot> gridList;
    std::optional<TemplateExtConfig> extConfig;
    QList<TemplateDecoration> imageList;

    static MultiGridTemplate fromJson(const Json& map);

    // The picture the picker shows: the example image, else the frame image,
    // each only when not blank; the stored text, not the trimmed one.
    std::optional<QString> previewUrl() const;
    QString toString() const;
};

// One record of a style list as the reader took it.
struct ListedTemplate {
    Json record;
    MultiGridTemplate layout;
};

// The records of a style list that fromJson accepts, in their order. A
// record it rejects (an element that is no map included) is left out with a
// warning that names it (its place, id and name) and says why, so one bad
// record does not cost the others. tag begins the log line.
QList<ListedTemplate> readTemplateList(const Json& list, const QString& tag);
