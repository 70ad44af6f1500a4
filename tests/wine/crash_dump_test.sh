#!/usr/bin/env bash
# The crash dumps of the Windows build under Wine, through the test-only
# varnel_crash_probe.exe, which installs the service's crash handling and then
# faults: the process ends with a non-zero code, a minidump with the
# exception stream lands in the log folder, one log line names it, and the
# folder keeps the newest five. The probe also shows the error mode the
# service sets at its start.
#
# Usage: crash_dump_test.sh WINDOWS_BUILD
# Environment: VARNEL_WINE_CACHE, VARNEL_WINE_KEEP as for run-gtest.sh.
set -u
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=wine-env.sh
. "$here/wine-env.sh"

[ "$#" -eq 1 ] || { echo "usage: $0 WINDOWS_BUILD" >&2; exit 2; }
probe="$1/tests/varnel_crash_probe.exe"
[ -f "$probe" ] || { fail "varnel_crash_probe.exe exists in $1/tests"; exit 1; }
cache=${VARNEL_WINE_CACHE:-${TMPDIR:-/tmp}/varnel-wine-$(id -u)}

run=$(wine_run_folder "$cache" crash) || exit 1
prefix="$run/prefix"
finish() {
  wine_stop "$prefix"
  wine_run_finish "$run" "$failures"
}
trap finish EXIT
wine_prefix_fresh "$cache" "$run" || { fail "a fresh Wine prefix is made"; exit 1; }

logdir() { find "$prefix/drive_c/users" -type d -path '*Morva/VarnelService/Log' 2>/dev/null | head -1; }
dumps() { local d; d=$(logdir); [ -n "$d" ] && find "$d" -maxdepth 1 -name 'crash-*.dmp' -printf '%f\n' | sort; }

probe_run() {  # probe_run MODE: the probe's exit code
  local rc=0
  wine_run "$prefix" "$run/scratch" 120 "$run/$1.out" "$run/$1.err" "$probe" "$1" || rc=$?
  return "$rc"
}

rc=0
probe_run none || rc=$?
check "the probe without a fault exits 0 (it was $rc)" test "$rc" -eq 0
# SEM_FAILCRITICALERRORS (0x0001) | SEM_NOOPENFILEERRORBOX (0x8000).
# A program starts without them here, so the flags are the service's call's.
start_mode=$(grep -ao 'error mode at start 0x[0-9a-f]*' "$run/none.out" | awk '{print $5}')
check "the error mode lacks the flags at the probe's start (it was ${start_mode:-none})" \
  test -n "$start_mode" -a $(( ${start_mode:-0} & 0x8001 )) -eq 0
mode=$(grep -ao '^error mode 0x[0-9a-f]*' "$run/none.out" | awk '{print $3}')
check "the error mode has both flags set (it was ${mode:-none})" \
  test $(( ${mode:-0} & 0x8001 )) -eq $(( 0x8001 ))

# mode, exception code (hex) of the dump
cases=("thread-fault C0000005" "main-fault C0000005" "thread-throw E0000BAD")
for c in "${cases[@]}"; do
  set -- $c
  before=$(dumps | wc -l)
  rc=0
  probe_run "$1" || rc=$?
  # Wine hands the unix side the low 8 bits of the exit code.
  check "$1: the process ends with a non-zero code (it was $rc)" test "$rc" -ne 0 -a "$rc" -ne 124
  newest=$(dumps | tail -1)
  check "$1: one more dump is in the log folder ($(dumps | wc -l) after $before)" test "$(dumps | wc -l)" -eq $((before + 1))
  if [ -n "$newest" ]; then
    check "$1: $newest is a minidump of exception 0x$2 with the faulting thread's context" \
      python3 "$here/minidump_check.py" "$(logdir)/$newest" "$2"
    check "$1: the log names the dump" \
      grep -aqF "crash dump written to C:\\users\\" "$(logdir)"/*.txt
    check "$1: the log names $newest" grep -aqF "$newest" "$(logdir)"/*.txt
    if [ "$1" = thread-fault ]; then
      # Read against the probe's debug information, as docs/operations.md tells for the service.
      python3 "$repo/tools/crash-dump/read-dump" "$(logdir)/$newest" "$probe" >"$run/read-dump.out" 2>&1
      check "read-dump finds the faulting function and line ($(tr '\n' ' ' <"$run/read-dump.out"))" \
        bash -c "grep -q 'varnel_crash_probe.exe + 0x' '$run/read-dump.out' && grep -q 'Fault' '$run/read-dump.out' && grep -q 'crash_probe_main.cpp:[0-9]' '$run/read-dump.out'"
    fi
  else
    fail "$1: no dump to look at"
  fi
done

for _ in 1 2 3 4; do probe_run thread-fault >/dev/null 2>&1; done
check "seven crashes leave the newest five dumps ($(dumps | wc -l): $(dumps | tr '\n' ' '))" test "$(dumps | wc -l)" -eq 5

echo "crash_dump_test: $failures failure(s)"
[ "$failures" -eq 0 ]
