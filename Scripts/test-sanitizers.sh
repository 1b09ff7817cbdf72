#!/usr/bin/env bash
# What the ordinary build cannot check, each in a build directory of its own
# with its own test servers:
#   build-asan  the suite but the clusters, the network faults and the slow tests, with
#               AddressSanitizer and UndefinedBehaviorSanitizer
#   build-tsan  the storage tests, the pool's, concurrency and network faults included, with ThreadSanitizer
#   build-fuzz  each libFuzzer target for ODBC_STORAGE_FUZZ_SECONDS (clang)
# Scripts/test.sh runs it when CI=true; the memcheck life cycle belongs to the
# ordinary suite. The dependencies must be installed (Scripts/install-dependencies.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

cores=$(nproc)
fuzz_seconds=${ODBC_STORAGE_FUZZ_SECONDS:-45}
suppressions=$PWD/Tests/Sanitizers/LeakSanitizer.supp
thread_suppressions=$PWD/Tests/Sanitizers/ThreadSanitizer.supp

# Every report fails its test (UBSan's are fatal by the build's flags)
# malloc of a size no memory can hold returns null as it does unsanitized; operator new
# aborts all the same in GCC 12's runtime, so the bad-input tests leave that size out
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:allocator_may_return_null=1
export LSAN_OPTIONS=suppressions=$suppressions:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$thread_suppressions

# Should ctest be interrupted before its fixture's cleanup, stop the servers anyway.
# Each fixture the tests of either build may start (the failover and network tests have servers of their own)
trap 'for dir in build-asan build-tsan; do bash Scripts/test-servers.sh stop-every-set $dir 2>/dev/null || true; done' EXIT

# Instrumented copies of megabytes are slow: the 16 threads of the concurrency test do fewer operations
run_ctest() {
  local dir=$1 operations=$2
  shift 2
  ODBC_STORAGE_OPERATIONS_PER_THREAD=$operations ctest --test-dir "$dir" --output-on-failure -j"$cores" "$@"
}

step() { echo "== $* ($(date +%T))"; }

step "AddressSanitizer and UndefinedBehaviorSanitizer: build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DODBC_STORAGE_SANITIZE=address,undefined -DODBC_STORAGE_BUILD_BENCHMARKS=ON
cmake --build build-asan -j"$cores"
# The clusters, the network faults and the files of a gigabyte run once, unsanitized: what they
# reach of the code the other tests reach too, and instrumented they would double CI's time
step "AddressSanitizer and UndefinedBehaviorSanitizer: every test but the clusters', the network faults' and the slow ones"
run_ctest build-asan 25 -LE 'replication|topology|network|slow'

step "ThreadSanitizer: build"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DODBC_STORAGE_SANITIZE=thread
cmake --build build-tsan -j"$cores"
# The network faults are where the watchdog cancels statements of other threads; answers
# may come later than the plain build's (an instrumented host 7.0 s into a bound of 5 s)
step "ThreadSanitizer: storage tests and the network faults"
ODBC_STORAGE_TIME_SLACK_SECONDS=4 run_ctest build-tsan 12 -R 'Storage|^Network\.' -E 'Benchmark|ToolCopyMemory' -LE slow

step "Fuzzers: build"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DODBC_STORAGE_BUILD_TESTS=OFF -DODBC_STORAGE_BUILD_FUZZERS=ON
cmake --build build-fuzz -j"$cores" --target fuzzers
for source in Tests/Fuzz/*Fuzzer.cpp; do
  fuzzer=$(basename "$source" .cpp)
  step "Fuzzers: $fuzzer for ${fuzz_seconds}s"
  # New inputs go to a scratch corpus; the seeds in the repository only change by hand
  scratch=build-fuzz/corpus/$fuzzer
  mkdir -p "$scratch" build-fuzz/findings
  dictionary=()
  [ -f "Tests/Fuzz/$fuzzer.dict" ] && dictionary=(-dict="Tests/Fuzz/$fuzzer.dict")
  "build-fuzz/Tests/Fuzz/$fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/findings/$fuzzer-" "${dictionary[@]}" "$scratch" "Tests/Fuzz/corpus/$fuzzer"
done
step "Sanitizers and fuzzers: all passed"
