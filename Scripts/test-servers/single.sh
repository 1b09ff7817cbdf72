# The single servers: PostgreSQL and MariaDB with TLS, PgBouncer in front of PostgreSQL in both modes, and the MariaDB without TLS and the small MariaDB started on demand (start, stop; the network servers are the same set in a directory of their own).
# Sourced by Scripts/test-servers.sh, which sets STATE_DIR, NODE and the settings.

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
