#!/usr/bin/env bash
# The full storage benchmark in one command: builds in Release, starts the test
# servers (with their poolers), the replicated servers and the Patroni cluster
# behind HAProxy with the project's script, runs every
# measurement into samples.tsv, renders results.md and the charts from it with
# report.py and gnuplot in Benchmarks/results/, and stops the servers. Arguments
# go to the program, e.g. --smoke, --products sqlite or --scenarios
# pool,bigwriter,poolmemory (the pool of connections alone).
# Takes about an hour; run it in the background and follow its output.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCHMARK_BUILD_DIR:-$root/build-bench}
output=${BENCHMARK_OUTPUT_DIR:-$root/Benchmarks/results}
state=$build/benchmark-servers
work=$build/benchmark-work

bash "$root/Scripts/install-dependencies.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DODBC_STORAGE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target StorageBenchmark OdbcStorage >/dev/null

replicated=$build/benchmark-replication-servers
failover=$build/benchmark-failover-servers
trap 'bash "$root/Scripts/test-servers.sh" stop "$state" >/dev/null; bash "$root/Scripts/test-servers.sh" stop-replication "$replicated" >/dev/null; bash "$root/Scripts/test-servers.sh" stop-failover "$failover" >/dev/null; rm -rf "$work"' EXIT
bash "$root/Scripts/test-servers.sh" start "$state"
bash "$root/Scripts/test-servers.sh" start-replication "$replicated"
bash "$root/Scripts/test-servers.sh" start-failover "$failover"
export ODBC_STORAGE_TEST_SERVERS=$state/servers.env
export ODBC_STORAGE_REPLICATION_SERVERS=$replicated/servers.env
export ODBC_STORAGE_FAILOVER_SERVERS=$failover/servers.env
export ODBCSYSINI=$state/odbc
export ODBCINI=$state/odbc/odbc.ini

rm -rf "$work"
status=0
"$build/Benchmarks/StorageBenchmark" --plugin "$build/StoragePlugin/libOdbcStorage.so" --work "$work" --output "$output" "$@" ||
  status=$?
python3 "$root/Benchmarks/report.py" "$output/samples.tsv"

# A chart for each kind of data the scenarios that ran left
if command -v gnuplot >/dev/null; then
  for chart in throughput:chart pool:pool-chart; do
    if compgen -G "$output/${chart#*:}-*.dat" >/dev/null; then
      gnuplot -e "directory='$output'" "$root/Benchmarks/${chart%%:*}.gp"
    fi
  done
else
  echo "run.sh: gnuplot is missing (Debian package gnuplot-nox): no chart" >&2
fi
exit $status
