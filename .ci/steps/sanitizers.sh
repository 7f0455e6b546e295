#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer, in its own
# build directory: the program, its fault build and the tests all carry the checks, and any
# report ends the process with an error. Tests that need RLIMIT_AS skip themselves here.
# The build and the sanitizers' options are the preset "sanitizers" (CMakePresets.json).
set -euo pipefail
cd "$(dirname "$0")/../.."

CTEST_PARALLEL_LEVEL=$(nproc) cmake --workflow --preset sanitizers
