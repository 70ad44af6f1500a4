#!/usr/bin/env bash
# The Windows build in a folder with a Chinese name, as on many panels' PCs:
# runs the GoogleTest cases whose names say "ChineseName" under Wine with a
# zh_CN.UTF-8 locale of the test's own. Without that glibc locale Wine reads
# Unix file names as 7-bit ASCII and cannot reach such a folder at all; with
# it, the ANSI code page is 936 and the folder's ANSI name is its GBK bytes.
# The cases skip themselves where the folder cannot be reached, so a skip here
# is a failure: the run must have tested something.
#
# Usage: non_ascii_folder_test.sh EXE
# Environment: as for run-gtest.sh.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [ "$#" -ne 1 ]; then
  echo "usage: $0 EXE" >&2
  exit 2
fi
exe=$1

locales=$(mktemp -d "${TMPDIR:-/tmp}/varnel-locale.XXXXXX") || exit 1
trap 'rm -rf "$locales"' EXIT
if ! localedef -i zh_CN -f UTF-8 "$locales/zh_CN.UTF-8" >"$locales/localedef.log" 2>&1; then
  cat "$locales/localedef.log" >&2
  echo "non_ascii_folder_test: localedef of zh_CN.UTF-8 failed (package locales)" >&2
  exit 1
fi
# Passed on to Wine by run-gtest.sh, which sets LC_ALL=zh_CN.UTF-8.
export LOCPATH=$locales

out="$locales/out.txt"
rc=0
bash "$here/run-gtest.sh" "$exe" --gtest_filter='*ChineseName*' >"$out" 2>&1 || rc=$?
cat "$out"
[ "$rc" -eq 0 ] || exit "$rc"
if grep -aq '^\[  SKIPPED \]' "$out"; then
  echo "non_ascii_folder_test: a case was skipped: Wine did not reach the folder" >&2
  exit 1
fi
if ! grep -aqE '^\[  PASSED  \] [1-9][0-9]* tests?\.' "$out"; then
  echo "non_ascii_folder_test: no case ran" >&2
  exit 1
fi
exit 0
