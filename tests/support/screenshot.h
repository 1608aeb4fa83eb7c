#pragma once

#include <QString>

class QWidget;

// Renders a widget (shown offscreen at its current size) to
// <build>/screenshots/<name>.png and returns the path, or an empty text when
// the file could not be written.
QString saveScreenshot(QWidget* widget, const QString& name);
