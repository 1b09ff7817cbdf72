# PostgreSQL replication (a primary with a synchronous standby) and a three-node Galera cluster behind HAProxy.
# Sourced by Scripts/test-servers.sh, which sets STATE_DIR, NODE and the settings.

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
  install_mariadb "$GALERA_ROOT" "$GALERA_DATA" "$owner" "Galera node 1" "${galera_as_mysql[@]}"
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
