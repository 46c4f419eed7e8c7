# shellcheck shell=bash
# Sourced by scripts/vm-test.sh: a CPU load beside the VM, made by the test
# itself, because a busy machine is the normal case its scenarios must pass on.
# MORVANE_VM_LOAD workers (default twice the cores; 0 for none) spin for at most
# the given seconds, and stop_load ends them all, whatever became of the VM.

load_workers=${MORVANE_VM_LOAD:-$(($(nproc) * 2))}
load_pid=

start_load() { # SECONDS
  [ "$load_workers" -gt 0 ] || return 0
  # timeout leads a process group of its own, so one kill reaches every worker.
  if command -v stress-ng >/dev/null; then
    timeout -k 5 "$1" stress-ng --cpu "$load_workers" --cpu-method int64 --timeout "$1" --quiet &
  else
    timeout -k 5 "$1" bash -c 'for _ in $(seq "$1"); do while :; do :; done & done; wait' load "$load_workers" &
  fi
  load_pid=$!
  echo "vm-test: $load_workers CPU workers beside the VM ($(nproc) cores)"
}

stop_load() {
  [ -n "$load_pid" ] || return 0
  kill -TERM -- "-$load_pid" 2>/dev/null || true
  wait "$load_pid" 2>/dev/null || true
  # The workers take a moment to go on a busy machine; none is left behind.
  for _ in $(seq 50); do pgrep -g "$load_pid" >/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$load_pid" 2>/dev/null || true
  load_pid=
}
