#!/usr/bin/env bash
# Starts PostgreSQL, MariaDB, NATS (with JetStream) and Redis when they are down,
# and waits until each one answers. Does nothing to a service that is already up.
set -uo pipefail

port_open() {  # host port
  (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null
}

wait_for() {  # name check-command...
  local name=$1; shift
  for _ in $(seq 1 60); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.5
  done
  echo "start-services: $name did not come up" >&2
  return 1
}

status=0

# PostgreSQL
if ! pg_isready -h 127.0.0.1 -p 5432 -q 2>/dev/null; then
  echo "start-services: starting PostgreSQL"
  pg_ctlcluster --skip-systemctl-redirect "$(ls /etc/postgresql | sort -V | tail -1)" main start || true
  wait_for PostgreSQL pg_isready -h 127.0.0.1 -p 5432 -q || status=1
fi
# The tests use the database `test`.
if pg_isready -h 127.0.0.1 -p 5432 -q 2>/dev/null; then
  if ! psql -h 127.0.0.1 -U postgres -d postgres -tAc "select 1 from pg_database where datname='test'" 2>/dev/null | grep -q 1; then
    psql -h 127.0.0.1 -U postgres -d postgres -qc "create database test" >/dev/null 2>&1 || true
  fi
fi

# MariaDB
mariadb_up() { mariadb-admin -h 127.0.0.1 -P 3306 -u root ping 2>/dev/null | grep -q alive; }
if ! mariadb_up; then
  echo "start-services: starting MariaDB"
  start-stop-daemon --start --oknodo --background --exec /usr/sbin/mariadbd
  wait_for MariaDB mariadb_up || status=1
fi
if mariadb_up; then
  mariadb -h 127.0.0.1 -P 3306 -u root -e "create database if not exists test" >/dev/null 2>&1 || true
fi

# Redis
redis_up() { redis-cli -h 127.0.0.1 -p 6379 ping 2>/dev/null | grep -q PONG; }
if ! redis_up; then
  echo "start-services: starting Redis"
  mkdir -p /var/lib/redis /var/log/redis
  redis-server --daemonize yes --bind 127.0.0.1 -::1 --port 6379 --save "" --appendonly no \
    --dir /var/lib/redis --logfile /var/log/redis/ci.log
  wait_for Redis redis_up || status=1
fi

# NATS with JetStream
nats_up() { port_open 127.0.0.1 4222; }
if ! nats_up; then
  echo "start-services: starting NATS"
  mkdir -p /var/lib/nats-server
  start-stop-daemon --start --oknodo --background --exec /usr/sbin/nats-server -- \
    -a 127.0.0.1 -p 4222 -js -sd /var/lib/nats-server -l /var/log/nats-server.log
  wait_for NATS nats_up || status=1
fi

exit $status
