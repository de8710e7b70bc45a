#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for tests and for trying the farm scripts: munge,
# slurmctld and slurmd started by hand (no systemd), as root.
#   scripts/slurm-local.sh start [--dir DIR]   start it; prints the SLURM_CONF to export
#   scripts/slurm-local.sh stop [--dir DIR]    cancel its jobs and stop its daemons
#   scripts/slurm-local.sh status [--dir DIR]  exit 0 when it answers
# DIR (default build/slurm-local in the checkout) holds the configuration, the munge key, the
# state, the logs and the daemons' process ids; ports are the first free pair from 6817 up.
# Processes linger in no cgroup (proctrack/linuxproc, task/none), nothing is accounted, and a
# finished job is forgotten after a few seconds (MinJobAge), so that waits return quickly.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop|status [--dir DIR]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
action="$1"
shift
dir="$(cd "$(dirname "$0")/.." && pwd)/build/slurm-local"
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) [ $# -ge 2 ] || usage; dir="$2"; shift 2 ;;
    *) usage ;;
  esac
done
case "$dir" in
  /*) ;;
  *) dir="$PWD/$dir" ;;
esac

conf="$dir/slurm.conf"
export SLURM_CONF="$conf"

die() {
  echo "slurm-local: $*" >&2
  exit 1
}

# The process id in a pid file, when that process is still alive.
live_pid() {
  local file="$1" pid
  [ -f "$file" ] || return 1
  pid="$(head -c 32 "$file" | tr -dc 0-9)"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  echo "$pid"
}

# Stops the process of a pid file and waits (10 s at most) for it to go.
stop_pid() {
  local file="$1" pid i
  pid="$(live_pid "$file")" || { rm -f "$file"; return 0; }
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  rm -f "$file"
}

port_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

answers() {
  [ -f "$conf" ] && timeout 10 sinfo -h -o %T 2>/dev/null | grep -Eq '^(idle|mixed|allocated)'
}

start() {
  [ "$(id -u)" -eq 0 ] || die "start needs root (munged runs as the munge user, slurmd as root)"
  for tool in munged mungekey slurmctld slurmd sinfo; do
    command -v "$tool" >/dev/null 2>&1 || die "$tool is missing: scripts/bootstrap.sh --deps installs Slurm and munge"
  done
  id munge >/dev/null 2>&1 || die "no munge user: the munge package is not installed"
  # A cluster of this folder left running (a test run that was killed) is started afresh.
  stop
  mkdir -p "$dir"
  [ -O "$dir" ] && [ ! -L "$dir" ] || die "$dir is not a folder of root's"
  chmod 0755 "$dir"
  rm -rf "$dir/state" "$dir/spool" "$dir/munge" "$dir/munge-socket"
  mkdir -m 0755 "$dir/state" "$dir/spool"
  # munged insists that its key and log are its own and private, and that every user can
  # reach its socket.
  mkdir -m 0700 "$dir/munge"
  mkdir -m 0755 "$dir/munge-socket"
  mungekey --create --keyfile="$dir/munge/munge.key" --force >/dev/null
  chown -R munge:munge "$dir/munge" "$dir/munge-socket"
  chmod 0400 "$dir/munge/munge.key"
  runuser -u munge -- munged --socket="$dir/munge-socket/munge.socket" --key-file="$dir/munge/munge.key" \
    --log-file="$dir/munge/munged.log" --pid-file="$dir/munge/munged.pid" \
    --seed-file="$dir/munge/munged.seed" --num-threads=4 ||
    die "munged did not start (see $dir/munge/munged.log)"
  cp "$dir/munge/munged.pid" "$dir/munged.pid"

  local port=6817
  while ! port_free "$port" || ! port_free $((port + 1)); do
    port=$((port + 2))
    [ "$port" -lt 6917 ] || die "no two free ports from 6817 to 6917"
  done
  local host cpus memory
  host="$(hostname -s)"
  cpus="$(nproc)"
  memory=$(($(awk '/^MemTotal:/ {print $2}' /proc/meminfo) / 1024 * 9 / 10))
  cat >"$conf" <<EOF
ClusterName=velmo-local
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge-socket/munge.socket
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0,kill_invalid_depend
MinJobAge=5
ReturnToService=2
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=local Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
  chmod 0644 "$conf"
  slurmctld -c || die "slurmctld did not start (see $dir/slurmctld.log)"
  slurmd || die "slurmd did not start (see $dir/slurmd.log)"
  local i
  for i in $(seq 150); do
    answers && break
    sleep 0.2
  done
  answers || die "the cluster did not come up in 30 s (see $dir/slurmctld.log and $dir/slurmd.log)"
  echo "export SLURM_CONF=$conf"
}

stop() {
  [ -d "$dir" ] || return 0
  # Jobs first, so that no job step outlives its daemon.
  if [ -f "$conf" ] && live_pid "$dir/slurmctld.pid" >/dev/null; then
    local jobs i
    jobs="$(timeout 10 squeue -h -o %A 2>/dev/null || true)"
    if [ -n "$jobs" ]; then
      # shellcheck disable=SC2086  # job ids are numbers
      timeout 10 scancel $jobs 2>/dev/null || true
      for i in $(seq 100); do
        [ -z "$(timeout 10 squeue -h -o %A 2>/dev/null || true)" ] && break
        sleep 0.1
      done
    fi
  fi
  stop_pid "$dir/slurmd.pid"
  stop_pid "$dir/slurmctld.pid"
  stop_pid "$dir/munged.pid"
  rm -f "$dir/munge/munged.pid"
}

case "$action" in
  start) start ;;
  stop) stop ;;
  status) answers ;;
  *) usage ;;
esac
