#!/usr/bin/env bash
# A real Slurm on this machine for the tests and the cluster benchmark: a private munged, one
# slurmctld and three slurmd. Node n0 (partition "one", the default) runs on the host with the
# machine's CPUs; nodes n1 and n2 (partition "two", one CPU each) run in network namespaces
# of their own, joined to the host by a bridge, so that `salloc -p two -N2` is a real
# two-node allocation. Everything lives under one state directory; commands reach this
# Slurm through SLURM_CONF=<state>/slurm.conf.
#
#   bash scripts/slurm-local.sh install  installs what is missing of the packages (as root)
#   bash scripts/slurm-local.sh start    installs the packages if missing (as root), starts
#                                        what is not running, waits for idle nodes
#   bash scripts/slurm-local.sh stop     stops only the daemons this script started
#   bash scripts/slurm-local.sh status   exit 0 when the local Slurm answers
#   bash scripts/slurm-local.sh conf     prints the SLURM_CONF path
#   bash scripts/slurm-local.sh node-stop NODE    stops the slurmd of n1 or n2 (a node lost)
#   bash scripts/slurm-local.sh node-start NODE   starts it again, waits until it is back
#   bash scripts/slurm-local.sh max-steps N|default
#                                        sets MaxStepCount (the steps a job may make) and
#                                        reconfigures slurmctld; default takes it out again
#
# Idempotent: start twice starts nothing twice. Every wait is bounded. Without two
# namespaces (no `ip`, no `nsenter`, no right to make them) partition "two" is left out and
# n0 alone serves.
set -euo pipefail

STATE=${RUNMULTIPROC_SLURM_STATE:-/run/runmultiproc-slurm}
CONF=$STATE/slurm.conf
BRIDGE=rmpbr0
HOST_ADDR=10.77.0.1
NODE_ADDRS=(10.77.0.11 10.77.0.12)
SLURM_PORTS="SlurmctldPort=6917 SlurmdPort=6918"

log() { echo "slurm-local: $*" >&2; }
die() {
    log "$*"
    exit 1
}

# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_for() {
    local tenths=$1
    shift
    for ((i = 0; i < tenths; i++)); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    return 1
}

pid_alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

install_packages() {
    local need=()
    command -v slurmctld >/dev/null || need+=(slurmctld)
    command -v slurmd >/dev/null || need+=(slurmd)
    command -v srun >/dev/null || need+=(slurm-client)
    command -v munged >/dev/null || need+=(munge)
    command -v ip >/dev/null || need+=(iproute2)
    command -v nsenter >/dev/null || need+=(util-linux)
    [ ${#need[@]} -eq 0 ] && return 0
    [ "$(id -u)" -eq 0 ] || die "needs root to install ${need[*]}"
    log "installing ${need[*]}"
    # The packages' install scripts would start system daemons of their own: not here.
    local policy=/usr/sbin/policy-rc.d made_policy=no
    if [ ! -e $policy ]; then
        printf '#!/bin/sh\nexit 101\n' >$policy
        chmod +x $policy
        made_policy=yes
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq slurm-wlm munge iproute2 util-linux >/dev/null
    local rc=$?
    [ $made_policy = yes ] && rm -f $policy
    return $rc
}

# The bridge and one namespace per node; false when this machine does not allow it.
make_namespaces() {
    command -v ip >/dev/null && command -v nsenter >/dev/null || return 1
    if ! ip link show $BRIDGE >/dev/null 2>&1; then
        ip link add $BRIDGE type bridge 2>/dev/null || return 1
        ip addr add $HOST_ADDR/24 dev $BRIDGE || return 1
    fi
    ip link set $BRIDGE up || return 1
    for n in 1 2; do
        local ns=rmp-n$n addr=${NODE_ADDRS[$((n - 1))]}
        if [ ! -e /run/netns/$ns ]; then
            ip netns add $ns || return 1
            ip link add rmp-v$n type veth peer name eth0 netns $ns || return 1
            ip link set rmp-v$n master $BRIDGE up || return 1
            ip -n $ns addr add "$addr/24" dev eth0 || return 1
            ip -n $ns link set eth0 up || return 1
            ip -n $ns link set lo up || return 1
        fi
    done
}

remove_namespaces() {
    for n in 1 2; do
        ip netns del rmp-n$n 2>/dev/null || true
        ip link del rmp-v$n 2>/dev/null || true
    done
    ip link del $BRIDGE 2>/dev/null || true
}

write_config() {
    local two=$1 ctld_addr=127.0.0.1
    [ "$two" = yes ] && ctld_addr=$HOST_ADDR
    # The host node as slurmd sees the hardware, so that it is not drained for a mismatch.
    # Memory is a resource that jobs and steps are given, as on many clusters, with a fixed
    # amount per node below what any machine that runs this has.
    local hw
    hw=$(slurmd -C | head -1 | sed -e 's/^NodeName=[^ ]* //' -e 's/ RealMemory=[0-9]*//')
    {
        echo "ClusterName=rmptest"
        echo "SlurmctldHost=$(uname -n)($ctld_addr)"
        echo "$SLURM_PORTS" | tr ' ' '\n'
        echo "AuthType=auth/munge"
        echo "AuthInfo=socket=$STATE/munge/munge.socket.2"
        echo "CredType=cred/munge"
        echo "SlurmUser=root"
        echo "SlurmdUser=root"
        echo "StateSaveLocation=$STATE/ctld"
        echo "SlurmdSpoolDir=$STATE/spool-%n"
        echo "SlurmctldPidFile=$STATE/slurmctld.pid"
        echo "SlurmdPidFile=$STATE/slurmd-%n.pid"
        echo "SlurmctldLogFile=$STATE/slurmctld.log"
        echo "SlurmdLogFile=$STATE/slurmd-%n.log"
        echo "ProctrackType=proctrack/linuxproc"
        echo "TaskPlugin=task/none"
        echo "JobAcctGatherType=jobacct_gather/none"
        echo "AccountingStorageType=accounting_storage/none"
        echo "SelectType=select/cons_tres"
        echo "SelectTypeParameters=CR_CPU_Memory"
        echo "SchedulerType=sched/builtin"
        echo "EnforcePartLimits=ALL"
        echo "ReturnToService=2"
        echo "MpiDefault=none"
        echo "NodeName=n0 NodeAddr=$ctld_addr $hw RealMemory=2000"
        echo "PartitionName=one Nodes=n0 Default=YES MaxTime=INFINITE State=UP"
        if [ "$two" = yes ]; then
            echo "NodeName=n1 NodeAddr=${NODE_ADDRS[0]} CPUs=1 RealMemory=1000"
            echo "NodeName=n2 NodeAddr=${NODE_ADDRS[1]} CPUs=1 RealMemory=1000"
            echo "PartitionName=two Nodes=n1,n2 MaxTime=INFINITE State=UP"
        fi
    } >"$CONF.new"
    mv "$CONF.new" "$CONF"
}

start_munge() {
    local dir=$STATE/munge
    pid_alive "$dir/munged.pid" && return 0
    mkdir -p "$dir"
    # Every client must reach the socket: its directory is searchable by all.
    chmod 0755 "$STATE" "$dir"
    if [ ! -s "$dir/munge.key" ]; then
        (umask 077 && head -c 1024 /dev/urandom >"$dir/munge.key")
    fi
    munged --force --socket="$dir/munge.socket.2" --key-file="$dir/munge.key" \
        --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" --seed-file="$dir/munged.seed"
    wait_for 50 test -S "$dir/munge.socket.2" || die "munged did not start: see $dir/munged.log"
}

start_slurm() {
    export SLURM_CONF=$CONF
    mkdir -p "$STATE/ctld"
    if ! pid_alive "$STATE/slurmctld.pid"; then
        slurmctld -f "$CONF"
    fi
    if ! pid_alive "$STATE/slurmd-n0.pid"; then
        slurmd -f "$CONF" -N n0
    fi
    if grep -q '^NodeName=n1' "$CONF"; then
        for n in 1 2; do
            # nsenter, not `ip netns exec`: that remounts /sys, and slurmd then finds no cgroup
            # file system and fails to start.
            pid_alive "$STATE/slurmd-n$n.pid" ||
                nsenter --net=/run/netns/rmp-n$n slurmd -f "$CONF" -N n$n
        done
    fi
    wait_for 150 scontrol ping || die "slurmctld does not answer: see $STATE/slurmctld.log"
    # Nodes come up idle once their slurmd has registered.
    local nodes=n0
    grep -q '^NodeName=n1' "$CONF" && nodes="n0 n1 n2"
    for node in $nodes; do
        wait_for 300 sh -c "sinfo -h -n $node -o %t | grep -qx -e idle -e mix -e alloc" ||
            die "node $node is not idle: $(sinfo -h -n "$node" -o '%t %E'); see $STATE"
    done
}

cmd_start() {
    [ "$(id -u)" -eq 0 ] || die "must run as root"
    install_packages || die "cannot install the Slurm packages"
    mkdir -p "$STATE"
    if [ ! -f "$CONF" ]; then
        local two=no
        if make_namespaces; then
            two=yes
        else
            log "no network namespaces here: one node only"
            remove_namespaces
        fi
        write_config $two
    elif grep -q '^NodeName=n1' "$CONF"; then
        make_namespaces || die "cannot restore the nodes' namespaces"
    fi
    start_munge
    start_slurm
    log "running; use SLURM_CONF=$CONF"
}

stop_daemon() {
    local pidfile=$1
    pid_alive "$pidfile" || return 0
    local pid
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || true
    wait_for 100 sh -c "! kill -0 $pid" || kill -9 "$pid" 2>/dev/null || true
}

cmd_stop() {
    [ -d "$STATE" ] || return 0
    for f in "$STATE"/slurmd-*.pid; do [ -e "$f" ] && stop_daemon "$f"; done
    stop_daemon "$STATE/slurmctld.pid"
    stop_daemon "$STATE/munge/munged.pid"
    remove_namespaces
    # The configuration and state go too, so that the next start begins afresh.
    rm -rf "$STATE"
}

# The one slurmd of node $1 (n1 or n2).
two_node() {
    case "$1" in
        n1 | n2) ;;
        *) die "no such node of partition two: $1" ;;
    esac
    grep -q '^NodeName=n1' "$CONF" || die "this Slurm has no partition two"
}

cmd_node_stop() {
    two_node "$1"
    stop_daemon "$STATE/slurmd-$1.pid"
}

cmd_node_start() {
    two_node "$1"
    export SLURM_CONF=$CONF
    pid_alive "$STATE/slurmd-$1.pid" || nsenter --net=/run/netns/rmp-$1 slurmd -f "$CONF" -N "$1"
    # A node that went down while it had a job comes back once its slurmd registers.
    wait_for 300 sh -c "sinfo -h -n $1 -o %t | grep -qx -e idle -e mix -e alloc" || {
        scontrol update nodename="$1" state=resume >/dev/null 2>&1 || true
        wait_for 300 sh -c "sinfo -h -n $1 -o %t | grep -qx -e idle -e mix -e alloc" ||
            die "node $1 is not idle: $(sinfo -h -n "$1" -o '%t %E')"
    }
}

cmd_max_steps() {
    local value=$1
    export SLURM_CONF=$CONF
    grep -v '^MaxStepCount=' "$CONF" >"$CONF.new"
    [ "$value" = default ] || echo "MaxStepCount=$value" >>"$CONF.new"
    mv "$CONF.new" "$CONF"
    scontrol reconfigure
    local want=$value
    [ "$value" = default ] && want=40000
    wait_for 100 sh -c "scontrol show config | grep -Eq '^MaxStepCount +\= $want\$'" ||
        die "slurmctld did not take MaxStepCount=$value"
}

cmd_status() {
    [ -f "$CONF" ] && SLURM_CONF=$CONF scontrol ping >/dev/null 2>&1
}

case "${1:-}" in
    install) install_packages ;;
    start) cmd_start ;;
    stop) cmd_stop ;;
    status) cmd_status ;;
    conf) echo "$CONF" ;;
    node-stop) cmd_node_stop "${2:-}" ;;
    node-start) cmd_node_start "${2:-}" ;;
    max-steps) cmd_max_steps "${2:?max-steps needs a number or default}" ;;
    *)
        echo "usage: $0 install|start|stop|status|conf|node-stop N|node-start N|max-steps N" >&2
        exit 2
        ;;
esac
