#!/usr/bin/env bash
# Packaging: lints the manual pages, installs into a temporary prefix, builds the Debian package
# with CPack, checks its metadata, contents and hardening, runs what it installed, and runs
# lintian on it, pedantic.
set -euo pipefail
cd "$(dirname "$0")/../.."

need=()
command -v dpkg-shlibdeps >/dev/null 2>&1 || need+=(dpkg-dev)
command -v groff >/dev/null 2>&1 || need+=(groff-base)
command -v mandoc >/dev/null 2>&1 || need+=(mandoc)
command -v man >/dev/null 2>&1 || need+=(man-db)
command -v lintian >/dev/null 2>&1 || need+=(lintian)
command -v hardening-check >/dev/null 2>&1 || need+=(devscripts)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${need[@]}" </dev/null >/dev/null
fi

fail() { echo "package: $*" >&2; exit 1; }

# The manual pages, English and Italian: no warning from groff, mandoc or man.
for page in man/*.1 man/it/*.1; do
  out=$(groff -ww -z -man "$page" 2>&1) || fail "groff failed on $page"
  [ -z "$out" ] || fail "groff warns on $page: $out"
  mandoc -T lint -W style "$page" || fail "mandoc lints $page"
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || fail "man -l failed on $page"
  [ -z "$out" ] || fail "man -l warns on $page: $out"
done

build=build-package
# A package built here only to be checked: its maintainer is an address of the domain kept for
# examples, which reaches nobody and claims no one.
maintainer="vekarchive package check <package-check@example.org>"
cmake -S . -B "$build" -G Ninja -DVEKARCHIVE_TESTS=OFF -DVEKARCHIVE_WERROR=ON \
  -DVEKARCHIVE_MAINTAINER="$maintainer" >/dev/null
cmake --build "$build" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

# The Italian pages in step with the English ones: the same date and version in the heading,
# and the same sections, paragraphs and tagged items; the version the project's.
shape() { grep -E '^\.(SH|SS|TP|PP|RS|RE|nf|fi)( |$)' "$1" | cut -d' ' -f1 | tr '\n' ' '; }
heading() { sed -n '1s/^\.TH [^ ]* 1 \([^ ]*\) "\([^"]*\)".*/\1 \2/p' "$1"; }
for page in man/*.1; do
  italian=man/it/${page#man/}
  [ -f "$italian" ] || fail "no Italian translation of $page"
  [ "$(heading "$page")" = "$(heading "$italian")" ] || fail "$italian: heading not that of $page"
  [ "$(shape "$page")" = "$(shape "$italian")" ] || fail "$italian: not in step with $page"
  [ "$(heading "$page" | cut -d' ' -f2-)" = "vekarchive $version" ] ||
    fail "$page: not the version $version"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# cmake --install into a prefix: the programs, their pages in both languages, the licence and
# the changelog; both programs tell the project's version, and the companion runs the program
# beside it.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
installed=(bin/vekarchive bin/vekarchive-utf8 bin/vekarchive-csv share/man/man1/vekarchive.1.gz
  share/man/man1/vekarchive-utf8.1.gz share/man/man1/vekarchive-csv.1.gz
  share/man/it/man1/vekarchive.1.gz share/man/it/man1/vekarchive-utf8.1.gz
  share/man/it/man1/vekarchive-csv.1.gz share/doc/vekarchive/copyright
  share/doc/vekarchive/changelog.gz share/lintian/overrides/vekarchive
  share/locale/it/LC_MESSAGES/vekarchive.mo)
for file in "${installed[@]}"; do
  [ -f "$work/prefix/$file" ] || fail "cmake --install left out $file"
done
for program in vekarchive vekarchive-utf8 vekarchive-csv; do
  [ "$("$work/prefix/bin/$program" --version)" = "$program $version" ] ||
    fail "$program --version does not say $program $version"
  # The catalogue found from where the program is installed, in the user's language.
  [ "$(LC_ALL=it_IT.UTF-8 "$work/prefix/bin/$program" --help | head -n 1 | cut -d' ' -f1)" = Uso: ] ||
    fail "the installed $program does not speak Italian in it_IT.UTF-8"
  [ "$(MANPATH="$work/prefix/share/man" man -L it -w "$program")" = \
    "$work/prefix/share/man/it/man1/$program.1.gz" ] || fail "man -L it does not find $program"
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
[ "$(field Maintainer)" = "$maintainer" ] || fail "maintainer $(field Maintainer), not the one configured"
# The project has no public home: the package claims none.
[ -z "$(field Homepage)" ] || fail "a homepage that does not exist: $(field Homepage)"
if grep -q '^Source:\|^Upstream-Contact:' "$work/prefix/share/doc/vekarchive/copyright"; then
  fail "the copyright file claims a source or contact that does not exist"
fi
field Description | grep -q 'code page 437' || fail "no long description"
contents=$(dpkg-deb -c "$deb")
for file in "${installed[@]}"; do
  grep -q " ./usr/$file\$" <<<"$contents" || fail "the package lacks /usr/$file"
done
dpkg-deb -x "$deb" "$work/unpacked"
for program in vekarchive vekarchive-utf8 vekarchive-csv; do
  readelf -S "$work/unpacked/usr/bin/$program" | grep -q '\.symtab' &&
    fail "the packaged $program is not stripped"
  readelf -S "$work/unpacked/usr/bin/$program" | grep -q '\.comment' &&
    fail "the packaged $program keeps a .comment section"
  # PIE, stack protector, fortified functions, RELRO and BIND_NOW. Not control-flow protection:
  # Debian's C library start files carry no mark of it, so no executable linked with them can.
  # vekarchive-utf8 has no call that fortify can check (cmake/lintian-overrides says why).
  nofortify=()
  [ "$program" = vekarchive-utf8 ] && nofortify=(--nofortify)
  hardening-check --nocfprotection "${nofortify[@]}" "$work/unpacked/usr/bin/$program" ||
    fail "the packaged $program is not hardened"
  echo "package: /usr/bin/$program, $(stat -c %s "$work/unpacked/usr/bin/$program") bytes"
done
mkdir "$work/run-deb"
(cd "$work/run-deb" && printf '0\n' | "$work/unpacked/usr/bin/vekarchive-utf8" >/dev/null) ||
  fail "the packaged programs did not run"
[ -f "$work/run-deb/games.dat" ] || fail "the packaged program saved no games.dat"
(cd "$work/run-deb" && "$work/unpacked/usr/bin/vekarchive-csv" check >/dev/null) ||
  fail "the packaged vekarchive-csv did not check the archive it saved"
# lintian, pedantic: not even a note (an override only with its reason beside it).
echo "== lintian --pedantic $deb"
lintian --pedantic --fail-on error,warning,info,pedantic --display-info "$deb" ||
  fail "lintian finds fault with $deb"
echo "package: $deb checked"
