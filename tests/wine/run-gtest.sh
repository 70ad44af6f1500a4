#!/usr/bin/env bash
# Runs one cross-compiled GoogleTest executable under Wine in a fresh prefix,
# prints its output and exits with its exit code.
#
# Usage: run-gtest.sh EXE [GTEST_ARGUMENT...]
# Environment:
#   VARNEL_WINE_CACHE    folder of the prefix template and the run folders
#                        (default: $TMPDIR/varnel-wine-<uid>)
#   VARNEL_WINE_TIMEOUT  seconds before the run is ended (default 600)
#   VARNEL_WINE_KEEP=1   keep the whole run folder, also when the tests pass
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=wine-env.sh
. "$here/wine-env.sh"

if [ "$#" -lt 1 ]; then
  echo "usage: $0 EXE [GTEST_ARGUMENT...]" >&2
  exit 2
fi
exe=$(realpath -e "$1" 2>/dev/null) || { echo "run-gtest: $1 not found" >&2; exit 2; }
shift
listing=0
for arg in "$@"; do
  case $arg in --gtest_list_tests*) listing=1 ;; esac
done

cache=${VARNEL_WINE_CACHE:-${TMPDIR:-/tmp}/varnel-wine-$(id -u)}
timeout_secs=${VARNEL_WINE_TIMEOUT:-600}
run=$(wine_run_folder "$cache" "$(basename "$exe" .exe)") || exit 1

if ! wine_prefix_fresh "$cache" "$run"; then
  echo "run-gtest: could not make a Wine prefix in $run" >&2
  exit 1
fi

# COM ports for the serial driver's tests.
wine_peers_start "$run" || exit 1

rc=0
# The tests' relative paths land in the run folder, not in the build tree.
(cd "$run" && wine_run "$run/prefix" "$run/scratch" "$timeout_secs" \
  "$run/stdout.txt" "$run/stderr.txt" "$exe" "$@") || rc=$?
wine_stop "$run/prefix"
wine_peers_stop

cat "$run/stdout.txt"
if [ -s "$run/stderr.txt" ]; then
  echo "---- stderr of $(basename "$exe") ----"
  cat "$run/stderr.txt"
fi

if [ "$rc" -eq 124 ]; then
  echo "run-gtest: $(basename "$exe") did not finish within $timeout_secs s" >&2
elif [ "$rc" -eq 0 ] && [ "$listing" -eq 0 ] && ! grep -aq '^\[  PASSED  \]' "$run/stdout.txt"; then
  # An exit code of 0 without GoogleTest's summary is no test run.
  echo "run-gtest: $(basename "$exe") exited 0 but printed no GoogleTest summary" >&2
  rc=1
fi

wine_run_finish "$run" "$rc"
exit "$rc"
