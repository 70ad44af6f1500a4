#!/usr/bin/env bash
# Makes VarnelService-Setup-<version>.exe from a built VarnelService.exe and
# varnel-client.exe (by default the one beside it).
# When VARNEL_SIGN_CERT and VARNEL_SIGN_KEY name a code-signing certificate
# and its key (PEM), the executable is signed before it is packed and the
# installer after; VARNEL_SIGN_PASS may hold the key's pass phrase.
#
# Usage: installer/build-installer.sh EXE OUT_DIR VERSION FILE_VERSION [CLIENT]
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
EXE=$1
OUT_DIR=$2
VERSION=$3
FILE_VERSION=$4
CLIENT=${5:-$(dirname "$EXE")/varnel-client.exe}

command -v makensis >/dev/null || { echo "makensis is missing; run scripts/bootstrap" >&2; exit 1; }
mkdir -p "$OUT_DIR"
STAGE=$(mktemp -d "$OUT_DIR/.stage.XXXXXX")
trap 'rm -rf "$STAGE"' EXIT

sign() {
  local file=$1
  [ -n "${VARNEL_SIGN_CERT:-}" ] && [ -n "${VARNEL_SIGN_KEY:-}" ] || return 0
  command -v osslsigncode >/dev/null || { echo "osslsigncode is missing; run scripts/bootstrap" >&2; exit 1; }
  local pass=()
  [ -n "${VARNEL_SIGN_PASS:-}" ] && pass=(-pass "$VARNEL_SIGN_PASS")
  osslsigncode sign -certs "$VARNEL_SIGN_CERT" -key "$VARNEL_SIGN_KEY" "${pass[@]}" \
      -n "VarnelService" -h sha256 -in "$file" -out "$file.signed" >/dev/null
  mv "$file.signed" "$file"
}

cp "$EXE" "$STAGE/VarnelService.exe"
sign "$STAGE/VarnelService.exe"
cp "$CLIENT" "$STAGE/varnel-client.exe"
sign "$STAGE/varnel-client.exe"
OUTFILE="$OUT_DIR/VarnelService-Setup-$VERSION.exe"
makensis -V2 -DVERSION="$VERSION" -DFILE_VERSION="$FILE_VERSION" -DEXE="$STAGE/VarnelService.exe" \
    -DCLIENT="$STAGE/varnel-client.exe" \
    -DBAT="$HERE/cleanGarbage.bat" -DOUTFILE="$OUTFILE.partial" "$HERE/VarnelService.nsi"
sign "$OUTFILE.partial"
mv "$OUTFILE.partial" "$OUTFILE"
echo "$OUTFILE"
