# The shards: a PostgreSQL server with partitions on two others (postgres_fdw), and a MariaDB server with Spider over three.
# Sourced by Scripts/test-servers.sh, which sets STATE_DIR, NODE and the settings.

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
  install_mariadb "$MARIADB_SHARD_ROOT" "$MARIADB_SHARD_DATA" "$(id -un)" "shard $1" "${mariadb_as_root[@]}"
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
