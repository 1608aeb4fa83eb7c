# Small helpers so every subsystem library and test is declared the same way.

set(LUMORA_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter)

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
  else()
    message(WARNING "LUMORA_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++); "
                    "the fuzz targets are left out")
    set(LUMORA_FUZZ OFF)
  endif()
endif()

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
