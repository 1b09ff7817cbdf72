#!/usr/bin/env bash
# Builds the plug-in, then has the host program load it with the SQLite
# example configuration and show what it reports.
set -euo pipefail
cd "$(dirname "$0")/.."

bash Scripts/install-dependencies.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"

tool=build/Tool/odbc-storage-tool
if [ ! -x "$tool" ]; then
  echo "demo: $tool was not built: the host program is missing from this checkout" >&2
  exit 1
fi

# The drivers registered for the build, independent of the machine's /etc/odbcinst.ini.
bash Scripts/test-servers.sh write-odbc-config build/odbc
export ODBCSYSINI=$PWD/build/odbc ODBCINI=$PWD/build/odbc/odbc.ini
exec "$tool" demo Examples/sqlite.json
