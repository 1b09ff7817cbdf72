#!/usr/bin/env bash
# Shakes the tests that depend on time: runs the labels servers, faults,
# network, replication and topology N times on the cores this script may use
# (its affinity: taskset -c 0,1 bash Scripts/shake.sh 5), beside a CPU spinner
# at nice 19 on each of those cores, and prints every failure with its test and
# the file:line of each failed check. Builds build/ first, as Scripts/test.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "Usage: Scripts/shake.sh [ROUNDS] [LABEL...]   (3 rounds of servers faults network replication topology by default)" >&2
  exit 2
}

rounds=${1:-3}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || usage
shift || true
labels=("$@")
[ ${#labels[@]} -gt 0 ] || labels=(servers faults network replication topology)
label_regex="^($(IFS='|'; echo "${labels[*]}"))\$"

# The cores of this process's affinity, one per line ("0-2,5" -> 0 1 2 5)
allowed_cores() {
  local list range
  list=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)
  for range in ${list//,/ }; do
    if [[ $range == *-* ]]; then seq "${range%-*}" "${range#*-}"; else echo "$range"; fi
  done
}

cores=$(nproc) # honours the affinity
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DODBC_STORAGE_BUILD_BENCHMARKS=ON -DODBC_STORAGE_WERROR=ON)
cmake -S . -B build "${options[@]}" >/dev/null
cmake --build build -j"$cores" >/dev/null

spinners=()
stop_everything() {
  [ ${#spinners[@]} -eq 0 ] || kill "${spinners[@]}" 2>/dev/null || true
  bash Scripts/test-servers.sh stop-every-set build
}
trap stop_everything EXIT
trap 'exit 130' INT TERM

for core in $(allowed_cores); do
  taskset -c "$core" nice -n 19 sh -c 'while :; do :; done' &
  spinners+=($!)
done
echo "shake: ${labels[*]}, $rounds rounds, -j$cores on cores $(allowed_cores | paste -sd,), ${#spinners[@]} spinners at nice 19"

# Each failed test of a ctest log with the file:line of its failed checks
report_failures() {
  awk '
    /Test +#[0-9]+: / {
      test = ""
      if ($0 !~ /\*\*\*/ || $0 ~ /\*\*\*Skipped/) next
      test = $0; sub(/.*Test +#[0-9]+: /, "", test); sub(/ \.+.*$/, "", test)
      status = $0; sub(/.*\*\*\*/, "", status); sub(/ +[0-9.]+ sec.*$/, "", status)
      print "  " test " (" status ")"
      next
    }
    test != "" && /^[^ ]+:[0-9]+: Failure$/ { sub(/: Failure$/, ""); print "    " $0 }
    test != "" && /^unknown file: Failure$/ { print "    an exception the test did not catch" }
  ' "$1"
}

logs=build/shake
mkdir -p "$logs"
failed_rounds=0
for round in $(seq 1 "$rounds"); do
  log=$logs/round-$round.log
  start=$(date +%s)
  if ctest --test-dir build --output-on-failure -j"$cores" -L "$label_regex" >"$log" 2>&1; then
    echo "round $round: passed in $(($(date +%s) - start)) s"
  else
    failed_rounds=$((failed_rounds + 1))
    echo "round $round: FAILED in $(($(date +%s) - start)) s ($log):"
    report_failures "$log"
  fi
done

echo "shake: $failed_rounds of $rounds rounds failed"
[ $failed_rounds -eq 0 ]
