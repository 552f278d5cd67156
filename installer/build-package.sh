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
com Quillon "$root/reporters/quillon/quillon.idl" Quillon.WebPost "Quillon web-post component"

# The files of the release, in the layout they are installed in: the package
# and the ZIP are made from this one copy.
stage=zuvoze-tools-$version
mkdir -p "$gen/$stage/x64"
# Debug information stays in the build trees.
for f in cfgmerge.exe hostidpost.exe grantpost.exe rcdeploy.exe osstamp.exe portwatch.exe \
         textcodec.dll Quillon.dll; do
  i686-w64-mingw32-strip --strip-debug -o "$gen/$stage/$f" "$b32/bin/$f"
done
for f in textcodec.dll Quillon.dll; do
  x86_64-w64-mingw32-strip --strip-debug -o "$gen/$stage/x64/$f" "$b64/bin/$f"
done

# wixl takes the files' and includes' paths relative to where it runs.
msi=$dist/zuvoze-tools-$version.msi
(cd "$gen" && wixl -a x64 -D Version="$version" -D Bin32="$stage" -D Bin64="$stage/x64" -D Gen=. \
                 -o "$msi" "$here/zuvoze-tools.wxs")
# The package's own Quillon.dll (both builds: the program identifier is one
# for both views) only where the agent brought none: where
# Quillon.WebPost is registered as ours (an earlier version of the package) or
# not at all (QUILLONCLSID: the class of the identifier for 32-bit clients) and
# no Quillon.dll lies in the agent's folder (AGENTQUILLON: the folder from the
# agent key, then the file in it). wixl writes neither a component condition
# nor a file search nor a search of a key's default value; msibuild adds them.
msibuild "$msi" \
  -q "UPDATE \`Component\` SET \`Condition\` = 'QUILLONCLSID ~= \"{92AEA7D6-4922-4D44-953C-FEAA0599869C}\" OR (NOT QUILLONCLSID AND NOT AGENTQUILLON)' WHERE \`Component\` = 'Quillon32' OR \`Component\` = 'Quillon64'" \
  -q "INSERT INTO \`RegLocator\` (\`Signature_\`, \`Root\`, \`Key\`, \`Type\`) VALUES ('QuillonRegistered', 0, 'Quillon.WebPost\\CLSID', 2)" \
  -q "INSERT INTO \`AppSearch\` (\`Property\`, \`Signature_\`) VALUES ('QUILLONCLSID', 'QuillonRegistered')" \
  -q "INSERT INTO \`RegLocator\` (\`Signature_\`, \`Root\`, \`Key\`, \`Name\`, \`Type\`) VALUES ('AgentFolder', 2, 'SOFTWARE\\ZUVOZE', 'InstallationPath', 0)" \
  -q "CREATE TABLE \`DrLocator\` (\`Signature_\` CHAR(72) NOT NULL, \`Parent\` CHAR(72), \`Path\` CHAR(255), \`Depth\` SHORT PRIMARY KEY \`Signature_\`, \`Parent\`, \`Path\`)" \
  -q "INSERT INTO \`DrLocator\` (\`Signature_\`, \`Parent\`, \`Depth\`) VALUES ('AgentQuillonFile', 'AgentFolder', 0)" \
  -q "INSERT INTO \`Signature\` (\`Signature\`, \`FileName\`) VALUES ('AgentQuillonFile', 'Quillon.dll')" \
  -q "INSERT INTO \`AppSearch\` (\`Property\`, \`Signature_\`) VALUES ('AGENTQUILLON', 'AgentQuillonFile')"

# The ZIP: the same files, their checksums and a note.
cp "$here/INSTALL.txt" "$gen/$stage/INSTALL.txt"
(cd "$gen/$stage" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
   xargs sha256sum >SHA256SUMS)
zip=$dist/zuvoze-tools-$version.zip
rm -f "$zip"
(cd "$gen" && cmake -E tar cf "$zip" --format=zip "$stage")
echo "build-package: $msi"
echo "build-package: $zip"
