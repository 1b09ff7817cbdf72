#!/usr/bin/env bash
# Builds the Debian package from the build tree, installs it on this machine,
# runs the installed program's check with the installed plug-in on SQLite, and
# purges the package again. Installing needs root: without it the test is
# skipped (exit 77) and says so. A machine that has the package already is left alone.
set -euo pipefail

build_dir=$1
source_dir=$2
package=odbc-storage

fail() { echo "package test: $*" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
  echo "package test: skipped, not root: it installs the package with dpkg -i and removes it with dpkg --purge" >&2
  exit 77
fi

# One package test at a time on a machine, whichever build tree it runs from
exec 9>/var/lock/odbc-storage-package-test.lock
flock -w 600 9 || fail "another package test holds /var/lock/odbc-storage-package-test.lock"

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'installed'; then
  fail "$package is installed on this machine already; this test would replace and then remove it"
fi

work=$(mktemp -d)
installed=false
cleanup() {
  if $installed; then
    dpkg --purge "$package" >/dev/null || echo "package test: dpkg --purge $package failed" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb=$(ls "$work"/package/"$package"_*.deb)
echo "package test: built $(basename "$deb")"

info=$(dpkg-deb -I "$deb")
echo "$info" | grep -E '^ (Package|Version|Depends|Recommends):'
depends=$(echo "$info" | sed -n 's/^ Depends: //p')
for library in libodbc2 libboost-thread1.74.0 libboost-regex1.74.0 libboost-chrono1.74.0 libjsoncpp25 libltdl7; do
  echo "$depends" | grep -q "\b$library\b" || fail "Depends lacks $library: $depends"
done
for driver in libsqliteodbc odbc-postgresql odbc-mariadb tdsodbc; do
  echo "$info" | grep -q "^ Recommends:.*\b$driver\b" || fail "Recommends lacks $driver"
done

contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/odbc-storage-tool ./usr/lib/tolvane/plugins/libOdbcStorage.so \
            ./usr/share/man/man1/odbc-storage-tool.1.gz ./usr/share/doc/odbc-storage/README.md \
            ./usr/share/doc/odbc-storage/Reference.md.gz ./usr/share/doc/odbc-storage/copyright \
            ./usr/share/doc/odbc-storage/changelog.Debian.gz ./usr/share/doc/odbc-storage/examples/sqlite.json; do
  echo "$contents" | grep -q " $file\$" || fail "the package lacks $file"
done

# Debian's own checks: no error may remain, and nothing at all on the man page
lintian_report=$(lintian --fail-on error --display-info --pedantic --tag-display-limit 0 "$deb" 2>&1) ||
  { echo "$lintian_report" >&2; fail "lintian found errors in $(basename "$deb")"; }
echo "$lintian_report" | grep -v 'running with root privileges' || true
if grep -q 'usr/share/man/' <<<"$lintian_report"; then fail "lintian reports on the man page"; fi
echo "package test: lintian found no error, and nothing on the man page"

installed=true
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }

# The installed program, away from the build tree, finds the installed plug-in by itself
sed "s|/tmp/odbc-storage-demo.sqlite|$work/check.sqlite|" /usr/share/doc/odbc-storage/examples/sqlite.json >"$work/sqlite.json"
report=$(cd "$work" && /usr/bin/odbc-storage-tool check sqlite.json) || { echo "$report" >&2; fail "check failed"; }
echo "$report"
echo "$report" | grep -q '^Plug-in             /usr/lib/tolvane/plugins/libOdbcStorage.so (odbc-storage 1.2)$' ||
  fail "check did not use the installed plug-in"
echo "$report" | grep -q '^Result              passed$' || fail "check did not pass"

# The man page holds the program's help, and the README speaks of what is installed
zcat /usr/share/man/man1/odbc-storage-tool.1.gz | grep -q '^\.SS rm$' || fail "the man page lacks the command rm"
grep -q '/usr/lib/tolvane/plugins/libOdbcStorage.so' /usr/share/doc/odbc-storage/README.md ||
  fail "the installed README does not name the installed plug-in"
! grep -qE 'Scripts/|docs/Reference.md\)' /usr/share/doc/odbc-storage/README.md ||
  fail "the installed README speaks of the source tree"

dpkg --purge "$package" >/dev/null
installed=false
[ ! -e /usr/bin/odbc-storage-tool ] && [ ! -e /usr/lib/tolvane/plugins/libOdbcStorage.so ] ||
  fail "files of the package are left after dpkg --purge"
echo "package test: installed, checked and purged"
