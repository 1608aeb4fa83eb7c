#pragma once

#include <QApplication>
#include <QFont>
#include <QTest>

#include "app/app_paths.h"
#include "platform/booth_module.h"

// Like QTEST_MAIN, with the booth's application identity and a CJK-capable
// default font, so texts and folders are what the booth itself would use.
// The modules (the image engine, the print layer, the camera plug-in) load
// from beside the booth's executable in the build tree, as the booth's own.
#define LUMORA_TEST_MAIN(TestObject)                                     \
    int main(int argc, char** argv) {                                    \
        QApplication app(argc, argv);                                    \
        AppPaths::applyIdentity();                                       \
        BoothModule::setDirectory(LUMORA_BINARY_DIR "/src/shell");       \
        QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC")));\
        app.setAttribute(Qt::AA_Use96Dpi, true);                         \
        TestObject tc;                                                   \
        QTEST_SET_MAIN_SOURCE_PATH                                       \
        return QTest::qExec(&tc, argc, argv);                            \
    }
