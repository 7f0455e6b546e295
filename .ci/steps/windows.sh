#!/usr/bin/env bash
# The Windows build: cross-built with the preset "windows" (vekarchive-csv.exe where libcsv
# could be built for it), its executables run under wine against the end-to-end cases of the
# Linux build's test executables (the harness's Windows mode: VEKARCHIVE_WINDOWS_BUILD), and
# its release, cpack -G ZIP, checked file by file. Each user that the cases run as gets a wine
# prefix of their own under build-windows/wine/UID, made once, with the crash debugger off (a
# crash then ends with a failing status, not a register dump and 0) and a persistent wineserver
# started with its streams on /dev/null (or its service processes hold the first test's pipes
# open); the servers are ended at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() { echo "windows: $*" >&2; exit 1; }
trap 'echo "windows: line $LINENO failed: $BASH_COMMAND" >&2' ERR
for tool in x86_64-w64-mingw32-g++-posix wine wineserver wineboot unzip mandoc; do
  command -v "$tool" >/dev/null 2>&1 || fail "no $tool: .ci/run installs it"
done

root=$PWD
build=$root/build-windows
if ! bash .ci/tools/libcsv_windows.sh; then
  echo "windows: no libcsv for the cross compiler: vekarchive-csv.exe is left out"
fi
cmake --preset windows -DVEKARCHIVE_WINE_TESTS=ON >/dev/null
cmake --build --preset windows
[ -f "$build/vekarchive.exe" ] || fail "the preset windows made no vekarchive.exe"
# The test executables are the Linux build's, which the step "tests" has built.
cmake --preset tests >/dev/null
cmake --build --preset tests

# No DLL beyond Windows' own.
for exe in "$build"/*.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' |
    grep -v -x -E 'kernel32.dll|user32.dll|advapi32.dll|bcrypt.dll|rstrtmgr.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-.*\.dll|ntdll.dll|shell32.dll|ws2_32.dll|dbghelp.dll|psapi.dll' || true)
  [ -z "$dlls" ] || fail "$(basename "$exe") needs $dlls"
done

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
users=("$(id -u)")
# As root the cases also run as the unprivileged users of the harness, each with their prefix.
[ "$(id -u)" = 0 ] && users+=(65534 65533)
as_user() {
  local user=$1
  shift
  if [ "$user" = "$(id -u)" ]; then
    env WINEPREFIX="$build/wine/$user" "$@"
  else
    setpriv --reuid="$user" --regid="$user" --clear-groups env HOME=/ WINEPREFIX="$build/wine/$user" "$@"
  fi
}
stop_servers() {
  for user in "${users[@]}"; do
    as_user "$user" wineserver -k </dev/null >/dev/null 2>&1 || true
  done
}
trap stop_servers EXIT
mkdir -p "$build/wine"
chmod 0755 "$build/wine"
aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
for user in "${users[@]}"; do
  prefix=$build/wine/$user
  if [ ! -f "$prefix/.vekarchive-ready" ]; then
    rm -rf "$prefix"
    mkdir -p "$prefix"
    [ "$user" = "$(id -u)" ] || chown "$user:$user" "$prefix"
    as_user "$user" wineboot -i </dev/null >/dev/null 2>&1 || fail "wineboot failed for user $user"
    as_user "$user" wine reg add "$aedebug" /v Debugger /t REG_SZ /d "" /f </dev/null >/dev/null 2>&1 ||
      fail "the crash debugger could not be switched off for user $user"
    as_user "$user" wine reg add "$aedebug" /v Auto /t REG_SZ /d 0 /f </dev/null >/dev/null 2>&1
    as_user "$user" wineserver -w </dev/null >/dev/null 2>&1 || true
    as_user "$user" touch "$prefix/.vekarchive-ready"
  fi
  as_user "$user" wineserver -p </dev/null >/dev/null 2>&1
  # The first program starts wine's services, which keep the streams they were given.
  as_user "$user" wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
done

# The cases of the dialogue, the save's promises, the side files, the lock between two runs,
# exhausted memory and -C (the in-process cases of the same names are the Linux library's, and
# left out). A case that cannot hold on Windows skips with its reason.
program_cases='Batch.*:EntryMenu.*:ExhaustedMemory.*:GameBatch.*:LongList.*:PreviewBatch.*'
program_cases+=':Search.*:SearchMenu.*:GameModification.*:Modification.*:ModificationMenu.*'
program_cases+=':PreviewModification.*:Deletion.*:DeletionMenu.*:Listing.*:PrintMenu.*:Umask.*'
program_cases+=':EndOfInput.*:MainMenu.*:Run.*:Save.*:DataSafety.*:Attributes.*'
program_cases+=':SharedDirectory.*:CommandLine.*'
program_cases+='-Save.EmptyGameListAndTwoPreviews:Save.ReadFailureMidway*:Save.AnInPlaceRewrite*'
csv_cases='CsvExport.*:CsvImport.*:CsvCheck.*:CsvCommandLine.*:CsvBackup.*:CsvUmask.*'

logs=$build/wine-tests
rm -rf "$logs"
mkdir -p "$logs"
shards=$(($(nproc) < 8 ? $(nproc) : 8))
failed=0
# Runs the cases of a test executable in shards side by side, each a process of its own.
run_cases() {
  local name=$1 executable=$2 filter=$3 pids=() i
  for ((i = 0; i < shards; i++)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i VEKARCHIVE_WINDOWS_BUILD=$build \
      timeout 900 "$executable" --gtest_filter="$filter" --gtest_color=no \
      >"$logs/$name.$i.log" 2>&1 &
    pids+=($!)
  done
  for ((i = 0; i < shards; i++)); do
    wait "${pids[$i]}" || { failed=1; echo "windows: $name shard $i failed:"; grep -E "^\[  FAILED  \]|Failure|timed out" "$logs/$name.$i.log" | cut -c1-300 | head -60 || true; }
  done
  local passed skipped
  passed=$(cat "$logs/$name".*.log | grep -c '^\[       OK \].*ms)$' || true)
  skipped=$(cat "$logs/$name".*.log | grep -c '^\[  SKIPPED \].*ms)$' || true)
  echo "windows: $name under wine: $passed passed, $skipped skipped (logs in $logs)"
}
start=$(date +%s)
run_cases vekarchive build/tests/vekarchive_tests "$program_cases"
if [ -f "$build/vekarchive-csv.exe" ]; then
  run_cases vekarchive-csv build/tests/vekarchive_csv_tests "$csv_cases"
fi
echo "windows: the cases under wine took $(($(date +%s) - start)) s"

# The release: the executables, the README's Windows section, the licence and the manual pages
# in both languages as HTML, all text with CR LF.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
zip=$build/vekarchive-$version-win64.zip
rm -f "$zip"
(cd "$build" && cpack -G ZIP >/dev/null)
[ -f "$zip" ] || fail "cpack -G ZIP made no $(basename "$zip")"
contents=$(unzip -Z1 "$zip")
top=vekarchive-$version-win64
expected=("$top/vekarchive.exe" "$top/README-windows.txt" "$top/LICENSE.txt"
  "$top/doc/vekarchive.html" "$top/doc/it/vekarchive.html")
if [ -f "$build/vekarchive-csv.exe" ]; then
  expected+=("$top/vekarchive-csv.exe" "$top/doc/vekarchive-csv.html"
    "$top/doc/it/vekarchive-csv.html" "$top/libcsv/COPYING.LESSER.txt")
fi
for file in "${expected[@]}"; do
  grep -qx "$file" <<<"$contents" || fail "$(basename "$zip") lacks $file"
done
grep -q 'vekarchive-utf8' <<<"$contents" && fail "$(basename "$zip") holds vekarchive-utf8, which Windows does not need"
unzip -q -d "$logs/release" "$zip"
for text in README-windows.txt LICENSE.txt; do
  file=$logs/release/$top/$text
  [ "$(grep -c $'\r$' "$file")" = "$(wc -l <"$file")" ] || fail "$text does not end every line with CR LF"
done
grep -q 'cmake --preset windows' "$logs/release/$top/README-windows.txt" ||
  fail "README-windows.txt is not the README's Windows section"
[ "$(cd "$logs/release/$top" && as_user "$(id -u)" wine ./vekarchive.exe --version </dev/null 2>/dev/null)" = \
  "vekarchive $version" ] || fail "the released vekarchive.exe does not say vekarchive $version"
unzip -l "$zip"
echo "windows: $(basename "$zip") checked"
[ "$failed" = 0 ] || fail "cases failed under wine"
