#!/usr/bin/env bash
# Packaging: installs into a temporary prefix, builds the Debian package with CPack, checks its
# metadata and contents, runs what it installed, and lints the manual pages.
set -euo pipefail
cd "$(dirname "$0")/../.."

need=()
command -v dpkg-shlibdeps >/dev/null 2>&1 || need+=(dpkg-dev)
command -v groff >/dev/null 2>&1 || need+=(groff-base)
command -v mandoc >/dev/null 2>&1 || need+=(mandoc)
command -v man >/dev/null 2>&1 || need+=(man-db)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${need[@]}" </dev/null >/dev/null
fi

fail() { echo "package: $*" >&2; exit 1; }

# The manual pages: no warning from groff, mandoc or man.
for page in man/*.1 man/it/*.1; do
  out=$(groff -ww -z -man "$page" 2>&1) || fail "groff failed on $page"
  [ -z "$out" ] || fail "groff warns on $page: $out"
  mandoc -T lint -W style "$page" || fail "mandoc lints $page"
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || fail "man -l failed on $page"
  [ -z "$out" ] || fail "man -l warns on $page: $out"
done

build=build-package
cmake -S . -B "$build" -G Ninja -DVEKARCHIVE_TESTS=OFF -DVEKARCHIVE_WERROR=ON >/dev/null
cmake --build "$build" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# cmake --install into a prefix: the files, and the companion runs the program beside it.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in bin/vekarchive bin/vekarchive-utf8 bin/vekarchive-csv share/man/man1/vekarchive.1.gz \
  share/man/man1/vekarchive-utf8.1.gz share/man/man1/vekarchive-csv.1.gz \
  share/man/it/man1/vekarchive-csv.1.gz; do
  [ -f "$work/prefix/$file" ] || fail "cmake --install left out $file"
done
mkdir "$work/run"
(cd "$work/run" && printf '1\n1\n5\n1991\n1\nCaff\xc3\xa8\n8\n0\n0\n' |
  "$work/prefix/bin/vekarchive-utf8" >/dev/null) || fail "the installed vekarchive-utf8 did not end with 0"
[ "$(od -An -tx1 -j186 -N6 "$work/run/games.dat" | tr -d ' \n')" = 05436166668a ] ||
  fail "the installed companion did not store the title as code page 437"
[ "$(cd "$work/run" && "$work/prefix/bin/vekarchive-csv" export games)" = \
  "$(printf 'mese,anno,voto,titolo\r\n5,1991,8,Caff\xc3\xa8\r')" ] ||
  fail "the installed vekarchive-csv did not export the game as UTF-8 CSV"

# The Debian package: its metadata, its files, and the program it carries.
rm -f "$build"/vekarchive_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/vekarchive_"$version"_*.deb)
dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vekarchive ] || fail "package name is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "package version $(field Version), project $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture $(field Architecture)"
field Depends | grep -q 'libc6 (>= ' || fail "no dependency on libc6 read off the executables"
field Depends | grep -q 'libstdc++6' || fail "no dependency on libstdc++6 read off the executables"
field Depends | grep -q 'libcsv3' || fail "no dependency on libcsv3 read off vekarchive-csv"
[ -n "$(field Maintainer)" ] || fail "no maintainer"
field Description | grep -q 'code page 437' || fail "no long description"
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/vekarchive ./usr/bin/vekarchive-utf8 ./usr/bin/vekarchive-csv \
  ./usr/share/man/man1/vekarchive.1.gz ./usr/share/man/man1/vekarchive-utf8.1.gz \
  ./usr/share/man/man1/vekarchive-csv.1.gz ./usr/share/man/it/man1/vekarchive-csv.1.gz; do
  grep -q " $file\$" <<<"$contents" || fail "the package lacks $file"
done
dpkg-deb -x "$deb" "$work/unpacked"
mkdir "$work/run-deb"
(cd "$work/run-deb" && printf '0\n' | "$work/unpacked/usr/bin/vekarchive-utf8" >/dev/null) ||
  fail "the packaged programs did not run"
[ -f "$work/run-deb/games.dat" ] || fail "the packaged program saved no games.dat"
(cd "$work/run-deb" && "$work/unpacked/usr/bin/vekarchive-csv" check >/dev/null) ||
  fail "the packaged vekarchive-csv did not check the archive it saved"
echo "package: $deb checked"
