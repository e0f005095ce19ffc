#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds Kestrelvault and runs it.
#
#   ./setup.sh test          install what the build needs, build the plain and
#                            the sanitizer trees, run every test in both
#   ./setup.sh run [IMAGE]   install, build, and run the main job on IMAGE
#                            (a FAT volume image or device node); without one,
#                            on a small sample image made here
#
# Packages are installed with apt-get (through sudo when not root). Set
# KV_SKIP_APT=1 to skip the install on a machine that already has them.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

packages=(
  build-essential cmake ninja-build pkg-config libgtest-dev
  dosfstools mtools sleuthkit fdisk util-linux binutils gzip fusefat
  libraw-dev libraw-bin python3
  netpbm libpython3.11-testsuite gettext-base shared-mime-info syslinux-efi cmake-data
  libjpeg-turbo-progs libtiff-tools zip libtk8.6 linux-perf adwaita-icon-theme libpng-dev
  python3-pip-whl valgrind libffi8 base-files clang-14 libclang-rt-14-dev
  qt6-base-dev qt6-image-formats-plugins libgl-dev xvfb xauth xdotool x11-utils fonts-dejavu-core
)

install_packages() {
  [ "${KV_SKIP_APT:-0}" = 1 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update
  "${sudo[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
}

jobs="$(nproc 2>/dev/null || echo 4)"

build() {  # build <dir> [cmake options...]
  local dir="$1"; shift
  cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
  test)
    install_packages
    build "$here/build/plain"
    build "$here/build/sanitize" -DKV_SANITIZE=ON
    status=0
    ctest --test-dir "$here/build/plain" --output-on-failure -j "$jobs" || status=1
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir "$here/build/sanitize" --output-on-failure -j "$jobs" || status=1
    exit "$status"
    ;;
  run)
    install_packages
    build "$here/build/plain"
    shift
    exec "$here/build/plain/tests/kvdemo" "$@"
    ;;
  *)
    sed -n '2,12p' "$0"
    exit 2
    ;;
esac
