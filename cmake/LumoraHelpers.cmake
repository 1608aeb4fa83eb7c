# Small helpers so every subsystem library and test is declared the same way.

set(LUMORA_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter)

# The link option of a module that must need nothing from the executable
# (-z defs proves it).
set(LUMORA_MODULE_NO_UNDEFINED -Wl,-z,defs)

# The fuzzing build: every target gets ASan, UBSan and libFuzzer's coverage
# counters, so the parsers the fuzzers reach are instrumented as well. Keep
# it in a build folder of its own (tests/fuzz/run-fuzzers.sh uses build-fuzz).
if(LUMORA_FUZZ)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang 14 cannot emit UBSan's function-type check together with the
    # coverage counters in a coroutine ("Cannot represent a difference
    # across sections"); that one check is left out.
    add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=function
                        -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    # A sanitized module takes the sanitizer runtime from the executable.
    set(LUMORA_MODULE_NO_UNDEFINED)
  else()
    message(WARNING "LUMORA_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++); "
                    "the fuzz targets are left out")
    set(LUMORA_FUZZ OFF)
  endif()
endif()

# ---- Shared precompiled headers ---------------------------------------------
# The headers most sources include, directly or through our own headers,
# compiled once per set and reused by every target of the set. Single class
# headers only: a module umbrella such as <QtWidgets> makes every file pay
# for what it never uses, which costs more than it saves.
set(LUMORA_PCH_QT
  <functional> <memory> <optional> <stdexcept> <string> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QImage> <QList>
  <QObject> <QPointer> <QString> <QStringList> <QUrl> <QVariant> <QWidget>
  <qcoro/qcorotask.h>)
# For the folders whose sources mostly read or build JSON.
set(LUMORA_PCH_JSON ${LUMORA_PCH_QT} <QNetworkAccessManager> <QNetworkReply> <nlohmann/json.hpp>)
# For the imaging engines.
set(LUMORA_PCH_IMAGING ${LUMORA_PCH_QT} <opencv2/core.hpp> <opencv2/imgproc.hpp>)
# The libraries that take a set other than LUMORA_PCH_QT, and the same for
# the test folders (by folder name). Tests reuse the libraries' sets: the
# Qt Test headers are left out, as Qt Test puts each test's folder on the
# command line and GCC takes a precompiled header only where every macro it
# was built with is defined the same way.
set(LUMORA_PCH_JSON_LIBRARIES lumora_api lumora_frames lumora_session lumora_multigrid)
set(LUMORA_PCH_IMAGING_LIBRARIES lumora_imaging)
set(LUMORA_PCH_JSON_TEST_FOLDERS api frames multigrid session shell)
set(LUMORA_PCH_IMAGING_TEST_FOLDERS imaging)

# Only with LUMORA_FAST_BUILD; other compilers (the clang fuzzing build)
# compile without them.
if(NOT LUMORA_FAST_BUILD OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(CMAKE_DISABLE_PRECOMPILE_HEADERS ON)
endif()

# lumora_use_pch(<target> qt|json|imaging)
# Makes <target> reuse the precompiled headers of the set. Each set is built
# once, by a small host target that links no more than its users do (for the
# same macro rule).
function(lumora_use_pch target set)
  if(NOT LUMORA_FAST_BUILD)
    return()
  endif()
  set(host lumora_pch_${set})
  if(NOT TARGET ${host})
    set(stub "${PROJECT_BINARY_DIR}/pch/${host}.cpp")
    if(NOT EXISTS "${stub}")
      file(WRITE "${stub}" "// Builds the precompiled headers that other targets reuse.\n")
    endif()
    add_library(${host} OBJECT "${stub}")
    set_target_properties(${host} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    # -Wpedantic changes the predefined macros, so the warnings must match too.
    target_compile_options(${host} PRIVATE ${LUMORA_WARNINGS})
    target_link_libraries(${host} PRIVATE Qt6::Widgets QCoro6::Core)
    if(set STREQUAL "json")
      target_link_libraries(${host} PRIVATE Qt6::Network nlohmann_json::nlohmann_json)
    elseif(set STREQUAL "imaging")
      # OpenCV's targets are known only where it was found: src/imaging.
      target_link_libraries(${host} PRIVATE opencv_core opencv_imgproc)
    endif()
    string(TOUPPER "${set}" upper)
    target_precompile_headers(${host} PRIVATE ${LUMORA_PCH_${upper}})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()

# lumora_add_library(<name> [NO_PCH] SOURCES ... [DEPENDS ...])
# Declares the library target of one src/ folder. Targets link PUBLIC so a
# subsystem sees what its dependencies expose. Shared with LUMORA_FAST_BUILD,
# so that an executable links only its own objects and (with
# CMAKE_LINK_DEPENDS_NO_SHARED) is not relinked when a library it uses changes.
# NO_PCH: a library that does not see Qt Widgets, which every set includes.
function(lumora_add_library name)
  cmake_parse_arguments(ARG "NO_PCH" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} ${LUMORA_LIBRARY_TYPE} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${LUMORA_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  set(set qt)
  if(name IN_LIST LUMORA_PCH_JSON_LIBRARIES)
    set(set json)
  elseif(name IN_LIST LUMORA_PCH_IMAGING_LIBRARIES)
    set(set imaging)
  endif()
  if(NOT ARG_NO_PCH)
    lumora_use_pch(${name} ${set})
  endif()
endfunction()

# The environment every test runs in: no display, a kiosk-sized screen,
# no real session bus.
set(LUMORA_TEST_ENV
  "QT_QPA_PLATFORM=offscreen:configfile=${PROJECT_SOURCE_DIR}/tests/support/kiosk-screen.json"
  "QT_QPA_FONTDIR=/usr/share/fonts"
  "LANG=C.UTF-8"
  "QT_MEDIA_BACKEND=ffmpeg"
  # Tests run as root, where Chromium (the admin web view) starts only unsandboxed.
  "QTWEBENGINE_DISABLE_SANDBOX=1"
)

# lumora_add_test(<name> SOURCES ... [DEPENDS ...] [LABELS ...] [ENVIRONMENT ...])
function(lumora_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPENDS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${LUMORA_WARNINGS})
  target_link_libraries(${name} PRIVATE test_support ${ARG_DEPENDS})
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  set(set qt)
  if(folder IN_LIST LUMORA_PCH_JSON_TEST_FOLDERS)
    set(set json)
  elseif(folder IN_LIST LUMORA_PCH_IMAGING_TEST_FOLDERS)
    set(set imaging)
  endif()
  lumora_use_pch(${name} ${set})
  # A test's class is in its .cpp, so the moc file of the target is empty:
  # with the headers it would only pay for loading them.
  set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp"
    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${LUMORA_TEST_ENV};${ARG_ENVIRONMENT}"
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}")
endfunction()
