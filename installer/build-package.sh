#!/usr/bin/env bash
# Builds the Windows release from the two Windows trees of the test command:
#   DIST/zuvoze-tools-VERSION.msi   the Windows Installer package (wixl)
#   DIST/zuvoze-tools-VERSION.zip   the same files for hand installation, with
#                                   SHA256SUMS and INSTALL.txt
#
#   installer/build-package.sh [BUILD32 [BUILD64 [DIST [VERSION]]]]
#
# BUILD32 is the i686 tree (default build/win32), BUILD64 the x86_64
# components tree (build/win64), DIST the output folder (build/dist). VERSION
# defaults to the project's version as the build recorded it; give another one
# only to make a test package.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
b32=$(cd "${1:-$root/build/win32}" && pwd)
b64=$(cd "${2:-$root/build/win64}" && pwd)
dist=${3:-$root/build/dist}
version=${4:-$(tr -d '\r\n' <"$b32/zuvoze-version.txt")}
case "$version" in
  [0-9]*.[0-9]*) ;;
  *) echo "build-package: '$version' is no version" >&2; exit 2 ;;
esac
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
gen=$dist/gen-$version
rm -rf "$gen"
mkdir -p "$gen"

# The components' registry entries, made from their IDL files, once per bitness.
com() {  # NAME IDL PROGID DESCRIPTION
  local bits dir
  for bits in 32 64; do
    dir=INSTALLDIR
    [ "$bits" = 64 ] && dir=X64DIR
    cmake -DIDL="$2" -DPROGID="$3" -DDESCRIPTION="$4" -DFILE_ID="$1$bits" -DDIR_ID="$dir" \
          -DBITS="$bits" -DOUT="$gen/$1$bits.wxi" -P "$here/com-registration.cmake"
  done
}
com textcodec "$root/textcodec/win32/textcodec.idl" TextCodecLib.clsEncrypt TextCodecLib.clsEncrypt

# The files of the release, in the layout they are installed in: the package
# and the ZIP are made from this one copy.
stage=zuvoze-tools-$version
mkdir -p "$gen/$stage/x64"
# Debug information stays in the build trees.
for f in cfgmerge.exe hostidpost.exe grantpost.exe rcdeploy.exe osstamp.exe portwatch.exe \
         textcodec.dll; do
  i686-w64-mingw32-strip --strip-debug -o "$gen/$stage/$f" "$b32/bin/$f"
done
x86_64-w64-mingw32-strip --strip-debug -o "$gen/$stage/x64/textcodec.dll" "$b64/bin/textcodec.dll"

# wixl takes the files' and includes' paths relative to where it runs.
msi=$dist/zuvoze-tools-$version.msi
(cd "$gen" && wixl -a x64 -D Version="$version" -D Bin32="$stage" -D Bin64="$stage/x64" -D Gen=. \
                 -o "$msi" "$here/zuvoze-tools.wxs")

# The ZIP: the same files, their checksums and a note.
cp "$here/INSTALL.txt" "$gen/$stage/INSTALL.txt"
(cd "$gen/$stage" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
   xargs sha256sum >SHA256SUMS)
zip=$dist/zuvoze-tools-$version.zip
rm -f "$zip"
(cd "$gen" && cmake -E tar cf "$zip" --format=zip "$stage")
echo "build-package: $msi"
echo "build-package: $zip"
