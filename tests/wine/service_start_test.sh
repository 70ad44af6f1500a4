#!/usr/bin/env bash
# Whole-process test of the Windows build under Wine: VarnelService.exe starts
# in a fresh prefix, writes its start lines to the log in the roaming
# application-data folder (CR LF, GBK texts), and a second instance started
# while the first runs leaves at once, silently, with exit code 0.
#
# Usage: service_start_test.sh WINDOWS_BUILD [EXPECTED_VERSION]
#   WINDOWS_BUILD     a Windows build folder (scripts/build-windows); the
#                     service is its src/VarnelService.exe
#   EXPECTED_VERSION  the FileVersion the log must show; default
#                     $VARNEL_EXPECTED_VERSION, else 1.0.0,0
# Environment: VARNEL_WINE_CACHE, VARNEL_WINE_KEEP as for run-gtest.sh;
#   VARNEL_LOG_WAIT (s, default 60), VARNEL_SECOND_INSTANCE_SECS (s, default 15).
set -u
# Byte-wise matching: the log holds GBK bytes, which are no text in UTF-8.
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=wine-env.sh
. "$here/wine-env.sh"

if [ "$#" -lt 1 ]; then
  echo "usage: $0 WINDOWS_BUILD [EXPECTED_VERSION]" >&2
  exit 2
fi
build=$1
version=${2:-${VARNEL_EXPECTED_VERSION:-1.0.0,0}}
log_wait=${VARNEL_LOG_WAIT:-60}
second_secs=${VARNEL_SECOND_INSTANCE_SECS:-15}
cache=${VARNEL_WINE_CACHE:-${TMPDIR:-/tmp}/varnel-wine-$(id -u)}


if [ ! -f "$build/src/VarnelService.exe" ]; then
  fail "VarnelService.exe exists in $build/src"
  exit 1
fi
exe=$(realpath "$build/src/VarnelService.exe")
echo "service_start_test: $exe"

run=$(wine_run_folder "$cache" service_start) || exit 1
prefix="$run/prefix"
first_job=""

finish() {
  wine_stop "$prefix"
  if [ -n "$first_job" ]; then wait "$first_job" 2>/dev/null; fi
  wine_run_finish "$run" "$failures"
}
trap finish EXIT

if ! wine_prefix_fresh "$cache" "$run"; then
  fail "a fresh Wine prefix is made in $run"
  exit 1
fi

first_running() { [ ! -e "$run/first.rc" ]; }

date_before=$(date +%F)
(
  cd "$run" || exit 1
  rc=0
  wine_run "$prefix" "$run/scratch" 900 "$run/first.out" "$run/first.err" "$exe" || rc=$?
  echo "$rc" >"$run/first.rc"
) &
first_job=$!

# The log file appears at the service's first line; wait until the version
# line (the last of the start lines this test reads) is in it too.
log=""
deadline=$((SECONDS + log_wait))
while [ "$SECONDS" -lt "$deadline" ]; do
  logs=()
  for f in "$prefix"/drive_c/users/*/AppData/Roaming/Morva/VarnelService/Log/*.txt; do
    [ -f "$f" ] && logs+=("$f")
  done
  if [ "${#logs[@]}" -ge 1 ]; then
    log=${logs[0]}
    grep -aq 'Current VarnelService version is' "$log" && break
  fi
  first_running || break
  sleep 0.5
done
date_after=$(date +%F)

dump_and_exit() {
  if [ -n "$log" ] && [ -f "$log" ]; then
    echo "---- log ($log), GBK shown as UTF-8 ----"
    iconv -c -f GBK -t UTF-8 "$log"
  fi
  for f in first.out first.err second.out second.err; do
    if [ -s "$run/$f" ]; then
      echo "---- $f ----"
      tail -n 40 "$run/$f"
    fi
  done
  echo "service_start_test: $failures check(s) failed"
  exit 1
}

if [ -z "$log" ]; then
  fail "log file appears in AppData/Roaming/Morva/VarnelService/Log within $log_wait s"
  first_running || echo "service_start_test: VarnelService.exe ended with exit code $(cat "$run/first.rc")"
  dump_and_exit
fi
pass "log file appears: ${log#"$prefix"/}"
check "exactly one log file in the log folder" [ "${#logs[@]}" -eq 1 ]

log_name=$(basename "$log")
named_by_start_date() { [ "$log_name" = "$date_before.txt" ] || [ "$log_name" = "$date_after.txt" ]; }
check "log file is named by the local start date ($date_before.txt)" named_by_start_date
check "first instance keeps running after its start lines" first_running

# Parse "[%Y-%m-%d.%H:%M:%S] message" lines; continuation lines of a message
# that holds line breaks have no time stamp and are left out.
stamp_re='^\[([0-9]{4}-[0-9]{2}-[0-9]{2})\.[0-9]{2}:[0-9]{2}:[0-9]{2}\] (.*)$'
msgs=()
dates=()
parse_log() {
  msgs=()
  dates=()
  local line
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    if [[ $line =~ $stamp_re ]]; then
      dates+=("${BASH_REMATCH[1]}")
      msgs+=("${BASH_REMATCH[2]}")
    fi
  done <"$1"
}
# Index of the first message equal to $1, or -1.
find_msg() {
  local i
  for i in "${!msgs[@]}"; do
    if [ "${msgs[$i]}" = "$1" ]; then
      echo "$i"
      return
    fi
  done
  echo -1
}
count_msg() {
  local i n=0
  for i in "${!msgs[@]}"; do
    [ "${msgs[$i]}" = "$1" ] && n=$((n + 1))
  done
  echo "$n"
}

parse_log "$log"
start_msg="========= VarnelService Start ========="
start=$(find_msg "$start_msg")
check "log has the line \"[<time stamp>] $start_msg\"" [ "$start" -ge 0 ]
check "exactly one start line in the log" [ "$(count_msg "$start_msg")" -eq 1 ]
if [ "$start" -ge 0 ]; then
  check "the start line is followed by \"[<time stamp>] System is X64\"" \
    [ "${msgs[$((start + 1))]:-}" = "System is X64" ]
  check "the start line's time stamp has the log file's date" \
    [ "${dates[$start]}.txt" = "$log_name" ]
fi
check "log has \"Current VarnelService version is : $version\"" \
  [ "$(find_msg "Current VarnelService version is : $version")" -ge 0 ]

# Text mode on Windows: every line feed is preceded by exactly one CR. The
# service goes on logging, so the counts come from one copy of the log, cut
# after its last line feed (a line being written as it was taken is left out).
snapshot="$run/log-snapshot.txt"
python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); open(sys.argv[2], "wb").write(d[:d.rfind(b"\n") + 1])' \
  "$log" "$snapshot"
lf_count=$(tr -cd '\n' <"$snapshot" | wc -c)
crlf_count=$(grep -ac $'\r$' "$snapshot")
crcr_count=$(grep -ac $'\r\r$' "$snapshot")
all_crlf() { [ "$lf_count" -gt 0 ] && [ "$crlf_count" -eq "$lf_count" ]; }
check "every line ends with CR LF ($crlf_count of $lf_count lines)" all_crlf
check "no line ends with CR CR LF (a CR LF written in text mode)" [ "$crcr_count" -eq 0 ]

# Chinese texts are GBK bytes. The Is64BitOS lines come later in start-up
# than the lines above, so give them a little time.
tag_line_utf8="[Is64BitOS]: OPS系统为64位！"
tag_line_gbk=$(printf '%s' "$tag_line_utf8" | iconv -f UTF-8 -t GBK)
deadline=$((SECONDS + 15))
while [ "$SECONDS" -lt "$deadline" ] && ! grep -aqF '[Is64BitOS]' "$log" && first_running; do
  sleep 0.5
done
parse_log "$log"
if grep -aqF '[Is64BitOS]' "$log"; then
  check "\"$tag_line_utf8\" is logged in code page 936 (GBK bytes)" \
    [ "$(find_msg "$tag_line_gbk")" -ge 0 ]
else
  echo "SKIP: no [Is64BitOS] line in the log within 15 s; its encoding is not checked"
fi
if grep -aqF "$tag_line_utf8" "$log"; then
  fail "no UTF-8 Chinese text in the log"
fi
if LC_ALL=C grep -aq '[^[:print:][:space:]]' "$log"; then
  check "the log's non-ASCII bytes are valid GBK" iconv -f GBK -t UTF-8 -o /dev/null "$log"
fi

# The record of the PC, which start-up writes after the whiteboard paths:
# Wine's null display driver has a 1024 x 768 desktop, and the prefix reports
# Windows 10 by the kernel's own version numbers.
deadline=$((SECONDS + 15))
while [ "$SECONDS" -lt "$deadline" ] && ! grep -aqF 'system screen width' "$log" && first_running; do
  sleep 0.5
done
parse_log "$log"
check "log has \"system screen width:1024 height:768\"" \
  [ "$(find_msg "system screen width:1024 height:768")" -ge 0 ]
version_gbk=$(printf '%s' "此电脑的系统版本为: Microsoft Windows 10" | iconv -f UTF-8 -t GBK)
check "log has \"此电脑的系统版本为: Microsoft Windows 10\" in GBK" [ "$(find_msg "$version_gbk")" -ge 0 ]

# The second instance: wait until the first one's start-up logging has
# settled, so that a growing log can be told apart from its own lines.
quiet=0
deadline=$((SECONDS + 20))
prev=$(stat -c %s "$log")
stable_since=$SECONDS
while [ "$SECONDS" -lt "$deadline" ]; do
  sleep 0.5
  now=$(stat -c %s "$log")
  if [ "$now" != "$prev" ]; then
    prev=$now
    stable_since=$SECONDS
  elif [ $((SECONDS - stable_since)) -ge 4 ]; then
    quiet=1
    break
  fi
done
size_before=$(stat -c %s "$log")

second_start=$(date +%s%N)
second_rc=0
(cd "$run" && wine_run "$prefix" "$run/scratch" "$second_secs" \
  "$run/second.out" "$run/second.err" "$exe") || second_rc=$?
second_ms=$((($(date +%s%N) - second_start) / 1000000))
size_after=$(stat -c %s "$log")

check "second instance ends on its own within $second_secs s (took ${second_ms} ms)" \
  [ "$second_rc" -ne 124 ]
check "second instance exits with code 0 (got $second_rc)" [ "$second_rc" -eq 0 ]
check "first instance is still running after the second one ended" first_running
added=$(tail -c +"$((size_before + 1))" "$log" | grep -ac "$start_msg\|Current VarnelService version is")
check "second instance wrote no start lines" [ "$added" -eq 0 ]
if [ "$quiet" -eq 1 ]; then
  check "log did not grow while the second instance ran ($size_before -> $size_after bytes)" \
    [ "$size_after" -eq "$size_before" ]
else
  echo "SKIP: the first instance kept logging for 20 s; log growth checked only by its content"
fi

if [ "$failures" -ne 0 ]; then
  dump_and_exit
fi
echo "service_start_test: all checks passed"
