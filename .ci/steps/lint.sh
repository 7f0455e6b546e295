#!/usr/bin/env bash
# Static checks: no two source files including each other; no call to the system outside
# src/platform, and no POSIX header or type above it but in the files it lists as still to
# convert (.ci/tools/system_calls.py); the messages' template up to date with the sources and
# every message translated (po/update.sh --check); clang-tidy (.clang-tidy) on src/,
# tests/ and fuzz/ with the build's compile commands; cppcheck (.cppcheck-suppressions) on src/;
# clang-format (.clang-format) on every C++ file of src, tests, bench and fuzz. Any finding
# fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."

need=()
command -v run-clang-tidy-14 >/dev/null 2>&1 || need+=(clang-tidy-14)
command -v clang-format >/dev/null 2>&1 || need+=(clang-format)
command -v cppcheck >/dev/null 2>&1 || need+=(cppcheck)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${need[@]}" </dev/null >/dev/null
fi

status=0

echo "== include cycles"
python3 .ci/tools/include_cycles.py || status=1

echo "== system calls"
python3 .ci/tools/system_calls.py || status=1

echo "== messages"
bash po/update.sh --check || status=1

# compile_commands.json of a configured build with the tests and the fuzz targets (clang); the
# sources need not be compiled for it.
build=build-lint
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DVEKARCHIVE_TESTS=ON \
  -DVEKARCHIVE_FUZZ=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
echo "== clang-tidy"
if ! run-clang-tidy-14 -p "$build" -quiet "$PWD/(src|tests|fuzz)/" >"$build/clang-tidy.log" 2>&1 ||
    grep -qE '(warning|error):' "$build/clang-tidy.log"; then
  grep -E -A3 '(warning|error):' "$build/clang-tidy.log" || tail -n 40 "$build/clang-tidy.log"
  status=1
fi

echo "== cppcheck"
cppcheck -I src --std=c++20 --language=c++ --enable=warning,style,performance,portability \
  --inline-suppr --suppressions-list=.cppcheck-suppressions --error-exitcode=1 -q -j"$(nproc)" \
  --template='{file}:{line}: {severity}: {message} [{id}]' src || status=1

echo "== clang-format"
mapfile -t sources < <(git ls-files -- 'src/*.cc' 'src/*.h' 'tests/*.cc' 'tests/*.h' \
  'bench/*.cc' 'bench/*.h' 'fuzz/*.cc' 'fuzz/*.h')
clang-format --dry-run --Werror "${sources[@]}" || status=1

exit $status
