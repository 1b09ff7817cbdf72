#!/usr/bin/env bash
# Starts and stops the PostgreSQL and MariaDB servers that the tests talk to.
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: test-servers.sh COMMAND STATE_DIR [NODE]

  start               Start a PostgreSQL cluster and a MariaDB server whose data live
                      under STATE_DIR, listening on 127.0.0.1 (free ports) and on unix
                      sockets, and PgBouncer in front of PostgreSQL once in session and once
                      in transaction mode; write STATE_DIR/servers.env and STATE_DIR/odbc/.
                      Whatever an earlier start left for this STATE_DIR is stopped and removed first.
  stop                Stop the servers and poolers by their recorded PIDs and remove their data.
                      Succeeds when nothing runs.
  restart-postgresql  Fast shutdown and start again on the same data and port.
  kill-postgresql     Immediate shutdown of PostgreSQL (no checkpoint, crash recovery at next start).
  start-postgresql    Start PostgreSQL again on the same data and port.
  kill-mariadb        SIGKILL the recorded mariadbd PID.
  start-mariadb       Start MariaDB again on the same data and port.
  start-mariadb-without-tls
                      Start, once, a second MariaDB that offers no TLS, on the port
                      MARIADB_WITHOUT_TLS_PORT of servers.env, with the same users (stop stops it).
  write-odbc-config   Write DIR/odbcinst.ini and an empty DIR/odbc.ini (STATE_DIR is the DIR).

  start-small-mariadb Start, in a STATE_DIR of its own, a MariaDB server whose max_allowed_packet
                      is 1 MiB, on 127.0.0.1 (a free port) and a unix socket; write
                      STATE_DIR/servers.env (MARIADB_* keys only) and STATE_DIR/odbc/.
  stop-small-mariadb  Stop it by its recorded PID and remove its data.

  start-replication   Start, in a STATE_DIR of their own, a PostgreSQL primary with a
                      synchronous streaming standby and a three-node MariaDB Galera cluster,
                      on 127.0.0.1, and HAProxy in front of the Galera nodes (node 1, the
                      others as backups); write STATE_DIR/servers.env (PG_PORT is the primary,
                      MARIADB_PORT node 1, GALERA_PROXY_PORT the proxy) and STATE_DIR/odbc/.
  stop-replication    Stop all five servers and the proxy by their recorded PIDs and remove their data.
  kill-pg-primary     Immediate shutdown of the PostgreSQL primary.
  promote-pg-standby  Promote the standby; it names no synchronous standby of its own.
  kill-galera-node    SIGKILL the mariadbd of Galera node NODE (1, 2 or 3).
  start-galera-node   Start Galera node NODE again; it rejoins the cluster and returns once synced.
  isolate-galera-node Cut NODE off from the others (gmcast.isolate): it runs on, but outside
                      the primary component, so it refuses application statements.
  rejoin-galera-node  End the isolation of NODE; returns once it is synced again.

  start-failover      Start, in a STATE_DIR of their own, etcd and three PostgreSQL nodes run by
                      Patroni (synchronous mode), and HAProxy, whose port leads to the primary
                      as Patroni's REST API names it; write STATE_DIR/servers.env (PG_PORT is
                      the proxy's) and STATE_DIR/odbc/.
  stop-failover       Stop HAProxy, the Patroni nodes and etcd by their recorded PIDs and remove
                      their data.
  kill-patroni-primary SIGKILL the postmaster of the node that is primary now.
  switchover-patroni  Have Patroni hand the primary's role to its synchronous standby.
  wait-patroni-cluster Return once there is one primary and every other node streams from it.

  start-shards        Start, in a STATE_DIR of their own, a PostgreSQL server with postgres_fdw
                      in template1 (its use granted to the tests' role) and two small PostgreSQL
                      servers, the shards, with the same roles; a MariaDB server with the Spider
                      engine and three small MariaDB servers, its shards, with the same users; all
                      on 127.0.0.1. Write STATE_DIR/servers.env (PG_PORT and MARIADB_PORT are the
                      main servers, PG_SHARD_PORT_1 and 2, MARIADB_SHARD_PORT_1 to 3 the shards)
                      and STATE_DIR/odbc/.
  stop-shards         Stop the seven servers by their recorded PIDs and remove their data.
  kill-pg-shard       SIGQUIT (immediate shutdown) the recorded postmaster PID of PostgreSQL shard NODE (1 or 2).
  start-pg-shard      Start PostgreSQL shard NODE again on the same data and port.
  kill-mariadb-shard  SIGKILL the recorded mariadbd PID of MariaDB shard NODE (1, 2 or 3).
  start-mariadb-shard Start MariaDB shard NODE again on the same data and port.

servers.env holds the ports, users and generated passwords: it is readable by its owner only.
Both servers also take TLS, with a certificate for 127.0.0.1 (not localhost) signed by a
test CA made under STATE_DIR/tls; a second user on each may connect over TLS only.
USAGE
}

case "${1:-}:$#" in
  *-galera-node:3|*-shard:3|*:2) ;;
  *) usage >&2; exit 2 ;;
esac
command=$1
STATE_DIR=$2
NODE=${3:-}

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
PG_ROLE=tolvane
MARIADB_ROLE=tolvane
PG_TLS_ROLE=tolvane_tls
MARIADB_TLS_ROLE=tolvane_tls
READY_TIMEOUT=60

die() { echo "test-servers: $*" >&2; exit 1; }
say() { echo "test-servers: $*"; }

# Passwords never reach the terminal, even inside a server's log.
mask() {
  local filter=()
  [ -n "${PG_PASSWORD:-}" ] && filter+=(-e "s/${PG_PASSWORD}/********/g")
  [ -n "${MARIADB_PASSWORD:-}" ] && filter+=(-e "s/${MARIADB_PASSWORD}/********/g")
  [ -n "${PG_TLS_PASSWORD:-}" ] && filter+=(-e "s/${PG_TLS_PASSWORD}/********/g")
  [ -n "${MARIADB_TLS_PASSWORD:-}" ] && filter+=(-e "s/${MARIADB_TLS_PASSWORD}/********/g")
  if [ ${#filter[@]} -gt 0 ]; then sed "${filter[@]}"; else cat; fi
}

show_log() {
  local title=$1 file=$2
  [ -f "$file" ] || return 0
  echo "----- last lines of $title ($file) -----" >&2
  tail -n 40 "$file" | mask >&2
  echo "-----" >&2
}

write_odbc_config() {
  local dir=$1 arch=""
  arch=$(gcc -dumpmachine 2>/dev/null || true)
  find_driver() {
    local candidate
    for candidate in ${arch:+/usr/lib/$arch/odbc/$1} /usr/lib/*/odbc/"$1" /usr/lib/odbc/"$1"; do
      [ -e "$candidate" ] && { echo "$candidate"; return 0; }
    done
    return 1
  }
  local sqlite postgresql mariadb freetds
  sqlite=$(find_driver libsqlite3odbc.so) || die "no SQLite3 ODBC driver (libsqlite3odbc.so): run Scripts/install-dependencies.sh"
  postgresql=$(find_driver psqlodbcw.so) || die "no PostgreSQL ODBC driver (psqlodbcw.so): run Scripts/install-dependencies.sh"
  mariadb=$(find_driver libmaodbc.so) || die "no MariaDB ODBC driver (libmaodbc.so): run Scripts/install-dependencies.sh"
  freetds=$(find_driver libtdsodbc.so) || die "no FreeTDS ODBC driver (libtdsodbc.so): run Scripts/install-dependencies.sh"
  mkdir -p "$dir"
  # The PostgreSQL driver would otherwise write a /tmp/psqlodbc_*.log per process.
  cat >"$dir/odbcinst.ini.new" <<INI
[SQLite3]
Description=SQLite3 ODBC driver
Driver=$sqlite

[PostgreSQL Unicode]
Description=PostgreSQL ODBC driver (Unicode)
Driver=$postgresql
CommLog=0
Debug=0

[MariaDB Unicode]
Description=MariaDB ODBC driver (Unicode)
Driver=$mariadb

[FreeTDS]
Description=FreeTDS ODBC driver
Driver=$freetds
INI
  mv "$dir/odbcinst.ini.new" "$dir/odbcinst.ini"
  : >"$dir/odbc.ini"
}

# Free ports (two unless COUNT says) below the kernel's ephemeral range, so
# that no client connection can take one while its server is down for a restart.
pick_ports() {
  python3 - "${1:-2}" <<'PY'
import sys
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
candidates = list(range(15000, max(15001, low)))
random.shuffle(candidates)
found = []
for port in candidates:
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
    found.append(port)
    if len(found) == int(sys.argv[1]):
        break
if len(found) < int(sys.argv[1]):
    raise SystemExit("no free port")
print(*found)
PY
}

generate_password() { od -An -tx1 -N18 /dev/urandom | tr -d ' \n'; }

is_root() { [ "$(id -u)" -eq 0 ]; }

# PostgreSQL refuses to run as root: as root, its programs run as "postgres".
as_pg() {
  if is_root; then
    (cd / && runuser -u postgres -- "$@" 9>&-)
  else
    (cd / && "$@" 9>&-)
  fi
}

# A server's directory: STATE_DIR/NAME, or, when its owner cannot reach
# STATE_DIR or a socket path there would be too long, a directory under /tmp
# that STATE_DIR/NAME links to. Prints the real path.
make_server_dir() {
  local name=$1 owner=$2 dir="$STATE_DIR/$1" probe
  mkdir -p "$dir"
  [ "$owner" = "$(id -un)" ] || chown "$owner": "$dir"
  chmod 700 "$dir"
  probe=(test -w "$dir" -a -x "$dir")
  [ "$owner" = "$(id -un)" ] || probe=(runuser -u "$owner" -- "${probe[@]}")
  if [ ${#dir} -le 70 ] && (cd / && "${probe[@]}") 2>/dev/null; then
    echo "$dir"
    return
  fi
  rmdir "$dir"
  local elsewhere
  elsewhere=$(mktemp -d "/tmp/odbc-storage-$name.XXXXXX")
  [ "$owner" = "$(id -un)" ] || chown "$owner": "$elsewhere"
  chmod 700 "$elsewhere"
  ln -s "$elsewhere" "$dir"
  echo "$elsewhere"
}

server_dir() {
  local dir="$STATE_DIR/$1"
  [ -e "$dir" ] || return 1
  readlink -f "$dir"
}

remove_server_dir() {
  local dir="$STATE_DIR/$1" target
  if [ -L "$dir" ]; then
    target=$(readlink "$dir")
    case "$target" in
      /tmp/odbc-storage-"$1".*) rm -rf -- "$target" ;;
      *) echo "test-servers: leaving $target alone: not made by this script" >&2 ;;
    esac
    rm -f -- "$dir"
  else
    rm -rf -- "$dir"
  fi
}

# Keeps a stopped server's log (LOG, in its directory) as STATE_DIR/logs/NAME.log
# for whoever looks into a failure, and removes the rest.
retire_server_dir() {
  local dir
  if dir=$(server_dir "$1"); then
    mkdir -p "$STATE_DIR/logs"
    cp -f "$dir/$2" "$STATE_DIR/logs/$1.log" 2>/dev/null || true
  fi
  remove_server_dir "$1"
}

# The PID of a pid file, if that process is alive and runs on DATA_DIR.
live_pid() {
  local pid_file=$1 data_dir=$2 pid
  [ -f "$pid_file" ] || return 1
  pid=$(head -n 1 "$pid_file" | tr -dc 0-9)
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$data_dir" || return 1
  echo "$pid"
}

wait_gone() {
  local pid=$1 waited=0
  while [ -e "/proc/$pid" ] && [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" != Z ]; do
    [ $waited -lt $((READY_TIMEOUT * 10)) ] || return 1
    sleep 0.1
    waited=$((waited + 1))
  done
}

# Polls COMMAND... until it succeeds; after READY_TIMEOUT shows LOG and fails with WHY.
wait_until() {
  local why=$1 log=$2 waited=0
  shift 2
  until "$@"; do
    [ $waited -lt $((READY_TIMEOUT * 5)) ] || { show_log "$log" "$log"; die "$why within ${READY_TIMEOUT}s"; }
    sleep 0.2
    waited=$((waited + 1))
  done
}

# Starts COMMAND in a session of its own (nothing aimed at the caller's process
# group reaches it), its output appended to LOG, and returns once READY (a
# command) succeeds; kills it and fails if it exits first or takes longer than
# READY_TIMEOUT. Usage: launch WHAT LOG READY... -- COMMAND...
launch() {
  local what=$1 log=$2 ready=()
  shift 2
  while [ "$1" != -- ]; do ready+=("$1"); shift; done
  shift
  touch "$log"
  (cd / && exec setsid "$@" </dev/null >>"$log" 2>&1 9>&-) &
  LAUNCHED=$!
  local waited=0
  until "${ready[@]}" >/dev/null 2>&1; do
    if ! kill -0 "$LAUNCHED" 2>/dev/null || [ $waited -ge $((READY_TIMEOUT * 5)) ]; then
      kill -KILL "$LAUNCHED" 2>/dev/null || true
      show_log "the log of $what" "$log"
      die "$what did not start within ${READY_TIMEOUT}s"
    fi
    sleep 0.2
    waited=$((waited + 1))
  done
}

# Sends SIGNAL to PID and waits for it to go, killing it if it ignores the signal.
stop_pid() {
  local what=$1 pid=$2 signal=$3
  kill "-$signal" "$pid" 2>/dev/null || true
  wait_gone "$pid" || { echo "test-servers: $what ($pid) ignored SIG$signal: killing it" >&2; kill -KILL "$pid" 2>/dev/null || true; wait_gone "$pid"; }
}

# ---- TLS ----

# A test CA that signs the servers' certificate, and a second CA that signs
# nothing, for clients that must refuse the servers. EC keys: quick handshakes.
tls_paths() {
  TLS_DIR=$STATE_DIR/tls
  TLS_CA_FILE=$TLS_DIR/ca.crt
  TLS_OTHER_CA_FILE=$TLS_DIR/other-ca.crt
  TLS_CERT_FILE=$TLS_DIR/server.crt
  TLS_KEY_FILE=$TLS_DIR/server.key
}

make_tls_ca() {
  local name=$1 subject=$2
  openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -days 30 \
    -subj "/CN=$subject" -keyout "$TLS_DIR/$name.key" -out "$TLS_DIR/$name.crt" 2>>"$TLS_DIR/openssl.log"
}

make_tls_files() {
  tls_paths
  rm -rf -- "$TLS_DIR"
  mkdir -p "$TLS_DIR"
  (
    umask 077
    make_tls_ca ca "odbc-storage test CA" &&
      make_tls_ca other-ca "odbc-storage unrelated CA" &&
      openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -subj "/CN=127.0.0.1" \
        -keyout "$TLS_KEY_FILE" -out "$TLS_DIR/server.csr" 2>>"$TLS_DIR/openssl.log" &&
      openssl x509 -req -in "$TLS_DIR/server.csr" -CA "$TLS_CA_FILE" -CAkey "$TLS_DIR/ca.key" -CAcreateserial \
        -days 30 -extfile <(printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n') \
        -out "$TLS_CERT_FILE" 2>>"$TLS_DIR/openssl.log"
  ) || { show_log "openssl" "$TLS_DIR/openssl.log"; die "could not make the test certificates"; }
  rm -f "$TLS_DIR/server.csr" "$TLS_DIR/other-ca.key"
  # Clients of any user read the CAs; only the servers read the key.
  chmod 755 "$TLS_DIR"
  chmod 644 "$TLS_CA_FILE" "$TLS_OTHER_CA_FILE" "$TLS_CERT_FILE"
}

# ---- PostgreSQL ----

pg_paths() {
  PG_ROOT=$(server_dir postgresql) || return 1
  PG_DATA=$PG_ROOT/data
  PG_SOCKET_DIR=$PG_ROOT/socket
  PG_LOG=$PG_ROOT/postgresql.log
}

pg_pid() { pg_paths && live_pid "$PG_DATA/postmaster.pid" "$PG_DATA"; }

pg_owner() { if is_root; then echo postgres; else id -un; fi; }

init_postgresql() {
  PG_ROOT=$(make_server_dir postgresql "$(pg_owner)")
  pg_paths
  as_pg mkdir -m 700 "$PG_SOCKET_DIR"
  as_pg "$PG_BIN/initdb" --pgdata="$PG_DATA" --username=postgres --encoding=UTF8 --no-locale \
    --auth-local=trust --auth-host=scram-sha-256 >"$PG_ROOT/initdb.log" 2>&1 ||
    { show_log "initdb" "$PG_ROOT/initdb.log"; die "initdb failed"; }
  # Test data need no durability; speed matters more.
  as_pg tee -a "$PG_DATA/postgresql.conf" >/dev/null <<CONF
listen_addresses = '127.0.0.1'
port = $PG_PORT
unix_socket_directories = '$PG_SOCKET_DIR'
max_connections = 200
# Speed without losing a commit when the server process is killed (only an
# operating-system crash could lose data): tests kill the server on purpose
fsync = off
full_page_writes = off
ssl = on
ssl_cert_file = 'server.crt'
ssl_key_file = 'server.key'
CONF
  configure_postgresql_tls
}

# The server reads its key only if it owns it, so it gets its own copies.
# The TLS user is refused without TLS, by a line before initdb's own.
configure_postgresql_tls() {
  as_pg tee "$PG_DATA/server.crt" <"$TLS_CERT_FILE" >/dev/null
  (umask 077; as_pg tee "$PG_DATA/server.key" <"$TLS_KEY_FILE" >/dev/null)
  as_pg chmod 600 "$PG_DATA/server.key"
  local hba
  hba=$(printf 'hostnossl all %s all reject\nhostssl all %s 127.0.0.1/32 scram-sha-256\n' "$PG_TLS_ROLE" "$PG_TLS_ROLE"
        as_pg cat "$PG_DATA/pg_hba.conf")
  as_pg tee "$PG_DATA/pg_hba.conf" >/dev/null <<<"$hba"
}

# Usage: pg_ctl_start WHAT DATA LOG
pg_ctl_start() {
  as_pg "$PG_BIN/pg_ctl" start --pgdata="$2" --log="$3" --wait --timeout=$READY_TIMEOUT >/dev/null ||
    { show_log "the log of $1" "$3"; die "$1 did not start within ${READY_TIMEOUT}s"; }
}

# Usage: pg_ctl_stop WHAT DATA PID MODE
pg_ctl_stop() {
  as_pg "$PG_BIN/pg_ctl" stop --pgdata="$2" --mode="$4" --wait --timeout=$READY_TIMEOUT >/dev/null ||
    { echo "test-servers: $1 ($3) ignored a $4 shutdown: killing it" >&2; kill -KILL "$3" 2>/dev/null || true; }
  wait_gone "$3" || die "$1 ($3) is still running"
}

start_postgresql() {
  pg_paths || die "no PostgreSQL data under $STATE_DIR: run start first"
  if pg_pid >/dev/null; then say "PostgreSQL already runs"; return; fi
  pg_ctl_start PostgreSQL "$PG_DATA" "$PG_LOG"
}

create_postgresql_role() {
  local port
  port=$(sed -n "s/^port = //p" "$PG_DATA/postgresql.conf" | tail -n 1)
  # The statement carries the password: keep it out of the server's log.
  "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$PG_SOCKET_DIR" -p "$port" -U postgres -d postgres \
    >/dev/null 2>"$STATE_DIR/psql.err" <<SQL ||
SET log_min_error_statement = panic;
CREATE ROLE $PG_ROLE LOGIN CREATEDB PASSWORD '$PG_PASSWORD';
GRANT pg_signal_backend TO $PG_ROLE;
CREATE ROLE $PG_TLS_ROLE LOGIN CREATEDB PASSWORD '$PG_TLS_PASSWORD';
SQL
    { show_log "psql" "$STATE_DIR/psql.err"; die "could not create the PostgreSQL role"; }
  rm -f "$STATE_DIR/psql.err"
}

stop_postgresql() {
  local mode=$1 pid
  pg_paths || return 0
  pid=$(pg_pid) || return 0
  pg_ctl_stop PostgreSQL "$PG_DATA" "$pid" "$mode"
}

# ---- PgBouncer ----
# One pooler per pooling mode in front of the test PostgreSQL; in transaction
# mode with a pool of 2 server connections per database and user, so that a
# client with more connections than that shares them. It knows the role by
# its SCRAM verifier only, as the server does.

PGBOUNCER_MODES=(session transaction)

# As the owner of PostgreSQL's files, in this process (no fork), so that $! is the daemon's PID.
as_pg_exec=()
is_root && as_pg_exec=(setpriv --reuid=postgres --regid=postgres --init-groups)

pgbouncer_paths() {
  PGBOUNCER_ROOT=$(server_dir "pgbouncer-$1") || return 1
  PGBOUNCER_CONFIG=$PGBOUNCER_ROOT/pgbouncer.ini
  PGBOUNCER_PID_FILE=$PGBOUNCER_ROOT/pgbouncer.pid
  PGBOUNCER_LOG=$PGBOUNCER_ROOT/pgbouncer.log
}

pgbouncer_pid() { pgbouncer_paths "$1" && live_pid "$PGBOUNCER_PID_FILE" "$PGBOUNCER_CONFIG"; }

# A client keeps its server connection for its whole session in session mode,
# so there the pool must hold as many as the tests' plug-in opens (4).
pgbouncer_pool_size() { if [ "$1" = session ]; then echo 4; else echo 2; fi; }

pgbouncer_port() { local name="PGBOUNCER_${1^^}_PORT"; echo "${!name}"; }

tcp_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

init_pgbouncer() {
  local mode=$1 verifier
  PGBOUNCER_ROOT=$(make_server_dir "pgbouncer-$mode" "$(pg_owner)")
  pgbouncer_paths "$mode"
  verifier=$(run_pg_admin "$PG_SOCKET_DIR" "$PG_PORT" "SELECT rolpassword FROM pg_authid WHERE rolname = '$PG_ROLE'")
  as_pg tee "$PGBOUNCER_CONFIG" >/dev/null <<INI
[databases]
* = host=127.0.0.1 port=$PG_PORT

[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $(pgbouncer_port "$mode")
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $PGBOUNCER_ROOT/userlist.txt
pool_mode = $mode
default_pool_size = $(pgbouncer_pool_size "$mode")
INI
  (umask 077; printf '"%s" "%s"\n' "$PG_ROLE" "$verifier" | as_pg tee "$PGBOUNCER_ROOT/userlist.txt" >/dev/null)
}

start_pgbouncer() {
  local mode=$1
  pgbouncer_paths "$mode" || die "no PgBouncer ($mode) under $STATE_DIR: run start first"
  if pgbouncer_pid "$mode" >/dev/null; then say "PgBouncer ($mode) already runs"; return; fi
  launch "PgBouncer ($mode)" "$PGBOUNCER_LOG" tcp_open "$(pgbouncer_port "$mode")" -- \
    "${as_pg_exec[@]}" pgbouncer "$PGBOUNCER_CONFIG"
  echo "$LAUNCHED" >"$PGBOUNCER_PID_FILE"
}

stop_pgbouncer() {
  local pid
  pid=$(pgbouncer_pid "$1") || return 0
  stop_pid "PgBouncer ($1)" "$pid" TERM
}

# ---- MariaDB ----

# MARIADB_NAME: the server's directory, "mariadb" unless the one without TLS
mariadb_paths() {
  MARIADB_ROOT=$(server_dir "${MARIADB_NAME:-mariadb}") || return 1
  MARIADB_DATA=$MARIADB_ROOT/data
  MARIADB_SOCKET=$MARIADB_ROOT/mariadb.sock
  MARIADB_PID_FILE=$MARIADB_ROOT/mariadb.pid
  MARIADB_LOG=$MARIADB_ROOT/mariadb.log
}

mariadb_pid() { mariadb_paths && live_pid "$MARIADB_PID_FILE" "$MARIADB_DATA"; }

mariadb_as_root=()
is_root && mariadb_as_root=(--user=root)

# What the standalone server and the Galera nodes share
MARIADB_OPTIONS=(
  --skip-name-resolve --max-allowed-packet=1G --max-connections=300 --skip-log-bin
  --character-set-server=utf8mb4 --collation-server=utf8mb4_bin --innodb-flush-log-at-trx-commit=2
)

mariadb_answers() {
  mariadb-admin --no-defaults --socket="$1" -u "$(id -un)" --connect-timeout=2 status
}

init_mariadb() {
  MARIADB_ROOT=$(make_server_dir "${MARIADB_NAME:-mariadb}" "$(id -un)")
  mariadb_paths
  # The administrator logs in through the socket as the user running this script.
  (cd / && mariadb-install-db --no-defaults --datadir="$MARIADB_DATA" "${mariadb_as_root[@]}" \
    --auth-root-authentication-method=socket --skip-test-db --skip-name-resolve) \
    >"$MARIADB_ROOT/install.log" 2>&1 ||
    { show_log "mariadb-install-db" "$MARIADB_ROOT/install.log"; die "mariadb-install-db failed"; }
}

create_mariadb_user() {
  local host sql=""
  for host in 127.0.0.1 localhost; do
    sql+="CREATE USER '$MARIADB_ROLE'@'$host' IDENTIFIED BY '$MARIADB_PASSWORD';"
    sql+="GRANT ALL PRIVILEGES ON *.* TO '$MARIADB_ROLE'@'$host';"
  done
  sql+="CREATE USER '$MARIADB_TLS_ROLE'@'127.0.0.1' IDENTIFIED BY '$MARIADB_TLS_PASSWORD' REQUIRE SSL;"
  sql+="GRANT ALL PRIVILEGES ON *.* TO '$MARIADB_TLS_ROLE'@'127.0.0.1';"
  mariadb --no-defaults --socket="$MARIADB_SOCKET" -u "$(id -un)" >/dev/null 2>"$STATE_DIR/mariadb.err" <<<"$sql" ||
    { show_log "mariadb" "$STATE_DIR/mariadb.err"; die "could not create the MariaDB user"; }
  rm -f "$STATE_DIR/mariadb.err"
}

start_mariadb() {
  mariadb_paths || die "no MariaDB data under $STATE_DIR: run start first"
  if mariadb_pid >/dev/null; then say "MariaDB already runs"; return; fi
  rm -f "$MARIADB_PID_FILE"
  tls_paths
  local tls=(--ssl-ca="$TLS_CA_FILE" --ssl-cert="$TLS_CERT_FILE" --ssl-key="$TLS_KEY_FILE") memory=256M
  [ "${MARIADB_NAME:-mariadb}" = mariadb ] || { tls=(--skip-ssl); memory=32M; }
  launch MariaDB "$MARIADB_LOG" mariadb_answers "$MARIADB_SOCKET" -- mariadbd --no-defaults "${mariadb_as_root[@]}" \
    --datadir="$MARIADB_DATA" --bind-address=127.0.0.1 --port="$MARIADB_PORT" --socket="$MARIADB_SOCKET" \
    --pid-file="$MARIADB_PID_FILE" --log-error="$MARIADB_LOG" "${MARIADB_OPTIONS[@]}" \
    --innodb-buffer-pool-size="$memory" "${tls[@]}"
  mariadb_pid >/dev/null || die "MariaDB answers but its pid file $MARIADB_PID_FILE names no live mariadbd"
}

stop_mariadb() {
  local signal=$1 pid
  mariadb_paths || return 0
  pid=$(mariadb_pid) || return 0
  stop_pid MariaDB "$pid" "$signal"
}

# For the tests of a connection string that asks for TLS of a server that has none:
# started on the first demand, kept until stop.
start_mariadb_without_tls() {
  MARIADB_NAME=mariadb-without-tls
  MARIADB_PORT=$MARIADB_WITHOUT_TLS_PORT
  if mariadb_paths; then
    start_mariadb
    return
  fi
  init_mariadb
  start_mariadb
  create_mariadb_user
}

# ---- state ----

# servers.env, from KEY=VALUE lines on standard input: readable by its owner
# only, since it holds the passwords.
write_env_file() {
  (umask 077; cat >"$STATE_DIR/servers.env.new")
  mv "$STATE_DIR/servers.env.new" "$STATE_DIR/servers.env"
}

# The keys every set of servers has: PostgreSQL on port $1 (socket folder $2),
# MariaDB on port $3 (socket $4), and the drivers' registrations.
common_keys() {
  printf '%s\n' PG_HOST=127.0.0.1 "PG_PORT=$1" "PG_SOCKET_DIR=$2" "PG_USER=$PG_ROLE" "PG_PASSWORD=$PG_PASSWORD" \
    "PG_BIN=$PG_BIN" MARIADB_HOST=127.0.0.1 "MARIADB_PORT=$3" "MARIADB_SOCKET=$4" "MARIADB_USER=$MARIADB_ROLE" \
    "MARIADB_PASSWORD=$MARIADB_PASSWORD" "ODBCSYSINI=$STATE_DIR/odbc" "ODBCINI=$STATE_DIR/odbc/odbc.ini"
}

write_env() {
  pg_paths
  mariadb_paths
  tls_paths
  {
    common_keys "$PG_PORT" "$PG_SOCKET_DIR" "$MARIADB_PORT" "$MARIADB_SOCKET"
    printf '%s\n' "PG_DATA=$PG_DATA" "PG_PID=$(pg_pid || true)" "MARIADB_PID=$(mariadb_pid || true)" \
      "PGBOUNCER_SESSION_PORT=$PGBOUNCER_SESSION_PORT" "PGBOUNCER_TRANSACTION_PORT=$PGBOUNCER_TRANSACTION_PORT" \
      "MARIADB_WITHOUT_TLS_PORT=${MARIADB_WITHOUT_TLS_PORT:-}" \
    "PG_TLS_USER=$PG_TLS_ROLE" "PG_TLS_PASSWORD=$PG_TLS_PASSWORD" "MARIADB_TLS_USER=$MARIADB_TLS_ROLE" \
      "MARIADB_TLS_PASSWORD=$MARIADB_TLS_PASSWORD" "TLS_CA_FILE=$TLS_CA_FILE" "TLS_OTHER_CA_FILE=$TLS_OTHER_CA_FILE"
  } | write_env_file
}

load_env() {
  [ -f "$STATE_DIR/servers.env" ] || die "no $STATE_DIR/servers.env: run start first"
  # shellcheck disable=SC1091
  . "$STATE_DIR/servers.env"
}

# The env file is read by the tests as plain KEY=VALUE, without shell quoting.
check_state_dir() {
  case "$STATE_DIR" in
    *[!A-Za-z0-9_./+-]*) die "STATE_DIR must consist of letters, digits and _ . / + - only: $STATE_DIR" ;;
  esac
}

verify_logins() {
  PGPASSWORD=$PG_PASSWORD "$PG_BIN/psql" -X -q -A -t -h 127.0.0.1 -p "$PG_PORT" -U "$PG_ROLE" -d postgres \
    -c 'SELECT 1' >/dev/null 2>"$STATE_DIR/login.err" ||
    { show_log "psql" "$STATE_DIR/login.err"; die "cannot log in to PostgreSQL on 127.0.0.1:$PG_PORT as $PG_ROLE"; }
  MYSQL_PWD=$MARIADB_PASSWORD mariadb --no-defaults --protocol=TCP -h 127.0.0.1 -P "$MARIADB_PORT" -u "$MARIADB_ROLE" \
    -e 'SELECT 1' >/dev/null 2>"$STATE_DIR/login.err" ||
    { show_log "mariadb" "$STATE_DIR/login.err"; die "cannot log in to MariaDB on 127.0.0.1:$MARIADB_PORT as $MARIADB_ROLE"; }
  rm -f "$STATE_DIR/login.err"
}

# The TLS users get in over a verified TLS connection only.
verify_tls_logins() {
  PGPASSWORD=$PG_TLS_PASSWORD PGSSLMODE=verify-full PGSSLROOTCERT=$TLS_CA_FILE \
    "$PG_BIN/psql" -X -q -A -t -h 127.0.0.1 -p "$PG_PORT" -U "$PG_TLS_ROLE" -d postgres \
    -c 'SELECT 1' >/dev/null 2>"$STATE_DIR/login.err" ||
    { show_log "psql" "$STATE_DIR/login.err"; die "cannot log in to PostgreSQL over TLS as $PG_TLS_ROLE"; }
  MYSQL_PWD=$MARIADB_TLS_PASSWORD mariadb --no-defaults --protocol=TCP -h 127.0.0.1 -P "$MARIADB_PORT" \
    -u "$MARIADB_TLS_ROLE" --ssl-ca="$TLS_CA_FILE" --ssl-verify-server-cert \
    -e 'SELECT 1' >/dev/null 2>"$STATE_DIR/login.err" ||
    { show_log "mariadb" "$STATE_DIR/login.err"; die "cannot log in to MariaDB over TLS as $MARIADB_TLS_ROLE"; }
  rm -f "$STATE_DIR/login.err"
}

stop_all() {
  local mode
  for mode in "${PGBOUNCER_MODES[@]}"; do
    stop_pgbouncer "$mode"
    retire_server_dir "pgbouncer-$mode" pgbouncer.log
  done
  stop_postgresql fast
  stop_mariadb TERM
  MARIADB_NAME=mariadb-without-tls stop_mariadb TERM
  retire_server_dir postgresql postgresql.log
  retire_server_dir mariadb mariadb.log
  retire_server_dir mariadb-without-tls mariadb.log
  rm -rf -- "$STATE_DIR/tls"
  rm -f "$STATE_DIR/servers.env"
}

# A MariaDB that stores less than the others: a destination too small for a source's largest file
stop_small_mariadb() {
  stop_mariadb TERM
  retire_server_dir mariadb mariadb.log
  rm -f "$STATE_DIR/servers.env"
}

start_small_mariadb() {
  stop_small_mariadb
  MARIADB_PORT=$(pick_ports 1)
  begin_start stop_small_mariadb
  init_mariadb
  launch MariaDB "$MARIADB_LOG" mariadb_answers "$MARIADB_SOCKET" -- mariadbd --no-defaults "${mariadb_as_root[@]}" \
    --datadir="$MARIADB_DATA" --bind-address=127.0.0.1 --port="$MARIADB_PORT" --socket="$MARIADB_SOCKET" \
    --pid-file="$MARIADB_PID_FILE" --log-error="$MARIADB_LOG" --skip-name-resolve --skip-log-bin \
    --max-allowed-packet=1M --innodb-buffer-pool-size=32M
  local sql="" host
  for host in 127.0.0.1 localhost; do
    sql+="CREATE USER '$MARIADB_ROLE'@'$host' IDENTIFIED BY '$MARIADB_PASSWORD';"
    sql+="GRANT ALL PRIVILEGES ON *.* TO '$MARIADB_ROLE'@'$host';"
  done
  mariadb --no-defaults --socket="$MARIADB_SOCKET" -u "$(id -un)" >/dev/null <<<"$sql" ||
    die "could not create the MariaDB user"
  printf '%s\n' MARIADB_HOST=127.0.0.1 "MARIADB_PORT=$MARIADB_PORT" "MARIADB_SOCKET=$MARIADB_SOCKET" \
    "MARIADB_USER=$MARIADB_ROLE" "MARIADB_PASSWORD=$MARIADB_PASSWORD" "MARIADB_PID=$(mariadb_pid || true)" \
    "ODBCSYSINI=$STATE_DIR/odbc" "ODBCINI=$STATE_DIR/odbc/odbc.ini" | write_env_file
  trap - EXIT
  say "MariaDB with max_allowed_packet=1M on 127.0.0.1:$MARIADB_PORT (PID $(mariadb_pid)); settings in $STATE_DIR/servers.env"
}

# Fresh passwords (the roles include the TLS users, whatever the set) and the
# drivers' registrations; whatever fails from here on leaves nothing running,
# by STOP, the command that stops this set of servers.
begin_start() {
  PG_PASSWORD=$(generate_password)
  MARIADB_PASSWORD=$(generate_password)
  PG_TLS_PASSWORD=$(generate_password)
  MARIADB_TLS_PASSWORD=$(generate_password)
  write_odbc_config "$STATE_DIR/odbc"
  # shellcheck disable=SC2064
  trap "status=\$?; if [ \$status -ne 0 ]; then $1 || true; fi; exit \$status" EXIT
}

start_all() {
  stop_all
  local mode
  read -r PG_PORT MARIADB_PORT PGBOUNCER_SESSION_PORT PGBOUNCER_TRANSACTION_PORT MARIADB_WITHOUT_TLS_PORT \
    <<<"$(pick_ports 5)"
  begin_start stop_all
  make_tls_files
  init_postgresql
  start_postgresql
  create_postgresql_role
  init_mariadb
  start_mariadb
  create_mariadb_user
  verify_logins
  verify_tls_logins
  for mode in "${PGBOUNCER_MODES[@]}"; do
    init_pgbouncer "$mode"
    start_pgbouncer "$mode"
  done
  write_env
  trap - EXIT
  say "PostgreSQL on 127.0.0.1:$PG_PORT (PID $(pg_pid)), MariaDB on 127.0.0.1:$MARIADB_PORT (PID $(mariadb_pid)); settings in $STATE_DIR/servers.env"
}

# ---- replicated servers: a PostgreSQL pair and a Galera cluster ----
# The primary is this STATE_DIR's "postgresql", made by the functions above.

pg_standby_paths() {
  PG_STANDBY_ROOT=$(server_dir postgresql-standby) || return 1
  PG_STANDBY_DATA=$PG_STANDBY_ROOT/data
  PG_STANDBY_SOCKET_DIR=$PG_STANDBY_ROOT/socket
  PG_STANDBY_LOG=$PG_STANDBY_ROOT/postgresql.log
}

pg_standby_pid() { pg_standby_paths && live_pid "$PG_STANDBY_DATA/postmaster.pid" "$PG_STANDBY_DATA"; }

# A copy of the primary that streams its WAL from it (pg_basebackup -R).
init_pg_standby() {
  PG_STANDBY_ROOT=$(make_server_dir postgresql-standby "$(pg_owner)")
  pg_standby_paths
  as_pg mkdir -m 700 "$PG_STANDBY_SOCKET_DIR"
  as_pg "$PG_BIN/pg_basebackup" -h "$PG_SOCKET_DIR" -p "$PG_PORT" -U postgres -D "$PG_STANDBY_DATA" \
    --write-recovery-conf --wal-method=stream --checkpoint=fast >"$PG_STANDBY_ROOT/basebackup.log" 2>&1 ||
    { show_log "pg_basebackup" "$PG_STANDBY_ROOT/basebackup.log"; die "pg_basebackup failed"; }
  # cluster_name is the application name the primary knows the standby by.
  as_pg tee -a "$PG_STANDBY_DATA/postgresql.conf" >/dev/null <<CONF
port = $PG_STANDBY_PORT
unix_socket_directories = '$PG_STANDBY_SOCKET_DIR'
cluster_name = 'standby'
CONF
}

start_pg_standby() {
  pg_standby_paths || die "no PostgreSQL standby under $STATE_DIR: run start-replication first"
  if pg_standby_pid >/dev/null; then say "the PostgreSQL standby already runs"; return; fi
  pg_ctl_start "the PostgreSQL standby" "$PG_STANDBY_DATA" "$PG_STANDBY_LOG"
}

stop_pg_standby() {
  local pid
  pg_standby_paths || return 0
  pid=$(pg_standby_pid) || return 0
  pg_ctl_stop "the PostgreSQL standby" "$PG_STANDBY_DATA" "$pid" fast
}

run_pg_admin() {
  "$PG_BIN/psql" -X -q -A -t -v ON_ERROR_STOP=1 -h "$1" -p "$2" -U postgres -d postgres -c "$3"
}

# Set only once the standby streams: with no standby, every commit would wait.
make_pg_pair_synchronous() {
  run_pg_admin "$PG_SOCKET_DIR" "$PG_PORT" "ALTER SYSTEM SET synchronous_standby_names = 'standby'" >/dev/null
  run_pg_admin "$PG_SOCKET_DIR" "$PG_PORT" "SELECT pg_reload_conf()" >/dev/null
  local waited=0
  until [ "$(run_pg_admin "$PG_SOCKET_DIR" "$PG_PORT" \
    "SELECT sync_state FROM pg_stat_replication WHERE application_name = 'standby'")" = sync ]; do
    [ $waited -lt $((READY_TIMEOUT * 5)) ] || { show_log "the PostgreSQL log" "$PG_LOG"; die "the standby is not synchronous"; }
    sleep 0.2
    waited=$((waited + 1))
  done
}

# The standby's own configuration names no synchronous standby, so that its
# commits do not wait for ever once it is the primary.
promote_pg_standby() {
  pg_standby_pid >/dev/null || die "the PostgreSQL standby does not run"
  as_pg "$PG_BIN/pg_ctl" promote --pgdata="$PG_STANDBY_DATA" --wait --timeout=$READY_TIMEOUT >/dev/null ||
    { show_log "the PostgreSQL standby's log" "$PG_STANDBY_LOG"; die "the standby was not promoted"; }
}

GALERA_PROVIDER=${GALERA_PROVIDER:-/usr/lib/galera/libgalera_smm.so}
GALERA_NODES=(1 2 3)

# The rsync state transfer refuses to run as root: as root, the nodes run as "mysql".
galera_owner() { if is_root; then echo mysql; else id -un; fi; }
galera_as_mysql=()
is_root && galera_as_mysql=(--user=mysql)

galera_paths() {
  GALERA_ROOT=$(server_dir "galera-$1") || return 1
  GALERA_DATA=$GALERA_ROOT/data
  GALERA_SOCKET=$GALERA_ROOT/mariadb.sock
  GALERA_PID_FILE=$GALERA_ROOT/mariadb.pid
  GALERA_LOG=$GALERA_ROOT/mariadb.log
}

galera_pid() { galera_paths "$1" && live_pid "$GALERA_PID_FILE" "$GALERA_DATA"; }

# KIND (PORT, GCOMM_PORT, IST_PORT, SST_PORT) of NODE
galera_port() { local name="GALERA_$1_$2"; echo "${!name}"; }

galera_members() {
  local node members=()
  for node in "${GALERA_NODES[@]}"; do members+=("127.0.0.1:$(galera_port GCOMM_PORT "$node")"); done
  (IFS=,; echo "${members[*]}")
}

# Node 1 gets the system tables; the others receive everything by state transfer.
init_galera() {
  local node owner
  owner=$(galera_owner)
  for node in "${GALERA_NODES[@]}"; do
    GALERA_ROOT=$(make_server_dir "galera-$node" "$owner")
    galera_paths "$node"
    mkdir -m 700 "$GALERA_DATA"
    [ "$owner" = "$(id -un)" ] || chown "$owner": "$GALERA_DATA"
  done
  galera_paths 1
  (cd / && mariadb-install-db --no-defaults --datadir="$GALERA_DATA" "${galera_as_mysql[@]}" \
    --auth-root-authentication-method=socket --skip-test-db --skip-name-resolve) \
    >"$GALERA_ROOT/install.log" 2>&1 ||
    { show_log "mariadb-install-db" "$GALERA_ROOT/install.log"; die "mariadb-install-db failed"; }
}

run_galera_admin() {
  mariadb --no-defaults --socket="$GALERA_SOCKET" -u "$(id -un)" --connect-timeout=2 -N -B -e "$1"
}

galera_state() {
  run_galera_admin "SHOW GLOBAL STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null | cut -f2
}

galera_synced() { [ "$(galera_state)" = Synced ]; }

galera_component() {
  run_galera_admin "SHOW GLOBAL STATUS LIKE 'wsrep_cluster_status'" 2>/dev/null | cut -f2
}

wait_galera_node() {
  local node=$1 what=$2
  shift 2
  wait_until "Galera node $node is not $what" "$GALERA_LOG" "$@"
}

# 1 isolates the node from the group; 0 lets it rejoin.
isolate_galera_node() {
  local node=$1 isolate=$2
  galera_pid "$node" >/dev/null || die "Galera node $node does not run"
  run_galera_admin "SET GLOBAL wsrep_provider_options = 'gmcast.isolate=$isolate'" ||
    die "could not set gmcast.isolate on Galera node $node"
  if [ "$isolate" = 1 ]; then
    wait_galera_node "$node" "out of the primary component" eval '[ "$(galera_component)" != Primary ]'
  else
    wait_galera_node "$node" "synced" eval '[ "$(galera_component)" = Primary ] && [ "$(galera_state)" = Synced ]'
  fi
}

# A killed node comes back as a new member (no saved view) and its former
# self is evicted in seconds, so that a restart need not wait for the defaults.
galera_provider_options() {
  local options=(
    "gmcast.listen_addr=tcp://127.0.0.1:$(galera_port GCOMM_PORT "$1")"
    "ist.recv_addr=127.0.0.1:$(galera_port IST_PORT "$1")"
    gcache.size=128M pc.recovery=false
  )
  (IFS=';'; echo "${options[*]}")
}

# Returns once the node is synced with the cluster; new-cluster bootstraps it.
start_galera_node() {
  local node=$1 bootstrap=()
  [ "${2:-}" = new-cluster ] && bootstrap=(--wsrep-new-cluster)
  galera_paths "$node" || die "no Galera node $node under $STATE_DIR: run start-replication first"
  if galera_pid "$node" >/dev/null; then say "Galera node $node already runs"; return; fi
  rm -f "$GALERA_PID_FILE"
  [ "$(galera_owner)" = "$(id -un)" ] || { touch "$GALERA_LOG"; chown "$(galera_owner)": "$GALERA_LOG"; }
  local port gcomm
  port=$(galera_port PORT "$node")
  gcomm=$(galera_port GCOMM_PORT "$node")
  launch "Galera node $node" "$GALERA_LOG" galera_synced -- mariadbd --no-defaults "${galera_as_mysql[@]}" \
    --datadir="$GALERA_DATA" --bind-address=127.0.0.1 --port="$port" --socket="$GALERA_SOCKET" \
    --pid-file="$GALERA_PID_FILE" --log-error="$GALERA_LOG" "${MARIADB_OPTIONS[@]}" \
    --innodb-buffer-pool-size=64M --innodb-log-file-size=16M --binlog-format=ROW --innodb-autoinc-lock-mode=2 \
    --wsrep-on=ON --wsrep-provider="$GALERA_PROVIDER" --wsrep-cluster-name=odbc-storage-test \
    --wsrep-cluster-address="gcomm://$(galera_members)" --wsrep-node-name="node$node" \
    --wsrep-node-address="127.0.0.1:$gcomm" --wsrep-node-incoming-address="127.0.0.1:$port" \
    --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:$(galera_port SST_PORT "$node")" \
    --wsrep-provider-options="$(galera_provider_options "$node")" "${bootstrap[@]}"
  galera_pid "$node" >/dev/null || die "Galera node $node answers but its pid file $GALERA_PID_FILE names no live mariadbd"
}

stop_galera_node() {
  local node=$1 signal=$2 pid
  pid=$(galera_pid "$node") || return 0
  stop_pid "Galera node $node" "$pid" "$signal"
}

# Writes through one node at a time, the others standing by: a node that
# answers no TCP connection is left for the next.
start_galera_proxy() {
  local node
  {
    echo "listen galera"
    echo "  bind 127.0.0.1:$GALERA_PROXY_PORT"
    for node in "${GALERA_NODES[@]}"; do
      echo "  server node$node 127.0.0.1:$(galera_port PORT "$node") check$([ "$node" = 1 ] || echo " backup")"
    done
  } | start_haproxy "$GALERA_PROXY_PORT"
}

check_galera_node() {
  case "$NODE" in
    1|2|3) ;;
    *) die "NODE must be 1, 2 or 3: ${NODE:-none given}" ;;
  esac
}

write_replication_env() {
  local node kind
  pg_paths
  pg_standby_paths
  galera_paths 1
  {
    common_keys "$PG_PORT" "$PG_SOCKET_DIR" "$GALERA_PORT_1" "$GALERA_SOCKET"
    printf '%s\n' "GALERA_PROXY_PORT=$GALERA_PROXY_PORT" "PG_STANDBY_PORT=$PG_STANDBY_PORT" "PG_PID=$(pg_pid || true)" "PG_STANDBY_PID=$(pg_standby_pid || true)"
    for node in "${GALERA_NODES[@]}"; do
      for kind in PORT GCOMM_PORT IST_PORT SST_PORT; do echo "GALERA_${kind}_$node=$(galera_port "$kind" "$node")"; done
      echo "GALERA_PID_$node=$(galera_pid "$node" || true)"
    done
  } | write_env_file
}

stop_replication() {
  local node
  stop_haproxy
  retire_server_dir haproxy haproxy.log
  stop_postgresql fast
  stop_pg_standby
  for node in "${GALERA_NODES[@]}"; do stop_galera_node "$node" TERM; done
  retire_server_dir postgresql postgresql.log
  retire_server_dir postgresql-standby postgresql.log
  for node in "${GALERA_NODES[@]}"; do retire_server_dir "galera-$node" mariadb.log; done
  rm -rf -- "$STATE_DIR/tls"
  rm -f "$STATE_DIR/servers.env"
}

start_replication() {
  stop_replication
  local ports node kind
  read -r -a ports <<<"$(pick_ports 15)"
  PG_PORT=${ports[0]}
  PG_STANDBY_PORT=${ports[1]}
  GALERA_PROXY_PORT=${ports[2]}
  ports=("${ports[@]:3}")
  for node in "${GALERA_NODES[@]}"; do
    for kind in PORT GCOMM_PORT IST_PORT SST_PORT; do
      printf -v "GALERA_${kind}_$node" %s "${ports[0]}"
      ports=("${ports[@]:1}")
    done
  done
  begin_start stop_replication
  make_tls_files
  init_postgresql
  start_postgresql
  create_postgresql_role
  init_pg_standby
  start_pg_standby
  make_pg_pair_synchronous
  init_galera
  start_galera_node 1 new-cluster
  MARIADB_SOCKET=$GALERA_SOCKET
  create_mariadb_user
  start_galera_node 2
  start_galera_node 3
  start_galera_proxy
  MARIADB_PORT=$GALERA_PORT_1
  verify_logins
  write_replication_env
  trap - EXIT
  say "PostgreSQL primary on 127.0.0.1:$PG_PORT, synchronous standby on 127.0.0.1:$PG_STANDBY_PORT; Galera nodes on 127.0.0.1:$GALERA_PORT_1, $GALERA_PORT_2, $GALERA_PORT_3; settings in $STATE_DIR/servers.env"
}

# ---- HAProxy ----
# One proxy per set of servers, in TCP mode; a server marked down has its
# client connections cut, so that none lingers on a server that no longer serves.

haproxy_paths() {
  HAPROXY_ROOT=$(server_dir haproxy) || return 1
  HAPROXY_CONFIG=$HAPROXY_ROOT/haproxy.cfg
  HAPROXY_PID_FILE=$HAPROXY_ROOT/haproxy.pid
  HAPROXY_LOG=$HAPROXY_ROOT/haproxy.log
}

haproxy_pid() { haproxy_paths && live_pid "$HAPROXY_PID_FILE" "$HAPROXY_CONFIG"; }

# Usage: start_haproxy PORT, with the proxy's listen section on standard input
# (so in a subshell of its own: it sets no variable of the caller)
start_haproxy() {
  HAPROXY_ROOT=$(make_server_dir haproxy "$(id -un)")
  haproxy_paths
  {
    cat <<CFG
global
  maxconn 1000

defaults
  mode tcp
  # A refused connection goes back to the client at once, whose own retries
  # take over, instead of being tried again on the same server a second later
  retries 0
  timeout connect 2s
  timeout client 1h
  timeout server 1h
  timeout check 1s
  default-server inter 500ms fall 2 rise 2 on-marked-down shutdown-sessions

CFG
    cat
  } >"$HAPROXY_CONFIG"
  launch HAProxy "$HAPROXY_LOG" tcp_open "$1" -- haproxy -db -f "$HAPROXY_CONFIG"
  echo "$LAUNCHED" >"$HAPROXY_PID_FILE"
}

stop_haproxy() {
  local pid
  pid=$(haproxy_pid) || return 0
  stop_pid HAProxy "$pid" TERM
}

# ---- automatic failover: three PostgreSQL nodes run by Patroni, with etcd ----
# Synchronous mode: a commit waits for a standby, and only that standby may be
# promoted. A primary whose postmaster dies gives up the leader key at once
# (primary_start_timeout 0) rather than restart in place, and comes back as a
# standby of the new primary, rewound if need be.

PATRONI_NODES=(1 2 3)

etcd_paths() {
  ETCD_ROOT=$(server_dir etcd) || return 1
  ETCD_PID_FILE=$ETCD_ROOT/etcd.pid
  ETCD_LOG=$ETCD_ROOT/etcd.log
}

etcd_pid() { etcd_paths && live_pid "$ETCD_PID_FILE" "$ETCD_ROOT/data"; }

start_etcd() {
  ETCD_ROOT=$(make_server_dir etcd "$(id -un)")
  etcd_paths
  launch etcd "$ETCD_LOG" etcdctl --endpoints="127.0.0.1:$ETCD_PORT" endpoint health -- \
    etcd --name odbc-storage-test --data-dir "$ETCD_ROOT/data" \
    --listen-client-urls "http://127.0.0.1:$ETCD_PORT" --advertise-client-urls "http://127.0.0.1:$ETCD_PORT" \
    --listen-peer-urls "http://127.0.0.1:$ETCD_PEER_PORT" --initial-advertise-peer-urls "http://127.0.0.1:$ETCD_PEER_PORT" \
    --initial-cluster "odbc-storage-test=http://127.0.0.1:$ETCD_PEER_PORT"
  echo "$LAUNCHED" >"$ETCD_PID_FILE"
}

patroni_paths() {
  PATRONI_ROOT=$(server_dir "patroni-$1") || return 1
  PATRONI_CONFIG=$PATRONI_ROOT/patroni.yml
  PATRONI_DATA=$PATRONI_ROOT/data
  PATRONI_SOCKET_DIR=$PATRONI_ROOT/socket
  PATRONI_PID_FILE=$PATRONI_ROOT/patroni.pid
  PATRONI_LOG=$PATRONI_ROOT/patroni.log
}

patroni_pid() { patroni_paths "$1" && live_pid "$PATRONI_PID_FILE" "$PATRONI_CONFIG"; }

# The postmaster of NODE, as its data directory records it
patroni_postmaster_pid() { patroni_paths "$1" && live_pid "$PATRONI_DATA/postmaster.pid" "$PATRONI_DATA"; }

# KIND (PG_PORT, API_PORT) of NODE
patroni_port() { local name="PATRONI_$1_$2"; echo "${!name}"; }

# Whether NODE's REST API answers 200 on PATH (/primary, /replica, /sync, ...)
patroni_is() {
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$(patroni_port API_PORT "$1")$2")" = 200 ]
}

write_patroni_config() {
  local node=$1
  PATRONI_ROOT=$(make_server_dir "patroni-$node" "$(pg_owner)")
  patroni_paths "$node"
  as_pg mkdir -m 700 "$PATRONI_SOCKET_DIR"
  (umask 077; as_pg tee "$PATRONI_CONFIG" >/dev/null) <<YML
scope: odbc-storage-test
name: node$node
restapi:
  listen: 127.0.0.1:$(patroni_port API_PORT "$node")
  connect_address: 127.0.0.1:$(patroni_port API_PORT "$node")
etcd3:
  host: 127.0.0.1:$ETCD_PORT
bootstrap:
  dcs:
    ttl: 10
    loop_wait: 1
    retry_timeout: 3
    primary_start_timeout: 0
    synchronous_mode: true
    postgresql:
      use_pg_rewind: true
      parameters:
        max_connections: 200
        wal_keep_size: 256MB
  initdb:
    - encoding: UTF8
    - no-locale
  pg_hba:
    - local all all trust
    - host replication replicator 127.0.0.1/32 scram-sha-256
    - host all all 127.0.0.1/32 scram-sha-256
postgresql:
  listen: 127.0.0.1:$(patroni_port PG_PORT "$node")
  connect_address: 127.0.0.1:$(patroni_port PG_PORT "$node")
  data_dir: $PATRONI_DATA
  bin_dir: $PG_BIN
  pgpass: $PATRONI_ROOT/pgpass
  authentication:
    superuser:
      username: postgres
      password: $PATRONI_SUPERUSER_PASSWORD
    replication:
      username: replicator
      password: $PATRONI_REPLICATION_PASSWORD
  parameters:
    unix_socket_directories: $PATRONI_SOCKET_DIR
YML
}

# Usage: start_patroni_node NODE READY..., READY being what the node must answer
start_patroni_node() {
  local node=$1
  shift
  patroni_paths "$node" || die "no Patroni node $node under $STATE_DIR: run start-failover first"
  if patroni_pid "$node" >/dev/null; then say "Patroni node $node already runs"; return; fi
  launch "Patroni node $node" "$PATRONI_LOG" "$@" -- "${as_pg_exec[@]}" patroni "$PATRONI_CONFIG"
  echo "$LAUNCHED" >"$PATRONI_PID_FILE"
}

patroni_leader() {
  local node
  for node in "${PATRONI_NODES[@]}"; do
    patroni_is "$node" /primary && { echo "$node"; return 0; }
  done
  return 1
}

# One primary, every other node a streaming standby, one of them synchronous.
patroni_cluster_healthy() {
  local node primaries=0 replicas=0 sync=0
  for node in "${PATRONI_NODES[@]}"; do
    if patroni_is "$node" /primary; then primaries=$((primaries + 1)); fi
    if patroni_is "$node" '/replica?lag=16MB'; then replicas=$((replicas + 1)); fi
    if patroni_is "$node" /sync; then sync=$((sync + 1)); fi
  done
  [ $primaries -eq 1 ] && [ $replicas -eq $((${#PATRONI_NODES[@]} - 1)) ] && [ $sync -ge 1 ]
}

wait_patroni_cluster() {
  patroni_paths 1
  wait_until "the Patroni cluster is not healthy" "$PATRONI_LOG" patroni_cluster_healthy
}

create_patroni_role() {
  local leader
  leader=$(patroni_leader) || die "the Patroni cluster has no primary"
  patroni_paths "$leader"
  "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$PATRONI_SOCKET_DIR" -p "$(patroni_port PG_PORT "$leader")" -U postgres \
    -d postgres >/dev/null 2>"$STATE_DIR/psql.err" <<SQL ||
SET log_min_error_statement = panic;
CREATE ROLE $PG_ROLE LOGIN CREATEDB PASSWORD '$PG_PASSWORD';
SQL
    { show_log "psql" "$STATE_DIR/psql.err"; die "could not create the PostgreSQL role on the Patroni primary"; }
  rm -f "$STATE_DIR/psql.err"
}

# The proxy's port always leads to the primary, as Patroni's REST API names it.
start_failover_proxy() {
  local node
  {
    echo "listen primary"
    echo "  bind 127.0.0.1:$HAPROXY_PORT"
    echo "  option httpchk"
    echo "  http-check send meth GET uri /primary"
    echo "  http-check expect status 200"
    for node in "${PATRONI_NODES[@]}"; do
      echo "  server node$node 127.0.0.1:$(patroni_port PG_PORT "$node") check port $(patroni_port API_PORT "$node")"
    done
  } | start_haproxy "$HAPROXY_PORT"
  # The proxy starts with every server up: wait until its checks have left the primary alone
  haproxy_paths
  wait_until "HAProxy does not lead to the primary alone" "$HAPROXY_LOG" proxy_leads_to_the_primary_alone
}

# Six connections in a row, as many as the proxy's round robin needs to meet every server twice
proxy_leads_to_the_primary_alone() {
  local connection
  for connection in 1 2 3 4 5 6; do
    [ "$(PGPASSWORD=$PG_PASSWORD "$PG_BIN/psql" -X -A -t -h 127.0.0.1 -p "$HAPROXY_PORT" -U "$PG_ROLE" -d postgres \
      -c 'SELECT pg_is_in_recovery()' 2>/dev/null)" = f ] || return 1
  done
}

write_failover_env() {
  local node
  {
    common_keys "$HAPROXY_PORT" "" "" ""
    printf '%s\n' "ETCD_PORT=$ETCD_PORT"
    for node in "${PATRONI_NODES[@]}"; do
      printf '%s\n' "PATRONI_PG_PORT_$node=$(patroni_port PG_PORT "$node")" "PATRONI_API_PORT_$node=$(patroni_port API_PORT "$node")"
    done
  } | write_env_file
}

kill_patroni_primary() {
  local leader pid
  leader=$(patroni_leader) || die "the Patroni cluster has no primary"
  pid=$(patroni_postmaster_pid "$leader") || die "the primary, Patroni node $leader, has no postmaster"
  kill -KILL "$pid"
  wait_gone "$pid" || die "the postmaster of Patroni node $leader ($pid) is still running"
  say "killed the postmaster of Patroni node $leader ($pid)"
}

switchover_patroni() {
  local leader
  leader=$(patroni_leader) || die "the Patroni cluster has no primary"
  patroni_paths "$leader"
  as_pg patronictl -c "$PATRONI_CONFIG" switchover --leader "node$leader" --force odbc-storage-test \
    >"$STATE_DIR/patronictl.log" 2>&1 || { show_log patronictl "$STATE_DIR/patronictl.log"; die "the switchover failed"; }
  say "switched over from Patroni node $leader"
}

stop_failover() {
  local node pid
  stop_haproxy
  retire_server_dir haproxy haproxy.log
  for node in "${PATRONI_NODES[@]}"; do
    if pid=$(patroni_pid "$node"); then stop_pid "Patroni node $node" "$pid" TERM; fi
    # Whatever Patroni left running of its PostgreSQL
    if pid=$(patroni_postmaster_pid "$node"); then stop_pid "the PostgreSQL of Patroni node $node" "$pid" TERM; fi
    retire_server_dir "patroni-$node" patroni.log
  done
  if pid=$(etcd_pid); then stop_pid etcd "$pid" TERM; fi
  retire_server_dir etcd etcd.log
  rm -f "$STATE_DIR/servers.env"
}

start_failover() {
  stop_failover
  local node
  read -r ETCD_PORT ETCD_PEER_PORT HAPROXY_PORT PATRONI_PG_PORT_1 PATRONI_API_PORT_1 PATRONI_PG_PORT_2 \
    PATRONI_API_PORT_2 PATRONI_PG_PORT_3 PATRONI_API_PORT_3 <<<"$(pick_ports 9)"
  PATRONI_SUPERUSER_PASSWORD=$(generate_password)
  PATRONI_REPLICATION_PASSWORD=$(generate_password)
  begin_start stop_failover
  start_etcd
  for node in "${PATRONI_NODES[@]}"; do write_patroni_config "$node"; done
  start_patroni_node 1 patroni_is 1 /primary
  create_patroni_role
  for node in "${PATRONI_NODES[@]:1}"; do start_patroni_node "$node" patroni_is "$node" /replica; done
  wait_patroni_cluster
  start_failover_proxy
  write_failover_env
  trap - EXIT
  say "Patroni nodes on 127.0.0.1:$PATRONI_PG_PORT_1, $PATRONI_PG_PORT_2, $PATRONI_PG_PORT_3, the primary through HAProxy on 127.0.0.1:$HAPROXY_PORT; settings in $STATE_DIR/servers.env"
}

# ---- shards: PostgreSQL and MariaDB servers whose partitions are on others ----
# The main server is this STATE_DIR's "postgresql", made by the functions above,
# with postgres_fdw in template1 and its use granted to the role, so that a test
# declares its own foreign servers in its own database; each shard is a small
# server with the same roles and passwords.

PG_SHARDS=(1 2)

pg_shard_paths() {
  PG_SHARD_ROOT=$(server_dir "postgresql-shard-$1") || return 1
  PG_SHARD_DATA=$PG_SHARD_ROOT/data
  PG_SHARD_SOCKET_DIR=$PG_SHARD_ROOT/socket
  PG_SHARD_LOG=$PG_SHARD_ROOT/postgresql.log
}

pg_shard_pid() { pg_shard_paths "$1" && live_pid "$PG_SHARD_DATA/postmaster.pid" "$PG_SHARD_DATA"; }

pg_shard_port() { local name="PG_SHARD_PORT_$1"; echo "${!name}"; }

# Memory kept small: the set runs three servers beside the tests' own.
init_pg_shard() {
  local shard=$1
  PG_SHARD_ROOT=$(make_server_dir "postgresql-shard-$shard" "$(pg_owner)")
  pg_shard_paths "$shard"
  as_pg mkdir -m 700 "$PG_SHARD_SOCKET_DIR"
  as_pg "$PG_BIN/initdb" --pgdata="$PG_SHARD_DATA" --username=postgres --encoding=UTF8 --no-locale \
    --auth-local=trust --auth-host=scram-sha-256 >"$PG_SHARD_ROOT/initdb.log" 2>&1 ||
    { show_log "initdb" "$PG_SHARD_ROOT/initdb.log"; die "initdb of shard $shard failed"; }
  as_pg tee -a "$PG_SHARD_DATA/postgresql.conf" >/dev/null <<CONF
listen_addresses = '127.0.0.1'
port = $(pg_shard_port "$shard")
unix_socket_directories = '$PG_SHARD_SOCKET_DIR'
max_connections = 50
shared_buffers = 16MB
fsync = off
full_page_writes = off
CONF
}

start_pg_shard() {
  pg_shard_paths "$1" || die "no PostgreSQL shard $1 under $STATE_DIR: run start-shards first"
  if pg_shard_pid "$1" >/dev/null; then say "PostgreSQL shard $1 already runs"; return; fi
  pg_ctl_start "PostgreSQL shard $1" "$PG_SHARD_DATA" "$PG_SHARD_LOG"
}

# SIGNAL QUIT is PostgreSQL's immediate shutdown: no checkpoint, as a crash.
stop_pg_shard() {
  local shard=$1 signal=$2 pid
  pid=$(pg_shard_pid "$shard") || return 0
  stop_pid "PostgreSQL shard $shard" "$pid" "$signal"
}

# Usage: check_shard COUNT
check_shard() {
  case "$NODE" in
    [1-9]) [ "$NODE" -le "$1" ] || die "NODE must be 1 to $1: $NODE" ;;
    *) die "NODE must be 1 to $1: ${NODE:-none given}" ;;
  esac
}

# Main: postgres_fdw in every database created from now on, usable by the role.
prepare_pg_shard_main() {
  "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$PG_SOCKET_DIR" -p "$PG_PORT" -U postgres -d template1 \
    >/dev/null 2>"$STATE_DIR/psql.err" <<SQL ||
CREATE EXTENSION postgres_fdw;
GRANT USAGE ON FOREIGN DATA WRAPPER postgres_fdw TO $PG_ROLE;
SQL
    { show_log "psql" "$STATE_DIR/psql.err"; die "could not set up postgres_fdw"; }
  rm -f "$STATE_DIR/psql.err"
}

# MariaDB: the Spider engine on this STATE_DIR's "mariadb", and three small
# MariaDB servers behind it, with the same users (Spider refuses a link to
# its own server).
MARIADB_SHARDS=(1 2 3)

mariadb_shard_paths() {
  MARIADB_SHARD_ROOT=$(server_dir "mariadb-shard-$1") || return 1
  MARIADB_SHARD_DATA=$MARIADB_SHARD_ROOT/data
  MARIADB_SHARD_SOCKET=$MARIADB_SHARD_ROOT/mariadb.sock
  MARIADB_SHARD_PID_FILE=$MARIADB_SHARD_ROOT/mariadb.pid
  MARIADB_SHARD_LOG=$MARIADB_SHARD_ROOT/mariadb.log
}

mariadb_shard_pid() { mariadb_shard_paths "$1" && live_pid "$MARIADB_SHARD_PID_FILE" "$MARIADB_SHARD_DATA"; }

mariadb_shard_port() { local name="MARIADB_SHARD_PORT_$1"; echo "${!name}"; }

init_mariadb_shard() {
  MARIADB_SHARD_ROOT=$(make_server_dir "mariadb-shard-$1" "$(id -un)")
  mariadb_shard_paths "$1"
  (cd / && mariadb-install-db --no-defaults --datadir="$MARIADB_SHARD_DATA" "${mariadb_as_root[@]}" \
    --auth-root-authentication-method=socket --skip-test-db --skip-name-resolve) \
    >"$MARIADB_SHARD_ROOT/install.log" 2>&1 ||
    { show_log "mariadb-install-db" "$MARIADB_SHARD_ROOT/install.log"; die "mariadb-install-db of shard $1 failed"; }
}

start_mariadb_shard() {
  mariadb_shard_paths "$1" || die "no MariaDB shard $1 under $STATE_DIR: run start-shards first"
  if mariadb_shard_pid "$1" >/dev/null; then say "MariaDB shard $1 already runs"; return; fi
  rm -f "$MARIADB_SHARD_PID_FILE"
  launch "MariaDB shard $1" "$MARIADB_SHARD_LOG" mariadb_answers "$MARIADB_SHARD_SOCKET" -- mariadbd --no-defaults \
    "${mariadb_as_root[@]}" --datadir="$MARIADB_SHARD_DATA" --bind-address=127.0.0.1 \
    --port="$(mariadb_shard_port "$1")" --socket="$MARIADB_SHARD_SOCKET" --pid-file="$MARIADB_SHARD_PID_FILE" \
    --log-error="$MARIADB_SHARD_LOG" "${MARIADB_OPTIONS[@]}" --innodb-buffer-pool-size=32M --innodb-log-file-size=16M
  mariadb_shard_pid "$1" >/dev/null || die "MariaDB shard $1 answers but names no live mariadbd"
}

stop_mariadb_shard() {
  local pid
  pid=$(mariadb_shard_pid "$1") || return 0
  stop_pid "MariaDB shard $1" "$pid" "$2"
}

install_spider() {
  mariadb --no-defaults --socket="$MARIADB_SOCKET" -u "$(id -un)" -e "INSTALL SONAME 'ha_spider'" \
    2>"$STATE_DIR/mariadb.err" || { show_log "mariadb" "$STATE_DIR/mariadb.err"; die "could not install Spider"; }
  rm -f "$STATE_DIR/mariadb.err"
}

write_shards_env() {
  local shard
  pg_paths
  {
    mariadb_paths
    common_keys "$PG_PORT" "$PG_SOCKET_DIR" "$MARIADB_PORT" "$MARIADB_SOCKET"
    echo "PG_PID=$(pg_pid || true)"
    echo "MARIADB_PID=$(mariadb_pid || true)"
    for shard in "${PG_SHARDS[@]}"; do
      echo "PG_SHARD_PORT_$shard=$(pg_shard_port "$shard")"
      echo "PG_SHARD_PID_$shard=$(pg_shard_pid "$shard" || true)"
    done
    for shard in "${MARIADB_SHARDS[@]}"; do
      echo "MARIADB_SHARD_PORT_$shard=$(mariadb_shard_port "$shard")"
      echo "MARIADB_SHARD_PID_$shard=$(mariadb_shard_pid "$shard" || true)"
    done
  } | write_env_file
}

stop_shards() {
  local shard
  stop_postgresql fast
  stop_mariadb TERM
  for shard in "${PG_SHARDS[@]}"; do
    stop_pg_shard "$shard" TERM
    retire_server_dir "postgresql-shard-$shard" postgresql.log
  done
  for shard in "${MARIADB_SHARDS[@]}"; do
    stop_mariadb_shard "$shard" TERM
    retire_server_dir "mariadb-shard-$shard" mariadb.log
  done
  retire_server_dir postgresql postgresql.log
  retire_server_dir mariadb mariadb.log
  rm -rf -- "$STATE_DIR/tls"
  rm -f "$STATE_DIR/servers.env"
}

start_shards() {
  stop_shards
  local shard
  read -r PG_PORT PG_SHARD_PORT_1 PG_SHARD_PORT_2 MARIADB_PORT MARIADB_SHARD_PORT_1 MARIADB_SHARD_PORT_2 \
    MARIADB_SHARD_PORT_3 <<<"$(pick_ports 7)"
  begin_start stop_shards
  make_tls_files
  init_postgresql
  as_pg tee -a "$PG_DATA/postgresql.conf" >/dev/null <<<"shared_buffers = 32MB"
  start_postgresql
  create_postgresql_role
  prepare_pg_shard_main
  for shard in "${PG_SHARDS[@]}"; do
    init_pg_shard "$shard"
    start_pg_shard "$shard"
    PG_DATA=$PG_SHARD_DATA PG_SOCKET_DIR=$PG_SHARD_SOCKET_DIR create_postgresql_role
  done
  init_mariadb
  start_mariadb
  create_mariadb_user
  install_spider
  for shard in "${MARIADB_SHARDS[@]}"; do
    init_mariadb_shard "$shard"
    start_mariadb_shard "$shard"
    MARIADB_SOCKET=$MARIADB_SHARD_SOCKET create_mariadb_user
  done
  verify_logins
  write_shards_env
  trap - EXIT
  say "PostgreSQL on 127.0.0.1:$PG_PORT, its shards on 127.0.0.1:$PG_SHARD_PORT_1 and $PG_SHARD_PORT_2; MariaDB with Spider on 127.0.0.1:$MARIADB_PORT, its shards on 127.0.0.1:$MARIADB_SHARD_PORT_1, $MARIADB_SHARD_PORT_2 and $MARIADB_SHARD_PORT_3; settings in $STATE_DIR/servers.env"
}

case "$command" in
  write-odbc-config)
    write_odbc_config "$STATE_DIR"
    exit 0 ;;
  start|stop|restart-postgresql|kill-postgresql|start-postgresql|kill-mariadb|start-mariadb) ;;
  start-mariadb-without-tls) ;;
  start-replication|stop-replication|kill-pg-primary|promote-pg-standby) ;;
  kill-galera-node|start-galera-node|isolate-galera-node|rejoin-galera-node) ;;
  start-failover|stop-failover|kill-patroni-primary|switchover-patroni|wait-patroni-cluster) ;;
  start-shards|stop-shards|kill-pg-shard|start-pg-shard|kill-mariadb-shard|start-mariadb-shard) ;;
  start-small-mariadb|stop-small-mariadb) ;;
  -h|--help|help) usage; exit 0 ;;
  *) usage >&2; exit 2 ;;
esac

check_state_dir
mkdir -p "$STATE_DIR"
STATE_DIR=$(cd "$STATE_DIR" && pwd -P)
check_state_dir

# One command at a time per STATE_DIR; the servers must not inherit the lock.
exec 9>"$STATE_DIR/.lock"
flock -w 300 9 || die "another test-servers.sh holds $STATE_DIR/.lock"

case "$command" in
  start) start_all ;;
  stop) stop_all; say "stopped" ;;
  restart-postgresql) load_env; stop_postgresql fast; start_postgresql; write_env ;;
  kill-postgresql) load_env; stop_postgresql immediate; write_env ;;
  start-postgresql) load_env; start_postgresql; write_env ;;
  kill-mariadb) load_env; stop_mariadb KILL; write_env ;;
  start-mariadb) load_env; start_mariadb; write_env ;;
  start-mariadb-without-tls) load_env; start_mariadb_without_tls ;;
  start-replication) start_replication ;;
  stop-replication) stop_replication; say "stopped" ;;
  kill-pg-primary) load_env; stop_postgresql immediate; write_replication_env ;;
  promote-pg-standby) load_env; promote_pg_standby; write_replication_env ;;
  kill-galera-node) check_galera_node; load_env; stop_galera_node "$NODE" KILL; write_replication_env ;;
  start-galera-node) check_galera_node; load_env; start_galera_node "$NODE"; write_replication_env ;;
  isolate-galera-node) check_galera_node; load_env; isolate_galera_node "$NODE" 1 ;;
  rejoin-galera-node) check_galera_node; load_env; isolate_galera_node "$NODE" 0 ;;
  start-failover) start_failover ;;
  stop-failover) stop_failover; say "stopped" ;;
  kill-patroni-primary) load_env; kill_patroni_primary ;;
  switchover-patroni) load_env; switchover_patroni ;;
  wait-patroni-cluster) load_env; wait_patroni_cluster ;;
  start-shards) start_shards ;;
  stop-shards) stop_shards; say "stopped" ;;
  kill-pg-shard) check_shard ${#PG_SHARDS[@]}; load_env; stop_pg_shard "$NODE" QUIT; write_shards_env ;;
  start-pg-shard) check_shard ${#PG_SHARDS[@]}; load_env; start_pg_shard "$NODE"; write_shards_env ;;
  kill-mariadb-shard) check_shard ${#MARIADB_SHARDS[@]}; load_env; stop_mariadb_shard "$NODE" KILL; write_shards_env ;;
  start-mariadb-shard) check_shard ${#MARIADB_SHARDS[@]}; load_env; start_mariadb_shard "$NODE"; write_shards_env ;;
  start-small-mariadb) start_small_mariadb ;;
  stop-small-mariadb) stop_small_mariadb; say "stopped" ;;
esac
