#!/usr/bin/env bash
# The Windows installer under Wine: made signed with a throw-away certificate
# (the signing path of a release), its signature and the installed program's
# verified; a silent install puts the program and the clean-up batch file in
# place, registers the logon task and starts the service; the silent
# uninstaller stops it and removes the task and the files, not the log.
#
# Usage: installer_test.sh WINDOWS_BUILD VERSION
# Environment: VARNEL_WINE_CACHE, VARNEL_WINE_KEEP as for run-gtest.sh.
set -u
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=wine-env.sh
. "$here/wine-env.sh"

[ "$#" -eq 2 ] || { echo "usage: $0 WINDOWS_BUILD VERSION" >&2; exit 2; }
build=$1
version=$2
cache=${VARNEL_WINE_CACHE:-${TMPDIR:-/tmp}/varnel-wine-$(id -u)}

wait_for() {  # wait_for SECS COMMAND...: true once the command succeeds
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

exe="$build/src/VarnelService.exe"
[ -f "$exe" ] || { fail "VarnelService.exe exists in $build/src"; exit 1; }
check "the build made VarnelService-Setup-$version.exe" test -f "$build/installer/VarnelService-Setup-$version.exe"

run=$(wine_run_folder "$cache" installer) || exit 1
prefix="$run/prefix"
finish() {
  wine_stop "$prefix"
  wine_run_finish "$run" "$failures"
}
trap finish EXIT

# A throw-away code-signing root and a certificate it issued.
pki="$run/pki"
mkdir -p "$pki"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Varnel Test Root" \
    -keyout "$pki/root.key" -out "$pki/root.pem" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign" >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -subj "/CN=Morva Test Signer" \
    -keyout "$pki/signer.key" -out "$pki/signer.csr" >/dev/null 2>&1
printf 'extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n' >"$pki/ext"
openssl x509 -req -in "$pki/signer.csr" -CA "$pki/root.pem" -CAkey "$pki/root.key" -CAcreateserial \
    -days 2 -extfile "$pki/ext" -out "$pki/signer.pem" >/dev/null 2>&1
check "a throw-away signing certificate is made" test -s "$pki/signer.pem"

setup=$(VARNEL_SIGN_CERT="$pki/signer.pem" VARNEL_SIGN_KEY="$pki/signer.key" \
        bash "$repo/installer/build-installer.sh" "$exe" "$run/signed" "$version" "$version.0" | tail -1)
check "the signed installer is made" test -f "$setup"
verify() { osslsigncode verify -CAfile "$pki/root.pem" -in "$1" >"$run/verify.log" 2>&1; }
check "the installer's signature verifies against the test root" verify "$setup"
cp "$setup" "$run/tampered.exe"
printf 'x' | dd of="$run/tampered.exe" bs=1 seek=2000 conv=notrunc status=none
check "a changed byte breaks the installer's signature" bash -c "! osslsigncode verify -CAfile '$pki/root.pem' -in '$run/tampered.exe' >/dev/null 2>&1"

wine_prefix_fresh "$cache" "$run" || { fail "a fresh Wine prefix is made"; exit 1; }
folder="$prefix/drive_c/Program Files (x86)/Morva/VarnelService"

rc=0
wine_run "$prefix" "$run/scratch" 120 "$run/setup.out" "$run/setup.err" "$setup" /S || rc=$?
check "the silent install exits 0 (it was $rc)" test "$rc" -eq 0
check "VarnelService.exe is installed" test -f "$folder/VarnelService.exe"
check "cleanGarbage.bat is installed" test -f "$folder/cleanGarbage.bat"
check "the uninstaller is installed" test -f "$folder/Uninstall.exe"
check "the installed program carries the release signature" verify "$folder/VarnelService.exe"
# Wine's schtasks keeps the task's name only (no trigger, run level or
# command), so nothing can run it there; the file shows the registration.
task="$prefix/drive_c/windows/system32/tasks/VarnelService"
check "the logon task is registered" test -f "$task"

logs() { find "$prefix/drive_c/users" -path '*Morva/VarnelService/Log/*.txt' 2>/dev/null; }
started() { logs | grep -q . && grep -q 'VarnelService Start' $(logs | head -1); }
check "the installer started the service (its start line is logged)" wait_for 60 started

# The service's processes are those of this prefix running VarnelService.exe.
running() {
  local pid
  for pid in $(pgrep -f 'VarnelService\.exe' -u "$(id -u)"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$prefix" && return 0
  done
  return 1
}
not_running() { ! running; }
check "the service runs" running

uninstaller='C:\Program Files (x86)\Morva\VarnelService\Uninstall.exe'
rc=0
wine_run "$prefix" "$run/scratch" 60 "$run/uninstall.out" "$run/uninstall.err" "$uninstaller" /S || rc=$?
check "the silent uninstaller exits 0 (it was $rc)" test "$rc" -eq 0
# It works from a copy in %TEMP%, which goes on after the first copy returned.
gone() { [ ! -e "$folder/VarnelService.exe" ] && [ ! -e "$folder/cleanGarbage.bat" ] && [ ! -e "$folder/Uninstall.exe" ]; }
check "the uninstaller removes the program, the batch file and itself" wait_for 30 gone
check "the logon task is removed" wait_for 10 test ! -e "$task"
check "the log is left in place" test -n "$(logs)"
check "the service is stopped" wait_for 15 not_running

echo "installer_test: $failures failure(s)"
[ "$failures" -eq 0 ]
