#!/usr/bin/env bash
# Fuzzing: each libFuzzer target runs from its committed seeds in libFuzzer's fork mode, with a
# worker for each processor, long enough that the run makes at least twelve minutes of fuzzing
# a target however few the processors are: 720 worker-seconds, in 3 to 8 minutes of time a
# target (VEKARCHIVE_FUZZ_SECONDS sets the time, VEKARCHIVE_FUZZ_WORKERS the workers). Any
# finding (a crash, a broken promise, a leak, a hang, memory beyond the limit) fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

if ! command -v clang++-14 >/dev/null 2>&1 || ! dpkg -s libclang-rt-14-dev >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq clang-14 libclang-rt-14-dev </dev/null
fi

build=build-fuzz
cmake --preset fuzz
cmake --build --preset fuzz

workers=${VEKARCHIVE_FUZZ_WORKERS:-$(nproc)}
seconds=${VEKARCHIVE_FUZZ_SECONDS:-$(((720 + workers - 1) / workers))}
[ -n "${VEKARCHIVE_FUZZ_SECONDS:-}" ] || seconds=$((seconds < 180 ? 180 : seconds > 480 ? 480 : seconds))
findings="$root/$build/findings"
mkdir -p "$findings"
status=0
for target in console_readers archive_load session csv_import; do
  # New inputs go to a working corpus; the committed seeds are only read.
  corpus=$(mktemp -d)
  dictionary=()
  [ -f "fuzz/$target.dict" ] && dictionary=(-dict="$root/fuzz/$target.dict")
  echo "== fuzz_$target for ${seconds}s, $workers workers"
  # In fork mode a hang or a use of too much memory would only be counted, not stop the run.
  if "$build/fuzz/fuzz_$target" -fork="$workers" -ignore_timeouts=0 -ignore_ooms=0 \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/$target-" "${dictionary[@]}" \
      "$corpus" "$root/fuzz/corpus/$target" >"$findings/$target.log" 2>&1; then
    runs=$(sed -n 's/^#\([0-9]*\): cov:.*/\1/p' "$findings/$target.log" | tail -n 1)
    echo "fuzz_$target: ${runs:-?} executions, no finding"
  else
    echo "fuzz_$target: FINDING (inputs in $findings):"
    tail -n 60 "$findings/$target.log"
    status=1
  fi
  rm -rf "$corpus"
done
exit $status
