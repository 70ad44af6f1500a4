#!/usr/bin/env bash
# The Windows build's screen capture under Wine, on a drive Wine reports as
# removable and a real desktop: Wine's X11 driver on an Xvfb screen of a
# known size. The actions tests' capture case (which skips elsewhere) saves
# the desktop onto E:\ScreenShots; this script then reads the JPEG's frame
# size itself. The same run checks that the volume operations fail cleanly,
# with their texts, where Wine has no audio endpoint, and, given ALSA's null
# device as an endpoint, go all the way through Core Audio to its volume control.
#
# Usage: screen_capture_test.sh WINDOWS_BUILD
# Environment: VARNEL_WINE_CACHE, VARNEL_WINE_KEEP as for run-gtest.sh.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=wine-env.sh
. "$here/wine-env.sh"

if [ "$#" -lt 1 ]; then
  echo "usage: $0 WINDOWS_BUILD" >&2
  exit 2
fi
exe=$(realpath -e "$1/tests/varnel_actions_tests.exe" 2>/dev/null) || {
  echo "FAIL: $1/tests/varnel_actions_tests.exe exists"
  exit 1
}
command -v Xvfb >/dev/null || { echo "FAIL: Xvfb is installed (scripts/bootstrap)"; exit 1; }
# VARNEL_WINE_SCREEN: the Xvfb desktop's size, default 1280x720.
screen=${VARNEL_WINE_SCREEN:-1280x720}
width=${screen%x*}
height=${screen#*x}
cache=${VARNEL_WINE_CACHE:-${TMPDIR:-/tmp}/varnel-wine-$(id -u)}
run=$(wine_run_folder "$cache" screen_capture) || exit 1
prefix="$run/prefix"
xvfb_pid=""

finish() {
  wine_stop "$prefix"
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  wine_run_finish "$run" "$failures"
}
trap finish EXIT

wine_prefix_fresh "$cache" "$run" || { fail "a fresh Wine prefix is made in $run"; exit 1; }

# E: is a folder of the run; "floppy" makes Wine report it as DRIVE_REMOVABLE,
# read only when the wineserver starts. The desktop is Wine's X11 driver's:
# the template's null driver would leave BitBlt's bits black.
mkdir -p "$run/stick"
ln -s "$run/stick" "$prefix/dosdevices/e:"
wine_run "$prefix" "$run/scratch" 120 "$run/reg.out" "$run/reg.err" reg.exe add 'HKLM\Software\Wine\Drives' \
  /v e: /t REG_SZ /d floppy /f || fail "the floppy drive type is written"
wine_run "$prefix" "$run/scratch" 120 "$run/reg2.out" "$run/reg2.err" reg.exe delete 'HKCU\Software\Wine\Drivers' \
  /v Graphics /f || fail "the null graphics driver is switched off"
wine_stop "$prefix"

displayfile="$run/display"
Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
display=$(head -n1 "$displayfile")
[ -n "$display" ] || { fail "Xvfb starts"; exit 1; }

rc=0
(cd "$run" && DISPLAY=":$display" VARNEL_TEST_REMOVABLE_ROOT='E:\' VARNEL_TEST_SCREEN_SIZE="${width}x${height}" \
  wine_run "$prefix" "$run/scratch" 600 "$run/stdout.txt" "$run/stderr.txt" "$exe" \
  '--gtest_filter=RemovableDriveCaptureTest.*:VolumeRequestTest.WithoutAnAudioOutputEveryOperationFailsCleanly') || rc=$?
cat "$run/stdout.txt"
if [ "$rc" -eq 0 ] && grep -aq '^\[  PASSED  \] 3 tests' "$run/stdout.txt" && ! grep -aq 'SKIPPED' "$run/stdout.txt"; then
  pass "the capture onto the removable E: and the volume operations without an endpoint (exit $rc)"
else
  fail "the actions tests under Wine (exit $rc); stderr:"
  cat "$run/stderr.txt"
fi

# A second run with an audio output: ALSA's null device as the default, which
# Wine lists as an endpoint whose volume control reads but refuses sets.
printf 'pcm.!default { type null }\n' >"$run/scratch/home/.asoundrc"
rc=0
(cd "$run" && VARNEL_TEST_AUDIO_ENDPOINT=refuses-set \
  wine_run "$prefix" "$run/scratch" 300 "$run/audio.txt" "$run/audio-err.txt" "$exe" \
  '--gtest_filter=VolumeRequestTest.AReachableOutputThatRefusesEverySet:VolumeComTest.*') || rc=$?
cat "$run/audio.txt"
if [ "$rc" -eq 0 ] && grep -aq '^\[  PASSED  \] 2 tests' "$run/audio.txt" && ! grep -aq 'SKIPPED' "$run/audio.txt"; then
  pass "the volume operations reach Wine's endpoint, log its refused set and leave no COM apartment (exit $rc)"
else
  fail "the volume operations on Wine's null ALSA endpoint (exit $rc); stderr:"
  cat "$run/audio-err.txt"
fi

shopt -s nullglob
pictures=("$run"/stick/ScreenShots/*.jpg)
if [ "${#pictures[@]}" -eq 1 ]; then
  size=$(python3 - "${pictures[0]}" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
i = 2
while data[:2] == b"\xff\xd8" and i + 4 <= len(data) and data[i] == 0xFF:
    marker, length = data[i + 1], int.from_bytes(data[i + 2:i + 4], "big")
    if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
        print(f"{int.from_bytes(data[i + 7:i + 9], 'big')}x{int.from_bytes(data[i + 5:i + 7], 'big')}")
        break
    i += 2 + length
PY
)
  if [ "$size" = "${width}x${height}" ]; then
    pass "E:\\ScreenShots\\$(basename "${pictures[0]}") is a JPEG of the desktop's size ($size, $(stat -c %s "${pictures[0]}") bytes)"
  else
    fail "the JPEG's frame is ${width}x${height}, not '$size'"
  fi
else
  fail "one JPEG in E:\\ScreenShots, found ${#pictures[@]}"
fi

echo "screen_capture_test: $failures failure(s)"
[ "$failures" -eq 0 ]
