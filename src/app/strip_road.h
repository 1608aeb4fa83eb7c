#pragma once

#include <qcoro/qcorotask.h>

// The strip's state holder as the screens before the strip road see it,
// without its records: the home screen loads the event's templates after
// its first frame and starts every strip road from a clean session.
class StripRoad {
public:
    // Loads the event's template list once (see MultiGridProvider).
    virtual QCoro::Task<> fetchTemplates() = 0;
    // A clean strip session; the template list stays.
    virtual void reset() = 0;

protected:
    ~StripRoad() = default;
};
