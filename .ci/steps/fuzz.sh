#!/usr/bin/env bash
# Fuzzing: each libFuzzer target runs for a bounded time (VEKARCHIVE_FUZZ_SECONDS, 60 by default)
# from its committed seeds; any finding (a crash, a broken promise, a leak, a hang) fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

if ! command -v clang++-14 >/dev/null 2>&1 || ! dpkg -s libclang-rt-14-dev >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq clang-14 libclang-rt-14-dev </dev/null
fi

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DVEKARCHIVE_FUZZ=ON \
  -DVEKARCHIVE_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target fuzz_console_readers fuzz_archive_load fuzz_session fuzz_csv_import

seconds=${VEKARCHIVE_FUZZ_SECONDS:-60}
findings="$root/$build/findings"
mkdir -p "$findings"
status=0
for target in console_readers archive_load session csv_import; do
  # New inputs go to a working corpus; the committed seeds are only read.
  corpus=$(mktemp -d)
  dictionary=()
  [ -f "fuzz/$target.dict" ] && dictionary=(-dict="$root/fuzz/$target.dict")
  echo "== fuzz_$target for ${seconds}s"
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/$target-" "${dictionary[@]}" \
      "$corpus" "$root/fuzz/corpus/$target" >"$findings/$target.log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$findings/$target.log")
    echo "fuzz_$target: ${runs:-?} executions, no finding"
  else
    echo "fuzz_$target: FINDING (inputs in $findings):"
    tail -n 60 "$findings/$target.log"
    status=1
  fi
  rm -rf "$corpus"
done
exit $status
