#!/usr/bin/env bash
# Starts, breaks and stops the servers the tests talk to: single PostgreSQL and MariaDB servers with their poolers,
# replicated pairs and clusters, the Patroni cluster and the shards; one file per set-up under Scripts/test-servers/.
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
  stop-every-set      Stop every set of servers that the test fixtures start under the build folder
                      STATE_DIR (test-servers, network-servers, replication-servers, ...), by PID.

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

SCRIPTS=$(dirname "${BASH_SOURCE[0]}")/test-servers
for part in common single replication failover shards; do
  # shellcheck disable=SC1090
  . "$SCRIPTS/$part.sh"
done

case "$command" in
  write-odbc-config)
    write_odbc_config "$STATE_DIR"
    exit 0 ;;
  stop-every-set)
    # Each set that the test fixtures start under a build folder, by its own stop command
    status=0
    for set in stop:test-servers stop:network-servers stop-replication:replication-servers \
      stop-failover:failover-servers stop-shards:shard-servers stop-small-mariadb:test-servers-small-mariadb; do
      [ ! -e "$STATE_DIR/${set#*:}" ] || bash "${BASH_SOURCE[0]}" "${set%%:*}" "$STATE_DIR/${set#*:}" >/dev/null || status=1
    done
    exit $status ;;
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
