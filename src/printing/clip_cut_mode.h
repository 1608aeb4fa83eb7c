#pragma once

#include <optional>

#include <QString>

#include "app/json.h"

// The cut mode a style's or a cloud task's clip type asks of the printer, the
// one mapping of every print flow: "2" or "VERTICAL" give "TWO_INCH_CUT", "3"
// or "HORIZONTAL" give "HORIZONTAL_HALF" (as text, any letter case; the cut
// modes' own names stand for themselves). A map stands for its "code";
// anything else, or a map without one, gives no cut.
std::optional<QString> cutModeForClipType(const Json& clipType);
