#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include "imaging/lut_service.h"

// The colour filter a guest picked in the review, baked into the photos of
// the strip the way the review cells show it: the cube alone, never the
// curve table. The photos uploaded as originals stay unfiltered.
namespace StripFilter {

// The listed filter with that id; null for "original" and for an id that
// is no longer listed (the strip then shows the photos as they are).
LutEntryPtr entryFor(const QString& filterId);

// Each photo with the entry's cube applied, as JPEG, in a worker. Without
// an entry, or with a cube that does not apply, the photos come back as
// they are; so does a photo that does not decode.
QCoro::Task<QList<QByteArray>> bake(QList<QByteArray> photos, LutEntryPtr entry);

// The synchronous bake of one photo (the worker's part).
QByteArray bakeOne(const QByteArray& photo, const LutCube& cube);

}  // namespace StripFilter
