#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer, in its own
# build directory: the program, its fault build and the tests all carry the checks, and any
# report ends the process with an error. Tests that need RLIMIT_AS skip themselves here. Then
# the threads of the load and of a batch's node memory under ThreadSanitizer.
# The build and the sanitizers' options are the preset "sanitizers" (CMakePresets.json).
set -euo pipefail
cd "$(dirname "$0")/../.."

CTEST_PARALLEL_LEVEL=$(nproc) cmake --workflow --preset sanitizers

# The threads under ThreadSanitizer: only the test executable is built, and only the tests of the
# load and of the node pool run (the two-million-record one is left to the runs above, which it
# would slow tenfold).
tsan=build-tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEKARCHIVE_TESTS=ON -DVEKARCHIVE_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -Wno-maybe-uninitialized" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
cmake --build "$tsan" --target vekarchive_tests
TSAN_OPTIONS=halt_on_error=1 "$tsan/tests/vekarchive_tests" \
  --gtest_filter='ParallelLoad.*:Load.*:InParallel.*:Ticker.*:ProgressLine.*:Nodes.ChunkedAndReleasedNodesNeverOverlap:-ParallelLoad.TwoMillionRecords'
