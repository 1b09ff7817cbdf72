# The Patroni cluster: three PostgreSQL nodes with etcd, behind HAProxy.
# Sourced by Scripts/test-servers.sh, which sets STATE_DIR, NODE and the settings.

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
        # A killed primary, rewound, streams again from where it died: the WAL the new primary
        # wrote meanwhile must still be there (256 MB was passed on a busy machine, and the node
        # waited for a removed segment forever)
        wal_keep_size: 1GB
        # A slot of a node that cannot catch up keeps no more than this: the test fails, the disk stays free
        max_slot_wal_keep_size: 4GB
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
# What the cluster has, in WAIT_DETAIL for a failed wait ("1 primary, 1 of 2 replicas, 0 sync standby").
# A replica counts once it streams within 64 MB of the primary: under a writing
# load, a node that has just rejoined catches up while the files keep coming.
patroni_cluster_healthy() {
  local node primaries=0 replicas=0 sync=0
  for node in "${PATRONI_NODES[@]}"; do
    if patroni_is "$node" /primary; then primaries=$((primaries + 1)); fi
    if patroni_is "$node" '/replica?lag=64MB'; then replicas=$((replicas + 1)); fi
    if patroni_is "$node" /sync; then sync=$((sync + 1)); fi
  done
  WAIT_DETAIL="$primaries primary, $replicas of $((${#PATRONI_NODES[@]} - 1)) replicas, $sync sync standby"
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
