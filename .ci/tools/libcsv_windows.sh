#!/usr/bin/env bash
# libcsv for the Windows build: Debian's source package of the machine's own libcsv, fetched
# through apt (whose signed Sources index vouches for every file's checksum), its .dsc's
# signature checked against Debian's keyring, unpacked with Debian's patches and compiled by
# the cross compiler into a static library, build-windows/libcsv/{include/csv.h,lib/libcsv.a},
# where the preset "windows" finds it. Without a deb-src line for the machine's suite (.ci/run
# adds one) it says so and ends 1; the Windows build then leaves vekarchive-csv.exe out.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() { echo "libcsv_windows: $*" >&2; exit 1; }

dest=build-windows/libcsv
version=$(dpkg-query -W -f '${source:Version}' libcsv-dev 2>/dev/null || true)
[ -n "$version" ] || version=$(apt-cache showsrc libcsv 2>/dev/null | sed -n 's/^Version: //p' | head -1)
[ -n "$version" ] || fail "apt knows no source of libcsv: add a deb-src line for $(. /etc/os-release && echo "$VERSION_CODENAME") and run apt-get update"
if [ -f "$dest/lib/libcsv.a" ] && [ "$(cat "$dest/version" 2>/dev/null)" = "$version" ]; then
  exit 0
fi

cc=x86_64-w64-mingw32-gcc-posix
command -v "$cc" >/dev/null || fail "no $cc (apt-get install g++-mingw-w64-x86-64-posix)"
for tool in dscverify dpkg-source; do
  command -v "$tool" >/dev/null || fail "no $tool (apt-get install devscripts dpkg-dev)"
done
keyring=/usr/share/keyrings/debian-keyring.gpg
[ -f "$keyring" ] || fail "no $keyring (apt-get install debian-keyring)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt checks each file against the Sources index, itself signed by the archive's key.
(cd "$work" && apt-get source -qq --download-only "libcsv=$version" >/dev/null 2>&1) ||
  fail "apt-get source libcsv=$version failed: is there a deb-src line for the machine's suite?"
dsc=$(ls "$work"/libcsv_*.dsc)
# The .dsc, signed by whoever uploaded it to Debian, names the checksums of the tarballs.
dscverify --keyring "$keyring" "$dsc" >"$work/dscverify.log" 2>&1 ||
  { cat "$work/dscverify.log" >&2; fail "$(basename "$dsc") is not signed by Debian or does not match"; }
dpkg-source --no-check -x "$dsc" "$work/libcsv" >/dev/null

rm -rf "$dest"
mkdir -p "$dest/include" "$dest/lib" "$dest/share"
"$cc" -O2 -std=c99 -c "$work/libcsv/libcsv.c" -I "$work/libcsv" -o "$work/libcsv.o"
x86_64-w64-mingw32-ar rcs "$dest/lib/libcsv.a" "$work/libcsv.o"
cp "$work/libcsv/csv.h" "$dest/include/"
# LGPL 2.1: the release carries its licence beside the companion that links it.
cp "$work/libcsv/COPYING.LESSER" "$dest/share/COPYING.LESSER"
echo "$version" >"$dest/version"
echo "libcsv_windows: libcsv $version ($(basename "$dsc"), signature and checksums good) in $dest"
