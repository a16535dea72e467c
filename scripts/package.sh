#!/bin/bash
# The release kit: builds the bundle builder for Linux and for Windows and the stub for
# i686 and x86_64, and collects them with a README of the workflow into OUT_DIR, plus
# OUT_DIR/plomstub-kit-<version>.tar.gz of the same files.
#   bash scripts/package.sh OUT_DIR [-DPLOM_VERSION_MAJOR=... -DPLOM_CERT_PUBLISHER1=... ...]
# Options after OUT_DIR go to the stub builds' configuration (version constants, the three
# certificate files); without them the stubs carry version 1.0.0.0 and test certificates.
# The kit's stubs are built in build/release-<arch>, apart from the test builds.
set -euo pipefail
root=$(dirname "$(dirname "$(readlink -f "$0")")")
if [ $# -lt 1 ]; then
    echo "usage: $0 OUT_DIR [cmake -D options for the stubs]" >&2
    exit 2
fi
out=$1
shift
"$root/scripts/setup.sh"
cd "$root"
jobs=$(nproc)

cmake --preset host >/dev/null
cmake --build --preset host -j"$jobs" --target PlomBundle
for arch in i686 x86_64; do
    cmake -S . -B "build/release-$arch" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DPLOM_STUB_ONLY=ON -DPLOM_HOST_BUILD="$root/build/host" "$@" >/dev/null
    cmake --build "build/release-$arch" -j"$jobs" --target PlomStub plom_bundle_tool_exe
done

version=$("build/host/Tools/PlomBundle/PlomBundle" --version | sed 's/^PlomBundle //')
stub_version=
for part in MAJOR MINOR BUILD REVISION; do
    value=$(sed -n "s/^PLOM_VERSION_$part:STRING=//p" build/release-i686/CMakeCache.txt)
    stub_version=${stub_version:+$stub_version.}$value
done
kit=plomstub-kit-$stub_version
mkdir -p "$out"
rm -rf "${out:?}/$kit"
mkdir -p "$out/$kit/linux-x86_64" "$out/$kit/windows" "$out/$kit/stub-i686" "$out/$kit/stub-x86_64"
strip -o "$out/$kit/linux-x86_64/PlomBundle" build/host/Tools/PlomBundle/PlomBundle
cp build/release-x86_64/tools/PlomBundle.exe "$out/$kit/windows/PlomBundle.exe"
cp build/release-i686/Installer/win/Stub/PlomStub.exe "$out/$kit/stub-i686/PlomStub.exe"
cp build/release-x86_64/Installer/win/Stub/PlomStub.exe "$out/$kit/stub-x86_64/PlomStub.exe"
cp Tools/PlomBundle/RELEASE-KIT.txt "$out/$kit/README.txt"
(cd "$out/$kit" && find . -type f ! -name SHA256SUMS | LC_ALL=C sort | xargs sha256sum > SHA256SUMS)

# The archive holds the same bytes whenever the files are the same.
tar --sort=name --mtime=@"${SOURCE_DATE_EPOCH:-0}" --owner=0 --group=0 --numeric-owner \
    -C "$out" -cf - "$kit" | gzip -n -9 > "$out/$kit.tar.gz"
echo "release kit (bundle builder $version, stubs $stub_version):"
echo "  $out/$kit/"
echo "  $out/$kit.tar.gz"
