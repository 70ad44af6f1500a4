#!/usr/bin/env bash
# Runs a load driver of the Windows build under Wine, in a prefix of its own
# (so that ending it ends nothing else), with COM ports mapped to ptys
# (tests/wine/pty_peers.py) and the prefix's wineserver started first: its
# /proc schedstat is handed to the driver as VARNEL_SERVER_SCHEDSTAT, a path
# through Wine's Z: drive, because under Wine the server does the kernel's
# share of every process query. Prints the driver's output as it comes.
#
# While the driver runs, the machine's available memory is checked every two
# seconds; below VARNEL_WINE_MIN_FREE_MB (default 3000) the prefix is ended,
# since every Wine process costs memory and a driver may start hundreds.
#
# Usage: bench/run-wine-driver.sh EXE [ARG...]
#   e.g. bench/run-wine-driver.sh build/windows/bench/varnel_process_report_load_driver.exe 500 5
# Environment: VARNEL_WINE_CACHE, VARNEL_WINE_KEEP as for tests/wine/run-gtest.sh;
#   VARNEL_WINE_TIMEOUT  seconds before the run is ended (default 3600)
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../tests/wine/wine-env.sh
. "$here/../tests/wine/wine-env.sh"

if [ "$#" -lt 1 ]; then
  echo "usage: $0 EXE [ARG...]" >&2
  exit 2
fi
exe=$(realpath -e "$1" 2>/dev/null) || { echo "run-wine-driver: $1 not found" >&2; exit 2; }
shift

cache=${VARNEL_WINE_CACHE:-${TMPDIR:-/tmp}/varnel-wine-$(id -u)}
timeout_secs=${VARNEL_WINE_TIMEOUT:-3600}
min_free_mb=${VARNEL_WINE_MIN_FREE_MB:-3000}
run=$(wine_run_folder "$cache" "$(basename "$exe" .exe)") || exit 1
prefix=$run/prefix

wine_prefix_fresh "$cache" "$run" || { echo "run-wine-driver: no Wine prefix" >&2; exit 1; }
wine_peers_start "$run" || exit 1

mapfile -t vars < <(wine_env_vars "$prefix" "$run/scratch")
# Without -f the server returns once it listens; -p keeps it between programs.
env "${vars[@]}" "$VARNEL_WINESERVER" -p >"$run/server.log" 2>&1 || { echo "run-wine-driver: the wineserver did not start" >&2; exit 1; }
server_pid=
for proc in /proc/[0-9]*; do
  case $(cat "$proc/comm" 2>/dev/null) in wineserver*) ;; *) continue ;; esac
  if { tr '\0' '\n' <"$proc/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"; then
    server_pid=${proc#/proc/}
    break
  fi
done
if [ -n "$server_pid" ] && [ -r "/proc/$server_pid/schedstat" ]; then
  export VARNEL_SERVER_SCHEDSTAT="Z:${run//\//\\}\\server-schedstat"
  ln -s "/proc/$server_pid/schedstat" "$run/server-schedstat"
  echo "run-wine-driver: wineserver pid $server_pid, run folder $run"
else
  echo "run-wine-driver: the prefix's wineserver was not found; no server processor time" >&2
fi

memory_watch() {
  local low=
  while sleep 2; do
    local avail
    avail=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
    echo "$(date +%T) MemAvailable ${avail} MB" >>"$run/memory.log"
    if [ -z "$low" ] || [ "$avail" -lt "$low" ]; then
      low=$avail
      echo "$low" >"$run/memory.low"
    fi
    if [ "$avail" -lt "$min_free_mb" ]; then
      echo "run-wine-driver: only $avail MB of memory left, ending the prefix" >&2
      wine_stop "$prefix"
      return
    fi
  done
}
memory_watch &
watch_pid=$!

rc=0
(cd "$run" && wine_run "$prefix" "$run/scratch" "$timeout_secs" \
  "$run/stdout.txt" "$run/stderr.txt" "$exe" "$@") &
driver_pid=$!
sleep 1
tail -n +1 --pid="$driver_pid" -f "$run/stdout.txt" 2>/dev/null
wait "$driver_pid" || rc=$?

kill "$watch_pid" 2>/dev/null
wait "$watch_pid" 2>/dev/null
wine_stop "$prefix"
wine_peers_stop

echo "run-wine-driver: exit code $rc; least available memory $(cat "$run/memory.low" 2>/dev/null || echo '?') MB"
if [ -s "$run/stderr.txt" ]; then
  echo "---- stderr of $(basename "$exe") ----"
  cat "$run/stderr.txt"
fi
[ "$rc" -eq 124 ] && echo "run-wine-driver: $(basename "$exe") did not finish within $timeout_secs s" >&2
wine_run_finish "$run" "$rc"
exit "$rc"
