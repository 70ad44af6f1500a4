# shellcheck shell=bash
# Wine prefixes for running the Windows build's programs in tests: a template
# made once per build folder and copied for every run, and a runner that gives
# each program the environment of a panel's PC (Windows 10, code page 936).
#
# Source it, then:
#   wine_template_ensure CACHE           make CACHE/prefix-template unless it is current
#   wine_run_folder CACHE NAME           makes and prints a new run folder CACHE/runs/NAME.XXXXXX
#   wine_prefix_fresh CACHE RUN          RUN/prefix (a copy of the template) and RUN/scratch
#   wine_run PREFIX SCRATCH SECS OUT ERR EXE [ARG...]
#                                        runs EXE, returns its exit code (124: timed out)
#   wine_stop PREFIX                     ends every Windows process of the prefix
#   wine_peers_start RUN                 COM ports of RUN/prefix mapped to ptys whose far
#                                        ends pty_peers.py serves; sets VARNEL_PTY_PEERS
#   wine_peers_stop                      ends that server
#   wine_run_finish RUN FAILED           removes RUN, or keeps it after a failure
#   pass/fail/check                      a test script's verdicts, FAIL counted in $failures
# Executed as "wine-env.sh template CACHE" it only makes the template.

VARNEL_WINE_ENV_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Debian installs wine64 outside PATH; the "wine" wrapper in PATH runs it too.
: "${VARNEL_WINE64:=$(command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || command -v wine)}"
: "${VARNEL_WINESERVER:=$(command -v wineserver || echo /usr/lib/wine/wineserver64)}"

# Bump when the template's contents change, so cached templates are remade.
VARNEL_WINE_TEMPLATE_FORMAT=1

wine_env_fail() {
  echo "wine-env: $*" >&2
  return 1
}

# The variables every Wine call of a run gets; prints them as NAME=VALUE lines
# for "env". The XDG folders and HOME stay inside SCRATCH so that Wine writes
# nothing into the user's own home.
wine_env_vars() {
  local prefix=$1 scratch=$2
  printf '%s\n' \
    "WINEPREFIX=$prefix" \
    "WINEDEBUG=-all" \
    "WINEDLLOVERRIDES=winemenubuilder.exe=d;mscoree=d;mshtml=d" \
    "LC_ALL=zh_CN.UTF-8" \
    "HOME=$scratch/home" \
    "XDG_CONFIG_HOME=$scratch/xdg/config" \
    "XDG_DATA_HOME=$scratch/xdg/data" \
    "XDG_CACHE_HOME=$scratch/xdg/cache" \
    "XDG_RUNTIME_DIR=$scratch/xdg/runtime"
}

wine_scratch_make() {
  local scratch=$1
  mkdir -p "$scratch/home" "$scratch/xdg/config" "$scratch/xdg/data" \
    "$scratch/xdg/cache" "$scratch/xdg/runtime" || return 1
  chmod 700 "$scratch/xdg/runtime"
}

# Runs a Wine tool (wineboot, winecfg, reg) while the template is made.
wine_template_tool() {
  local prefix=$1 scratch=$2 log=$3
  shift 3
  local -a vars
  mapfile -t vars < <(wine_env_vars "$prefix" "$scratch")
  env "${vars[@]}" timeout --kill-after=10 300 "$VARNEL_WINE64" "$@" >>"$log" 2>&1
}

wine_template_stamp() {
  printf '%s format %s\n' "$("$VARNEL_WINE64" --version 2>/dev/null)" "$VARNEL_WINE_TEMPLATE_FORMAT"
}

# Makes CACHE/prefix-template once; later calls find it current and return at
# once. Concurrent callers (parallel tests) wait for the first one.
wine_template_ensure() {
  local cache=$1
  [ -n "$cache" ] || { wine_env_fail "wine_template_ensure: no cache folder given"; return 1; }
  if [ -z "$VARNEL_WINE64" ] || [ ! -x "$VARNEL_WINE64" ]; then
    wine_env_fail "wine64 not found"
    return 1
  fi
  command -v flock >/dev/null || { wine_env_fail "flock not found"; return 1; }
  mkdir -p "$cache" || return 1
  (
    flock 9 || exit 1
    local tpl="$cache/prefix-template" want
    want=$(wine_template_stamp)
    if [ -f "$tpl/.varnel-template" ] && [ "$(cat "$tpl/.varnel-template")" = "$want" ]; then
      exit 0
    fi
    local new="$cache/prefix-template.new" scratch="$cache/template-scratch" log="$cache/template.log"
    rm -rf "$tpl" "$new" "$scratch"
    : >"$log"
    wine_scratch_make "$scratch" || exit 1
    echo "wine-env: making the prefix template in $tpl (log: $log)" >&2
    # Windows 10 like the panels' PCs (Wine 8 reports 7 by default), and the
    # null graphics driver so that hidden windows work without an X display.
    if ! { wine_template_tool "$new" "$scratch" "$log" wineboot.exe --init &&
      wine_template_tool "$new" "$scratch" "$log" winecfg.exe -v win10 &&
      wine_template_tool "$new" "$scratch" "$log" reg.exe add 'HKCU\Software\Wine\Drivers' \
        /v Graphics /t REG_SZ /d null /f; }; then
      wine_env_fail "making the template failed, see $log"
      exit 1
    fi
    # The registry is written to disk only when the server ends.
    env WINEPREFIX="$new" "$VARNEL_WINESERVER" -w
    # wineboot links Desktop, Documents and the like to $HOME, which here is
    # the template's scratch folder: make them plain folders of the prefix so
    # that every copy is self-contained.
    local link
    while IFS= read -r -d '' link; do
      rm -f "$link" && mkdir -p "$link"
    done < <(find "$new/drive_c/users" -type l -lname "$scratch/*" -print0)
    grep -q '"Graphics"="null"' "$new/user.reg" ||
      { wine_env_fail "the null graphics driver was not recorded, see $log"; exit 1; }
    printf '%s\n' "$want" >"$new/.varnel-template"
    mv "$new" "$tpl" && rm -rf "$scratch"
  ) 9>"$cache/template.lock"
}

wine_run_folder() {
  local cache=$1 name=$2
  mkdir -p "$cache/runs" && mktemp -d "$cache/runs/$name.XXXXXX"
}

# A throw-away prefix RUN/prefix copied from the template, and RUN/scratch for
# HOME and the XDG folders. RUN must not exist yet or be empty.
wine_prefix_fresh() {
  local cache=$1 run=$2
  wine_template_ensure "$cache" || return 1
  mkdir -p "$run" || return 1
  cp -a "$cache/prefix-template" "$run/prefix" || return 1
  rm -f "$run/prefix/.varnel-template"
  wine_scratch_make "$run/scratch"
}

# Runs EXE in PREFIX with stdout and stderr in files (a pipe handed to the
# first program of a Wine session is inherited by services.exe and stays open
# for the whole session) and returns its exit code, or 124 after SECS seconds.
wine_run() {
  local prefix=$1 scratch=$2 secs=$3 out=$4 err=$5
  shift 5
  [ "$#" -ge 1 ] || { wine_env_fail "wine_run: no program given"; return 2; }
  local -a vars
  mapfile -t vars < <(wine_env_vars "$prefix" "$scratch")
  local rc=0
  env "${vars[@]}" timeout --kill-after=5 "$secs" "$VARNEL_WINE64" "$@" \
    >"$out" 2>"$err" </dev/null || rc=$?
  return "$rc"
}

# After a run: removes RUN, or on failure (or with VARNEL_WINE_KEEP=1) keeps
# it for inspection. A kept failed run loses only drive_c/windows, the bulk of
# the prefix (about 700 MB), unless VARNEL_WINE_KEEP=1.
wine_run_finish() {
  local run=$1 failed=$2
  if [ "$failed" -eq 0 ] && [ "${VARNEL_WINE_KEEP:-0}" != 1 ]; then
    rm -rf "$run"
    return 0
  fi
  if [ "${VARNEL_WINE_KEEP:-0}" != 1 ]; then
    rm -rf "$run/prefix/drive_c/windows"
  fi
  echo "wine-env: run folder kept: $run" >&2
}

# Ends every Windows process of the prefix and waits for its server to exit.
wine_stop() {
  local prefix=$1
  env WINEPREFIX="$prefix" "$VARNEL_WINESERVER" -k 2>/dev/null || true
  env WINEPREFIX="$prefix" timeout 30 "$VARNEL_WINESERVER" -w 2>/dev/null || true
}

# Maps the COM ports before the prefix's wineserver starts (Wine reads the
# mapping at its start only) and serves their far ends in the background
# (tests/support/win32/serial_peer.cpp is the client).
wine_peers_pid=
wine_peers_start() {
  local run=$1
  python3 "$VARNEL_WINE_ENV_DIR/pty_peers.py" map "$run/prefix" "$run" ||
    { wine_env_fail "mapping COM ports failed"; return 1; }
  python3 "$VARNEL_WINE_ENV_DIR/pty_peers.py" serve "$run" "$run/peers.port" </dev/null >"$run/peers.log" 2>&1 &
  wine_peers_pid=$!
  local _
  for _ in $(seq 100); do
    [ -s "$run/peers.port" ] && break
    sleep 0.1
  done
  if [ ! -s "$run/peers.port" ]; then
    wine_peers_stop
    wine_env_fail "the pty peer server did not start"
    return 1
  fi
  export VARNEL_PTY_PEERS="127.0.0.1:$(cat "$run/peers.port")"
}

wine_peers_stop() {
  [ -n "$wine_peers_pid" ] || return 0
  kill "$wine_peers_pid" 2>/dev/null
  wait "$wine_peers_pid" 2>/dev/null
  wine_peers_pid=
}

# A test script's verdicts: PASS or FAIL lines, FAIL counted in `failures`.
failures=0
pass() { echo "PASS: $*"; }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# check DESCRIPTION COMMAND...: PASS or FAIL by the command's status.
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  if [ "${1:-}" = template ] && [ -n "${2:-}" ]; then
    wine_template_ensure "$2"
    exit $?
  fi
  echo "usage: $0 template CACHE_FOLDER   (or source it)" >&2
  exit 2
fi
