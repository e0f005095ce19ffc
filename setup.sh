#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds Kestrelvault and runs it.
#
#   ./setup.sh test          install what the build needs, build the plain and
#                            the sanitizer trees, run every test in both
#   ./setup.sh run [IMAGE]   install, build, attach IMAGE (a FAT volume image;
#                            without one, a small sample card made here)
#                            read-only as a volume (loop device and read-only
#                            FUSE FAT mount), start Kestrelvault, and detach
#                            it again when the window closes. Without a
#                            display, the headless demo runs on IMAGE instead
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
  qt6-base-dev qt6-image-formats-plugins libgl-dev xvfb xauth xdotool x11-utils fonts-dejavu-core openbox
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

# run_application [IMAGE]: the application on IMAGE, attached read-only.
run_application() {
    local image=${1:-} app="$here/build/plain/Kestrelvault.app/Contents/MacOS/Kestrelvault"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        echo "No display: running the headless demo instead."
        exec "$here/build/plain/tests/kvdemo" "$@"
    fi
    local name=SAMPLE
    if [ -z "$image" ]; then
        image="$here/build/plain/sample-card.img"
        "$here/tests/scripts/make_sample_card.sh" "$image"
    else
        [ -f "$image" ] || { echo "setup.sh run: $image is not an image file" >&2; exit 2; }
        name=$(basename "$image")
        name=${name%.*}
    fi
    # Globals: the exit trap runs after this function has returned.
    run_sudo=("${sudo[@]}")
    run_loop=$("${sudo[@]}" losetup -r -f --show "$image")
    run_dir=$(mktemp -d /tmp/kestrelvault-run.XXXXXX)
    run_mnt="$run_dir/$name"
    cleanup() {
        "${run_sudo[@]}" fusermount -u "$run_mnt" 2>/dev/null || "${run_sudo[@]}" umount "$run_mnt" 2>/dev/null || true
        "${run_sudo[@]}" losetup -d "$run_loop" 2>/dev/null || true
        rmdir "$run_mnt" "$run_dir" 2>/dev/null || true
    }
    trap cleanup EXIT
    trap 'exit 130' INT TERM HUP
    mkdir "$run_mnt"
    "${sudo[@]}" fusefat -o "ro,fsname=$run_loop" "$run_loop" "$run_mnt"
    echo "Attached $image read-only as $run_loop, mounted at $run_mnt"
    if [ "$(id -u)" -eq 0 ]; then
        # Already root: start the privileged instance directly (a relaunch
        # through pkexec needs a polkit agent).
        "$app" rootKestrelvault || true
    else
        "$app" || true
    fi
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
    run_application "$@"
    ;;
  *)
    sed -n '2,14p' "$0"
    exit 2
    ;;
esac
