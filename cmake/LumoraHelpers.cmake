# Small helpers so every subsystem library and test is declared the same way.

set(LUMORA_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter)

# lumora_add_library(<name> SOURCES ... [DEPENDS ...])
# Declares the library target of one src/ folder. Targets link PUBLIC so a
# subsystem sees what its dependencies expose.
function(lumora_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${LUMORA_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# The environment every test runs in: no display, a kiosk-sized screen,
# no real session bus.
set(LUMORA_TEST_ENV
  "QT_QPA_PLATFORM=offscreen:configfile=${PROJECT_SOURCE_DIR}/tests/support/kiosk-screen.json"
  "QT_QPA_FONTDIR=/usr/share/fonts"
  "LANG=C.UTF-8"
  "QT_MEDIA_BACKEND=ffmpeg"
)

# lumora_add_test(<name> SOURCES ... [DEPENDS ...] [LABELS ...] [ENVIRONMENT ...])
function(lumora_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPENDS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${LUMORA_WARNINGS})
  target_link_libraries(${name} PRIVATE test_support ${ARG_DEPENDS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${LUMORA_TEST_ENV};${ARG_ENVIRONMENT}"
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}")
endfunction()
