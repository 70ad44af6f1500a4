#!/usr/bin/env bash
# The Windows installer under Wine: made signed with a throw-away certificate
# (the signing path of a release), its signature and the installed program's
# verified. A silent install into a folder of its own puts the program (its
# debug sections stripped), the clean-up batch file and the client in place,
# writes the uninstall entry, registers the logon task with its restart
# settings and starts the service, which the installed client then talks to;
# an upgrade without a folder goes to the same folder and replaces the
# running copy; an older setup is refused unless forced; the silent
# uninstaller stops the service and removes the task and the files, not the log.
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

# The release build without debug sections, its debug information beside it.
objdump=x86_64-w64-mingw32-objdump
check "the built VarnelService.exe has no debug sections" bash -c "! $objdump -h '$exe' | grep -q ' \.debug_'"
check "the built VarnelService.exe links its debug file" bash -c "$objdump -h '$exe' | grep -q ' \.gnu_debuglink'"
check "VarnelService.exe.debug holds the debug information" bash -c "$objdump -h '$exe.debug' | grep -q ' \.debug_info'"

# An older setup, for the downgrade.
old_version=0.9.0
old_setup=$(bash "$repo/installer/build-installer.sh" "$exe" "$run/old" "$old_version" "$old_version.0" | tail -1)
check "an older setup ($old_version) is made" test -f "$old_setup"

wine_prefix_fresh "$cache" "$run" || { fail "a fresh Wine prefix is made"; exit 1; }
folder="$prefix/drive_c/Custom/VS"
default_folder="$prefix/drive_c/Program Files (x86)/Morva/VarnelService"
setup_run() {  # setup_run NAME EXE ARG...: the setup's exit code
  local name=$1 rc=0
  shift
  wine_run "$prefix" "$run/scratch" 120 "$run/$name.out" "$run/$name.err" "$@" || rc=$?
  return "$rc"
}
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VarnelService'
value() {  # value NAME: the uninstall entry's value as reg.exe shows it (type and data)
  wine_run "$prefix" "$run/scratch" 60 "$run/reg.out" "$run/reg.err" reg.exe query "$key" /v "$1" >/dev/null 2>&1
  tr -d '\r' <"$run/reg.out" | awk -v n="$1" '$1 == n { $1 = ""; sub(/^ +/, ""); print }'
}
has_value() { [ "$(value "$1")" = "$2" ]; }

rc=0
setup_run custom "$setup" /S '/D=C:\Custom\VS' || rc=$?
check "the silent install into C:\Custom\VS exits 0 (it was $rc)" test "$rc" -eq 0
for f in VarnelService.exe cleanGarbage.bat varnel-client.exe Uninstall.exe VarnelService.task.xml; do
  check "$f is installed" test -f "$folder/$f"
done
check "the installed program carries the release signature" verify "$folder/VarnelService.exe"
check "the installed client carries the release signature" verify "$folder/varnel-client.exe"
check "the installed program has no debug sections" bash -c "! $objdump -h '$folder/VarnelService.exe' | grep -q ' \.debug_'"

# The uninstall entry, in the 64-bit view that the 64-bit reg.exe reads.
check "DisplayName" has_value DisplayName "REG_SZ VarnelService"
check "DisplayVersion" has_value DisplayVersion "REG_SZ $version"
check "Publisher" has_value Publisher "REG_SZ Morva"
check "InstallLocation" has_value InstallLocation 'REG_SZ C:\Custom\VS'
check "UninstallString" has_value UninstallString 'REG_SZ "C:\Custom\VS\Uninstall.exe"'
check "QuietUninstallString" has_value QuietUninstallString 'REG_SZ "C:\Custom\VS\Uninstall.exe" /S'
check "DisplayIcon" has_value DisplayIcon 'REG_SZ "C:\Custom\VS\VarnelService.exe",0'
size=$(value EstimatedSize | awk '$1 == "REG_DWORD" { print $2 }')
installed_kb=$(du -sk --apparent-size "$folder" | cut -f1)
check "EstimatedSize ($size) is the folder's size in KB (about $installed_kb)" \
  bash -c "[ -n '$size' ] && [ \$(( $size )) -ge $(( installed_kb * 9 / 10 )) ] && [ \$(( $size )) -le $(( installed_kb * 11 / 10 + 1 )) ]"
check "NoModify" has_value NoModify "REG_DWORD 0x1"

# The definition the installer registered, kept in the install folder.
# Wine's schtasks writes the task's file from its own model of a task, which
# has no trigger, run level, command or restart settings, so nothing runs
# the task there (nor restarts it); that file shows the registration only.
task="$prefix/drive_c/windows/system32/tasks/VarnelService"
check "the logon task is registered" test -f "$task"
definition="$folder/VarnelService.task.xml"
check "the task's definition is kept in the install folder" test -f "$definition"
check "the definition starts the service at logon with highest privileges, again a minute after a failure, 255 times" \
  python3 - "$definition" <<'PY'
import sys
import xml.etree.ElementTree as ET
ns = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
root = ET.fromstring(open(sys.argv[1], encoding="utf-16").read())
def text(path):
    node = root.find(path, ns)
    return None if node is None else (node.text or "")
want = {
    "t:Triggers/t:LogonTrigger/t:Enabled": "true",
    "t:Principals/t:Principal/t:RunLevel": "HighestAvailable",
    "t:Settings/t:RestartOnFailure/t:Interval": "PT1M",
    "t:Settings/t:RestartOnFailure/t:Count": "255",
    "t:Settings/t:MultipleInstancesPolicy": "IgnoreNew",
    "t:Actions/t:Exec/t:Command": '"C:\\Custom\\VS\\VarnelService.exe"',
    "t:Actions/t:Exec/t:WorkingDirectory": "C:\\Custom\\VS",
}
bad = {k: (text(k), v) for k, v in want.items() if text(k) != v}
if bad:
    print(bad)
sys.exit(1 if bad else 0)
PY
if grep -aq RestartOnFailure "$task"; then
  echo "NOTE: Wine kept the restart settings in its task file"
else
  echo "NOTE: Wine's task file holds no restart settings (as with the trigger and the command)"
fi
cp "$task" "$run/task-as-wine-keeps-it.xml"

logs() { find "$prefix/drive_c/users" -path '*Morva/VarnelService/Log/*.txt' 2>/dev/null; }
started() { logs | grep -q . && grep -q 'VarnelService Start' $(logs | head -1); }
check "the installer started the service (its start line is logged)" wait_for 60 started

# The service's processes are those of this prefix running VarnelService.exe.
service_pids() {
  local pid
  for pid in $(pgrep -f 'VarnelService\.exe' -u "$(id -u)"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$prefix" && echo "$pid"
  done
}
running() { [ -n "$(service_pids)" ]; }
not_running() { ! running; }
check "the service runs" running

# The panel check with what the installer put there: the installed client
# against the running service (its local server on 127.0.0.1:9090).
client='C:\Custom\VS\varnel-client.exe'
listening() { ss -Htln 'sport = :9090' 2>/dev/null | grep -q .; }
check "the service's local server listens" wait_for 30 listening
rc=0
setup_run client-send "$client" send 10,20,30,40 || rc=$?
check "varnel-client send exits 0 (it was $rc)" test "$rc" -eq 0
# The console's lines end CR LF.
shows() { tr -d '\r' <"$1" | grep -aq "$2"; }
check "varnel-client send shows the packet it sent" shows "$run/client-send.out" '\] sent a5 a5 00 09 00 0a 00 14 00 1e 00 28 00 6d$'

check "varnel-client send shows the service's acceptance" shows "$run/client-send.out" '\] acknowledgement of type 00: accepted$'
logged_packet() { grep -aq 'a5a50009000a0014001e0028006d' $(logs); }
check "the service logged the client's packet" wait_for 10 logged_packet
rc=0
setup_run client-raw "$client" --timeout 1 raw a5a5 0009 000a0014001e002800 00 || rc=$?
check "varnel-client raw exits 0 (it was $rc)" test "$rc" -eq 0
check "varnel-client raw shows the rejection of a wrong checksum" shows "$run/client-raw.out" '\] acknowledgement of type 00: rejected$'
rc=0
setup_run client-listen "$client" listen --duration 1 || rc=$?
check "varnel-client listen connects and ends after its duration (exit $rc)" \
  bash -c "[ $rc -eq 0 ] && grep -aq '\] connected to 127.0.0.1:9090' '$run/client-listen.out'"
rc=0
setup_run client-usage "$client" send 1,2,3 || rc=$?
check "varnel-client with a wrong group exits 2 (it was $rc)" test "$rc" -eq 2

# The upgrade without a folder: into the folder of the last install, the running copy replaced.
before=$(service_pids | sort | tr '\n' ' ')
rc=0
setup_run upgrade "$setup" /S || rc=$?
check "the upgrade exits 0 (it was $rc)" test "$rc" -eq 0
check "the upgrade went to C:\Custom\VS" test -f "$folder/VarnelService.exe"
check "nothing was installed under Program Files (x86)" test ! -e "$default_folder"
check "InstallLocation still names C:\Custom\VS" has_value InstallLocation 'REG_SZ C:\Custom\VS'
replaced() { local now; now=$(service_pids | sort | tr '\n' ' '); [ -n "$now" ] && [ "$now" != "$before" ]; }
check "a new copy of the service runs in place of the old one" wait_for 30 replaced

# An older setup over it: refused, nothing changed, the service left running.
cp "$folder/VarnelService.exe" "$run/installed.exe"
before=$(service_pids | sort | tr '\n' ' ')
rc=0
setup_run downgrade "$old_setup" /S || rc=$?
check "an older setup is refused with exit code 3 (it was $rc)" test "$rc" -eq 3
check "the refused setup leaves DisplayVersion $version" has_value DisplayVersion "REG_SZ $version"
check "the refused setup leaves the program as it was" cmp -s "$run/installed.exe" "$folder/VarnelService.exe"
check "the refused setup leaves the service running" test "$(service_pids | sort | tr '\n' ' ')" = "$before"
rc=0
setup_run forced "$old_setup" /S /FORCE || rc=$?
check "with /FORCE the older setup installs (exit $rc)" test "$rc" -eq 0
check "the forced downgrade set DisplayVersion $old_version" has_value DisplayVersion "REG_SZ $old_version"
check "the forced downgrade stayed in C:\Custom\VS" test ! -e "$default_folder"
rc=0
setup_run again "$setup" /S || rc=$?
check "the current setup over the older install exits 0 (it was $rc)" test "$rc" -eq 0
check "DisplayVersion is $version again" has_value DisplayVersion "REG_SZ $version"

uninstaller='C:\Custom\VS\Uninstall.exe'
rc=0
wine_run "$prefix" "$run/scratch" 60 "$run/uninstall.out" "$run/uninstall.err" "$uninstaller" /S || rc=$?
check "the silent uninstaller exits 0 (it was $rc)" test "$rc" -eq 0
# It works from a copy in %TEMP%, which goes on after the first copy returned.
gone() { [ ! -e "$folder" ]; }
check "the uninstaller removes the program, the batch file, the client, itself and the folder" wait_for 30 gone
check "the logon task is removed" wait_for 10 test ! -e "$task"
entry_gone() { wine_run "$prefix" "$run/scratch" 60 "$run/reg.out" "$run/reg.err" reg.exe query "$key" >/dev/null 2>&1; [ $? -ne 0 ]; }
check "the uninstall entry is removed" entry_gone
check "the log is left in place" test -n "$(logs)"
check "the service is stopped" wait_for 15 not_running

echo "installer_test: $failures failure(s)"
[ "$failures" -eq 0 ]
