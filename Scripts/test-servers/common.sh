# The helpers every set-up of test servers shares: logging, ports, directories, processes, TLS, the PostgreSQL and MariaDB servers themselves, the state file, and HAProxy.
# Sourced by Scripts/test-servers.sh, which sets STATE_DIR, NODE and the settings.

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
    [ $waited -lt $((READY_TIMEOUT * 5)) ] ||
      { show_log "$log" "$log"; die "$why within ${READY_TIMEOUT}s${WAIT_DETAIL:+ ($WAIT_DETAIL)}"; }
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

# The system tables of a new MariaDB in DATA, by OWNER, logged under ROOT; the
# administrator logs in through the socket as the user running this script. The
# bootstrap gets a temporary folder of its own: bootstraps that ran at once in
# the shared /tmp were seen to fail on each other's temporary tables.
# Usage: install_mariadb ROOT DATA OWNER WHAT [MARIADBD-OPTIONS...]
install_mariadb() {
  local root=$1 data=$2 owner=$3 what=$4
  shift 4
  mkdir -p -m 700 "$root/tmp"
  [ "$owner" = "$(id -un)" ] || chown "$owner": "$root/tmp"
  (cd / && TMPDIR="$root/tmp" mariadb-install-db --no-defaults --datadir="$data" "$@" \
    --auth-root-authentication-method=socket --skip-test-db --skip-name-resolve) >"$root/install.log" 2>&1 ||
    { show_log "mariadb-install-db" "$root/install.log"; die "mariadb-install-db of $what failed"; }
}

init_mariadb() {
  MARIADB_ROOT=$(make_server_dir "${MARIADB_NAME:-mariadb}" "$(id -un)")
  mariadb_paths
  install_mariadb "$MARIADB_ROOT" "$MARIADB_DATA" "$(id -un)" MariaDB "${mariadb_as_root[@]}"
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
