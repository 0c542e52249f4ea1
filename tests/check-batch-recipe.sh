#!/usr/bin/env bash
# The batch script of the cluster document (docs/cluster.md), submitted with sbatch to a real
# Slurm as a user would: on one node, on two, and cut by its time limit and submitted again. Only the allocation's size comes from
# sbatch's command line (which overrides the script's #SBATCH line), so that it fits here.
#
#   bash check-batch-recipe.sh BUILD_DIR RUNMULTIPROC SOLVER_DIR CLUSTER_DOC
#
# Exits 77 (skipped) when no Slurm answers (scripts/slurm-local.sh starts one).
set -euo pipefail
build_dir=$1
runmultiproc=$(realpath "$2")
solver_dir=$(realpath "$3")
doc=$4
. "$(dirname "$0")/install-check-support.sh"

if [ -z "${SLURM_CONF:-}" ] && [ -f /run/runmultiproc-slurm/slurm.conf ]; then
    export SLURM_CONF=/run/runmultiproc-slurm/slurm.conf
fi
if ! command -v sbatch >/dev/null || ! scontrol ping >/dev/null 2>&1; then
    echo "$checker: no Slurm answers here (bash scripts/slurm-local.sh start runs one)"
    exit 77
fi

# The first block of the cluster document's first section: the batch script.
sh "$(dirname "$0")/doc-block.sh" "$doc" "Running on a cluster" 1 >"$work/recipe.sh" ||
    fail "no batch script found in $doc"
grep -q '^#SBATCH' "$work/recipe.sh" || fail "no batch script found in $doc"
grep -q 'runmultiproc ' "$work/recipe.sh" || fail "the batch script runs no runmultiproc"

# Every process of a job carries this mark in its environment (sbatch passes the environment
# on, and srun to the steps), so that what is left of a job can be found whatever else runs.
mark="RMP_BATCH_CHECK=$$.$RANDOM"
export PATH="$(dirname "$runmultiproc"):$solver_dir:$PATH"
export VELMOR_STANDIN_QUIET=1

# The pids of processes that still carry the mark of job $1.
marked() {
    local dir pid
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        [ "$pid" != $$ ] || continue
        { tr "\0" "\n" <"$dir/environ"; } 2>/dev/null | grep -qx "$mark.$1" && echo "$pid"
    done
    return 0
}

# Waits up to a minute for nothing of job $1 to be left on this machine, which holds every
# node here.
nothing_left() {
    local left
    for _ in $(seq 120); do
        left=$(marked "$1")
        [ -z "$left" ] && return 0
        sleep 0.5
    done
    ps -o pid,ppid,args -p "$(echo $left | tr ' ' ',')" >&2 || true
    fail "job $1: processes are left after the job ended (above)"
}

# A sweep folder of $2 wavelengths in $1.
make_sweep() {
    mkdir -p "$1"
    printf "'solver.inp'\n" >"$1/velmor.ctr"
    printf 'case\n1\n2\n3\n0.5 // wavelength\n' >"$1/solver.inp"
    { echo "$2"; seq -f '0.%g' 10 $((9 + $2)); } >"$1/wavelengths.txt"
}

# Submits the recipe in sweep folder $1 as job number $2 of this check, with sbatch options
# after; waits for its end and prints the job's exit code.
submit() {
    local dir=$1 n=$2
    shift 2
    (cd "$dir" && env "${mark%%=*}=${mark#*=}.$n" timeout 600 sbatch --wait --quiet \
        -o "job$n.out" "$@" "$work/recipe.sh") && echo 0 || echo $?
}

# Every run of the sweep in $1 ($2 runs) succeeded exactly once in its log, with its output
# file, and on the nodes $3 (a pattern).
check_complete() {
    local log=$1/sweep.log
    [ -f "$log" ] || fail "$1: no job log"
    local seq
    for seq in $(seq "$2"); do
        local ok
        ok=$(awk -F'\t' -v s="$seq" '$1 == s && $7 == 0 && $8 == 0' "$log" | wc -l)
        [ "$ok" -eq 1 ] || { cat "$log" >&2; fail "$1: run $seq succeeded $ok times in the log"; }
        [ -f "$1/out/$seq.out" ] || fail "$1: no out/$seq.out"
    done
    awk -F'\t' 'NR > 1 { print $2 }' "$log" | sort -u >"$1/hosts"
    grep -Eqx "$3" "$1/hosts" || fail "$1: runs on $(tr '\n' ' ' <"$1/hosts"), expected $3"
}

size=(--ntasks=2 --mem-per-cpu=200)

# One node: the recipe runs every run and ends.
make_sweep "$work/one" 4
export VELMOR_STANDIN_MS=1000
status=$(submit "$work/one" 1 "${size[@]}" --time=5)
[ "$status" -eq 0 ] || { cat "$work/one/job1.out" >&2; fail "one node: the job ended with $status"; }
check_complete "$work/one" 4 'n0'
nothing_left 1

# Two nodes, where the local Slurm has them.
two=
if [ "$(sinfo -h -p two -o %D 2>/dev/null)" = 2 ]; then
    two=yes
    make_sweep "$work/two" 4
    status=$(submit "$work/two" 2 "${size[@]}" -p two -N2 --time=5)
    [ "$status" -eq 0 ] || { cat "$work/two/job2.out" >&2; fail "two nodes: the job ended with $status"; }
    check_complete "$work/two" 4 'n[12]'
    [ "$(wc -l <"$work/two/hosts")" -eq 2 ] || fail "two nodes: the runs did not use both"
    nothing_left 2
else
    echo "$checker: no two-node partition here: that case is left out"
fi

# Cut by its time limit (a minute, Slurm's least) halfway through, then submitted again: the
# second job runs what the first did not finish, and every run succeeds exactly once. The
# sweep takes 160 s: Slurm looks at time limits only every half minute or so, later still on a
# busy machine.
make_sweep "$work/cut" 8
export VELMOR_STANDIN_MS=40000
status=$(submit "$work/cut" 3 "${size[@]}" --time=1)
[ "$status" -ne 0 ] || fail "the job with a time limit was not cut: make the runs longer"
# Slurm ends the running steps and signals the launcher about the same time: its summary is of
# the interrupt, or of runs that failed when their steps ended or could not be made any more.
grep -Eq '^(interrupted: [0-9]+ runs stopped|[0-9]+ of 8 runs failed)' "$work/cut/job3.out" ||
    { cat "$work/cut/job3.out" >&2; fail "the cut job's launcher did not end by itself with its summary"; }
nothing_left 3
done_first=$(awk -F'\t' 'NR > 1 && $7 == 0 && $8 == 0' "$work/cut/sweep.log" | wc -l)
[ "$done_first" -lt 8 ] || fail "the first job finished every run before its time limit"
export VELMOR_STANDIN_MS=1000
status=$(submit "$work/cut" 4 "${size[@]}" --time=5)
[ "$status" -eq 0 ] || { cat "$work/cut/job4.out" >&2; fail "the second job ended with $status"; }
check_complete "$work/cut" 8 'n0'
nothing_left 4
echo "$checker: the batch script ran on one node${two:+ and two}, and after a cut by its time limit"
