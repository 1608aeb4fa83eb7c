#pragma once

#include <optional>

#include <QString>

#include "app/json.h"

class AppLocalizations;

namespace UploadAnswer {

// The picture an upload stored, as its answer names it.
struct StoredPicture {
    // What the booth keeps and sends back for it: the key, else the address.
    QString name;
    // Where it can be loaded from, when the answer gave an address.
    std::optional<QString> url;
};

// The picture a successful upload answer names: code 0 and a "data" that is
// a text, or a map with a text under "key" or "url"; a blank text names
// nothing. Any other answer (a refusal, "data" [] or {}, a number, blanks)
// stored nothing that a template could point at.
std::optional<StoredPicture> storedPicture(const Json& answer);

// Why an answer with code 0 still counts as a failed upload, for the
// screens' upload-failed texts.
QString namesNoPictureText(const AppLocalizations* l10n);

}  // namespace UploadAnswer
