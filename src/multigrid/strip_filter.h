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
// is no longer listed (the strip then shows the photos as they are, with a
// warning in the log).
LutEntryPtr entryFor(const QString& filterId);

// Each photo with the entry's cube applied, as JPEG, in a worker. Without
// an entry the photos come back as they are; so do they, with a warning in
// the log naming the reason, when the cube does not apply or a photo cannot
// be baked (it does not decode, for instance).
QCoro::Task<QList<QByteArray>> bake(QList<QByteArray> photos, LutEntryPtr entry);

// The synchronous bake of one photo (the worker's part); a failure gives the
// photo back and logs the warning.
QByteArray bakeOne(const QByteArray& photo, const LutCube& cube);

}  // namespace StripFilter
