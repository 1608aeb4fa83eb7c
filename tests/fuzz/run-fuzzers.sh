#!/bin/sh
# Builds the libFuzzer targets with clang (ASan + UBSan) in their own build
# folder and runs each for a given time.
#
#   sh tests/fuzz/run-fuzzers.sh [seconds per fuzzer] [fuzzer name ...]
#
# Defaults: 60 seconds, every fuzzer. BUILD_DIR (default build-fuzz) and
# JOBS (default 2) change the build; MAX_LEN (default 65536 bytes) caps the
# inputs and FUZZ_FLAGS passes more libFuzzer flags. The seed corpora in
# tests/fuzz/corpus stay as they are: each run grows a copy in
# $BUILD_DIR/fuzz-corpus, and a crashing input lands in
# $BUILD_DIR/fuzz-artifacts/<fuzzer>/. Exits 1 when any fuzzer found a crash.
set -eu
cd "$(dirname "$0")/../.."
SECONDS_EACH=${1:-60}
[ $# -gt 0 ] && shift
BUILD_DIR=${BUILD_DIR:-build-fuzz}
JOBS=${JOBS:-2}
MAX_LEN=${MAX_LEN:-65536}
FUZZ_FLAGS=${FUZZ_FLAGS:-}
HERE=tests/fuzz
ALL="fuzz_json fuzz_cube fuzz_curve fuzz_strip_template fuzz_app_records fuzz_admin_records fuzz_preferences fuzz_secrets"
FUZZERS=${*:-$ALL}

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DLUMORA_FUZZ=ON
fi
cmake --build "$BUILD_DIR" --parallel "$JOBS" --target $FUZZERS

# Leaks at exit of Qt's singletons are not what the fuzzers look for.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen

failed=""
for name in $FUZZERS; do
  corpus="$BUILD_DIR/fuzz-corpus/$name"
  artifacts="$BUILD_DIR/fuzz-artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  case $name in
    fuzz_cube|fuzz_curve) dict=$HERE/cube.dict ;;
    *) dict=$HERE/json.dict ;;
  esac
  echo "== $name: $SECONDS_EACH s"
  # -close_fd_mask=1 drops the parsers' console lines; findings go to stderr.
  if ! "$BUILD_DIR/tests/fuzz/$name" "$corpus" "$HERE/corpus/$name" \
      -dict="$dict" -max_total_time="$SECONDS_EACH" -max_len="$MAX_LEN" -timeout=20 \
      -rss_limit_mb=4096 -close_fd_mask=1 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" $FUZZ_FLAGS >"$BUILD_DIR/fuzz-$name.log" 2>&1; then
    failed="$failed $name"
    echo "   found a crash: see $BUILD_DIR/fuzz-$name.log and $artifacts/"
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$BUILD_DIR/fuzz-$name.log" | sed 's/^/   /' || true
done

if [ -n "$failed" ]; then
  echo "crashes in:$failed"
  exit 1
fi
echo "no crashes"
