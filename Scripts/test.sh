#!/usr/bin/env bash
# Builds the plug-in and its tests in build/ and runs every test; the test
# database servers are started and stopped by the ctest fixture.
set -euo pipefail
cd "$(dirname "$0")/.."

bash Scripts/install-dependencies.sh

cores=$(nproc)
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DODBC_STORAGE_BUILD_BENCHMARKS=ON)
# The build is warning-free; CI keeps it so
[ "${CI:-}" = true ] && options+=(-DODBC_STORAGE_WERROR=ON)
cmake -S . -B build "${options[@]}"
cmake --build build -j"$cores"

# Should ctest be interrupted before its fixture's cleanup, stop the servers anyway.
trap 'bash Scripts/test-servers.sh stop-every-set build' EXIT
status=0
# The unit set first (it holds the format and include checks): a failure there
# fails the run, but the tests on the servers still run
ctest --test-dir build --output-on-failure -j"$cores" -L unit || status=1
ctest --test-dir build --output-on-failure -j"$cores" -LE unit || status=1

# CI, or whoever asks, also runs the sanitizer builds and the fuzzers
if [ $status -eq 0 ] && { [ "${CI:-}" = true ] || [ "${1:-}" = --sanitizers ]; }; then
  bash Scripts/test-sanitizers.sh || status=$?
fi
exit $status
