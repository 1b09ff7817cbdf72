#!/usr/bin/env bash
# Installs the Debian packages needed to build the plug-in and run its tests.
# Does nothing (not even apt-get update) when everything is already there.
set -euo pipefail

# The one list of packages: add new ones here.
PACKAGES=(
  cmake g++ make pkg-config python3
  unixodbc unixodbc-dev libltdl-dev
  libboost-thread-dev libboost-regex-dev libjsoncpp-dev
  libgtest-dev libgmock-dev
  libsqliteodbc odbc-postgresql odbc-mariadb tdsodbc
  postgresql mariadb-server mariadb-client sqlite3
  galera-4 rsync mariadb-plugin-spider
  pgbouncer patroni etcd-server etcd-client haproxy curl
  libsqlite3-dev libpq-dev libmariadb-dev
  dpkg-dev file lintian man-db openssl socat nftables
  valgrind clang-14 libclang-rt-14-dev clang-format
  gnuplot-nox
)

missing=()
for package in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$package")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All ${#PACKAGES[@]} Debian packages are installed."
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=()
[ "$(id -u)" -eq 0 ] || SUDO=(sudo)

# The test servers are started by the project's own scripts: the packages'
# system services must stay down, so deny them for this install if nothing
# on the machine does already.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${SUDO[@]}" tee "$policy" >/dev/null
  "${SUDO[@]}" chmod 755 "$policy"
  trap '"${SUDO[@]}" rm -f "$policy"' EXIT
fi

export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
