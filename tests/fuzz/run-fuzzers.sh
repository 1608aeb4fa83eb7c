#!/bin/sh
# Builds the libFuzzer targets with clang (ASan + UBSan) in their own build
# folder and runs each for a given time.
#
#   sh tests/fuzz/run-fuzzers.sh [seconds per fuzzer] [fuzzer name ...]
#
# Defaults: 60 seconds, every fuzzer. BUILD_DIR (default build-fuzz) and
# JOBS (default 2) change the build, NO_BUILD=1 runs what is built; PARALLEL
# (default 1) runs that many fuzzers at once, in batches; MAX_LEN (default
# 65536 bytes) caps the inputs and FUZZ_FLAGS passes more libFuzzer flags. The seed corpora in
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
ALL="fuzz_json fuzz_cube fuzz_curve fuzz_strip_template fuzz_app_records fuzz_admin_records
  fuzz_preferences fuzz_secrets fuzz_cloud_print_task fuzz_strip_answers fuzz_render_status
  fuzz_live_photo_record fuzz_model_list_cache fuzz_device_identity fuzz_deployment_settings
  fuzz_log_file fuzz_printed_here_store fuzz_cups_status fuzz_capture_crop fuzz_print_image fuzz_strip_image
  fuzz_live_photo_image fuzz_live_view_frame"
FUZZERS=${*:-$ALL}

if [ "${NO_BUILD:-0}" != 1 ]; then
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++ -DLUMORA_FUZZ=ON
  fi
  cmake --build "$BUILD_DIR" --parallel "$JOBS" --target $FUZZERS
fi

# Leaks at exit of Qt's singletons are not what the fuzzers look for.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen

# One fuzzer's run; its outcome is left in $BUILD_DIR/fuzz-<fuzzer>.result.
run_one() {
  name=$1
  corpus="$BUILD_DIR/fuzz-corpus/$name"
  artifacts="$BUILD_DIR/fuzz-artifacts/$name"
  log="$BUILD_DIR/fuzz-$name.log"
  mkdir -p "$corpus" "$artifacts"
  case $name in
    fuzz_cube|fuzz_curve) dict=-dict=$HERE/cube.dict ;;
    fuzz_cups_status) dict=-dict=$HERE/ipp.dict ;;
    fuzz_capture_crop|fuzz_print_image|fuzz_strip_image|fuzz_live_photo_image|fuzz_live_view_frame)
      dict=-dict=$HERE/image.dict ;;
    fuzz_device_identity|fuzz_log_file) dict= ;;
    *) dict=-dict=$HERE/json.dict ;;
  esac
  # A picture at the decoded-area limit (64 megapixels from a few bytes)
  # takes tens of seconds to decode under the sanitizers on a busy machine;
  # that is the limit's cost, not a hang.
  case $name in
    fuzz_capture_crop|fuzz_print_image|fuzz_strip_image|fuzz_live_photo_image|fuzz_live_view_frame)
      timeout=120 ;;
    *) timeout=20 ;;
  esac
  # -close_fd_mask=1 drops the parsers' console lines; findings go to stderr.
  if "$BUILD_DIR/tests/fuzz/$name" "$corpus" "$HERE/corpus/$name" \
      $dict -max_total_time="$SECONDS_EACH" -max_len="$MAX_LEN" -timeout="$timeout" \
      -rss_limit_mb=4096 -close_fd_mask=1 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" $FUZZ_FLAGS >"$log" 2>&1; then
    outcome=ok
  else
    outcome="found a crash: see $log and $artifacts/"
  fi
  {
    echo "== $name: $SECONDS_EACH s, $outcome"
    # The last status line (coverage, features, corpus) and the totals.
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 | sed 's/^/   /' || true
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" |
      sed 's/^/   /' || true
    echo "   corpus: $(ls "$corpus" | wc -l) files"
  } >"$BUILD_DIR/fuzz-$name.result"
}

# PARALLEL (default 1) fuzzers run at once.
PARALLEL=${PARALLEL:-1}
running=0
for name in $FUZZERS; do
  rm -f "$BUILD_DIR/fuzz-$name.result"
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$PARALLEL" ]; then
    wait
    running=0
  fi
done
wait

failed=""
for name in $FUZZERS; do
  cat "$BUILD_DIR/fuzz-$name.result"
  grep -q '^== .*found a crash' "$BUILD_DIR/fuzz-$name.result" && failed="$failed $name"
done

if [ -n "$failed" ]; then
  echo "crashes in:$failed"
  exit 1
fi
echo "no crashes"
