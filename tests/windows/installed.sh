#!/usr/bin/env bash
# troven.exe as it is installed and packaged: stripped of the build's debug information,
# with its manifest, and still the program (its usage screen under Wine).
#
#   installed.sh BUILD_DIR OBJDUMP WINE WINEPREFIX
set -u
build=$(realpath "$1") objdump=$2 wine=$3 prefix=$(realpath -m "$4")
work=$(mktemp -d "${TMPDIR:-/tmp}/troven-installed.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$work/installed" > /dev/null || fail "cmake --install"
cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work/package" > /dev/null || fail "cpack -G ZIP"
mkdir -p "$work/unpacked"
(cd "$work/unpacked" && unzip -q "$work"/package/troven-*-win64.zip) || fail "the package unpacks"
for exe in installed/troven.exe unpacked/troven.exe; do
  [ -f "$work/$exe" ] || { fail "$exe is not there"; continue; }
  "$objdump" -h "$work/$exe" | grep -q '\.debug_' && fail "$exe keeps debug sections"
  [ "$(stat -c %s "$work/$exe")" -lt 2000000 ] || fail "$exe is $(stat -c %s "$work/$exe") bytes"
  # Its manifest: long paths where Windows allows them, the system's code page kept.
  grep -aq 'longPathAware>true</' "$work/$exe" || fail "$exe has no longPathAware manifest"
  grep -aq 'activeCodePage' "$work/$exe" && fail "$exe sets its own code page"
  env -i PATH=/usr/bin:/bin HOME="$work" WINEPREFIX="$prefix" WINEDEBUG=-all \
    "WINEDLLOVERRIDES=mscoree,mshtml=" "$wine" "$work/$exe" < /dev/null 2> /dev/null |
    grep -q 'Syntax:  TROVEN' || fail "$exe shows no usage screen"
done
for file in README.txt LICENSE.txt troven.html; do
  [ -f "$work/installed/$file" ] || fail "the install holds no $file"
  [ -f "$work/unpacked/$file" ] || fail "the package holds no $file"
done
# The documents are troven.exe's: the README for Windows, the manual of troven.exe.
grep -q $'^TROVEN .* for Windows (64-bit)\r$' "$work/unpacked/README.txt" ||
  fail "README.txt is not the README for Windows"
grep -q 'TROVEN.EXE(1)' "$work/unpacked/troven.html" || fail "troven.html is not troven.exe's manual"
# The text files read in Notepad: every line ends in CR LF.
for file in README.txt LICENSE.txt; do
  [ -f "$work/unpacked/$file" ] && grep -q $'[^\r]$' "$work/unpacked/$file" &&
    fail "$file has a line without CR LF"
done

if [ $failures -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "troven.exe installed and packaged is stripped and runs"
