#!/usr/bin/env bash
# Builds everything and runs all tests: the native tree (posix backend) with
# ctest, then the Windows trees (win32 backend) with ctest under Wine: the 32-bit
# tree of the programs, components and tests (the agent's own bitness), and the
# 64-bit builds of the in-process components for 64-bit clients.
# Run as root on a fresh Debian 12 machine, it first installs what is missing.
# Exits non-zero on any failure and leaves no Wine process running.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}
WERROR=${ZUVOZE_WERROR:-ON}

. scripts/ensure-packages.sh
ensure_foreign_architecture i386
ensure_packages cmake g++ make googletest libgtest-dev libgmock-dev libcurl4-openssl-dev faketime \
                libxml2-dev net-tools g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools \
                wine wine32:i386 wine64 libwine-dev wixl msitools python3 openssl

echo "== native build (posix backend)"
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUVOZE_WERROR="$WERROR" \
      -DZUVOZE_BUILD_BENCH=ON >/dev/null
cmake --build build/native -j"$JOBS"
echo "== native tests"
ctest --test-dir build/native --output-on-failure -j"$JOBS" --timeout 600

echo "== Windows build, 32-bit (win32 backend, MinGW-w64 i686)"
cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-i686.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUVOZE_WERROR="$WERROR" -DZUVOZE_BUILD_BENCH=ON >/dev/null
cmake --build build/win32 -j"$JOBS"
echo "== Windows build, 64-bit components (MinGW-w64 x86_64)"
cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUVOZE_WERROR="$WERROR" -DZUVOZE_COMPONENTS_ONLY=ON >/dev/null
cmake --build build/win64 -j"$JOBS"

echo "== Windows tests under Wine"
export WINEPREFIX="${WINEPREFIX:-$ROOT/build/wineprefix}"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
trap 'scripts/wine-session.sh stop' EXIT
scripts/wine-session.sh start
# Drive E: (the deployer's special-site folder) is an empty folder of our own.
rm -rf build/wine-drive-e && mkdir -p build/wine-drive-e
ln -sfn "$ROOT/build/wine-drive-e" "$WINEPREFIX/dosdevices/e:"
# Under Wine the tests share one registry and one service manager: one at a time.
status=0
ctest --test-dir build/win32 --output-on-failure --timeout 600 || status=$?
ctest --test-dir build/win64 --output-on-failure --timeout 600 || status=$?
scripts/wine-session.sh stop

echo "== Windows release: package, ZIP, and the package under Wine"
installer/build-package.sh build/win32 build/win64 build/dist
version=$(tr -d '\r\n' <build/win32/zuvoze-version.txt)
newer=$(echo "$version" | awk -F. '{ printf "%d.%d.%d.%d", $1, $2, $3 + 1, $4 }')
installer/build-package.sh build/win32 build/win64 build/test-dist "$newer" >/dev/null
installer/tests/msi_wine_test.sh "build/dist/zuvoze-tools-$version.msi" \
                                 "build/test-dist/zuvoze-tools-$newer.msi" build/win32/bin || status=$?
exit $status
