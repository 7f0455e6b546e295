#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer, in its own
# build directory: the program, its fault build and the tests all carry the checks, and any
# report ends the process with an error. Tests that need RLIMIT_AS skip themselves here. Then
# the load's threads under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-sanitizers
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# g++ 12 under the sanitizers takes the inside of std::regex for uninitialized reads (its
# std::function members); nothing of ours is concerned, and the build is otherwise clean.
flags+=" -Wno-maybe-uninitialized"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEKARCHIVE_TESTS=ON -DVEKARCHIVE_WERROR=ON \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build "$build"
# For the test processes; the programs that the end-to-end tests start get a minimal
# environment, where the defaults already end the run with an error on any report.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

# The load's threads under ThreadSanitizer: only the test executable is built, and only the load's
# tests run (the two-million-record one is left to the runs above, which it would slow tenfold).
tsan=build-tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEKARCHIVE_TESTS=ON -DVEKARCHIVE_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -Wno-maybe-uninitialized" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
cmake --build "$tsan" --target vekarchive_tests
TSAN_OPTIONS=halt_on_error=1 "$tsan/tests/vekarchive_tests" \
  --gtest_filter='ParallelLoad.*:Load.*:InParallel.*:-ParallelLoad.TwoMillionRecords'
