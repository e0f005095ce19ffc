#!/usr/bin/env bash
# Benchmark of the application model, run by hand (not by CTest):
#
#   app_bench.sh <build dir> <work dir>
#
# 1. The per-sector flood: a fake bridge sends 10^7 step messages from its
#    worker while the main thread runs its event loop (kv_bench_app flood):
#    the final value must be exact, at most one update queued per field at
#    any moment, and the peak memory within 10 MiB of idle.
# 2. The sector scan of a 2 GiB FAT32 volume through the data handler, the
#    bridge and the real plug-in, the messages shown on a running main loop
#    (kv_bench_app app, on the volume attached read-only and mounted with
#    fusefat), beside the plug-in's own scan of the same device with a
#    callback that only counts (kv_bench_app plugin), and the bridge's scan
#    of the mounted volume with a callback that only counts (kv_bench_app
#    bridge: the share of the relay), on two images:
#      empty.img   a fresh volume: no hits
#      filled.img  the sector-scan benchmark's volume, about 70 % full of
#                  real files (made by sector_scan_bench.sh when missing)
#    Both are read from the page cache; times are the best of three runs,
#    taken in turns. Needs root, loop devices and fusefat.
set -euo pipefail

readonly BUILD=${1:?usage: app_bench.sh <build dir> <work dir>}
readonly WORK=${2:?usage: app_bench.sh <build dir> <work dir>}
readonly HERE=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
export MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1704067200 TZ=UTC LC_ALL=C

cmake --build "$BUILD" --target kv_bench_app kvapp_fake_bridge >/dev/null
readonly DRIVER=$BUILD/tests/app/model/kv_bench_app
readonly FAKE=$BUILD/tests/app/model/libkvapp_fake_bridge.so
readonly PLUGIN=$BUILD/Kestrelvault.app/Contents/PlugIns/Fat32Plugin.bundle/Contents/MacOS/Fat32Plugin
export KV_MAIN_BUNDLE=$BUILD/Kestrelvault.app
mkdir -p "$WORK"

echo "## Per-sector flood (10^7 step messages)"
"$DRIVER" flood "$FAKE" 10000000 || { echo "flood: FAILED (exit $?)"; exit 1; }

[[ -f $WORK/empty.img ]] || mkfs.fat -C -F 32 -S 512 -s 8 -i 4b56f003 -n EMPTY "$WORK/empty.img" $((2 * 1024 * 1024)) >/dev/null
[[ -f $WORK/filled.img && -f $WORK/filled.img.done ]] || "$HERE/sector_scan_bench.sh" "$BUILD" "$WORK" >/dev/null

loop="" mnt=""
cleanup() {
    if [[ -n $mnt ]]; then umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true; rmdir "$mnt" 2>/dev/null || true; fi
    if [[ -n $loop ]]; then sleep 0.2; losetup -d "$loop" 2>/dev/null || true; fi
    loop="" mnt=""
}
trap cleanup EXIT

best() { sort -n | head -1; }

echo
echo "## Sector scan of 2 GiB: the plug-in alone and through the model"
printf '| image | plug-in alone | bridge, counting callback | through the model | model / plug-in | model / bridge | steps | hits |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for name in empty filled; do
    image=$WORK/$name.img
    cat "$image" >/dev/null
    loop=$(losetup -r -f --show "$image")
    mnt=$(mktemp -d /tmp/kvappbench.XXXXXX)
    fusefat -o ro,fsname="$loop" "$loop" "$mnt" >/dev/null 2>&1
    for _ in $(seq 50); do mountpoint -q "$mnt" && break; sleep 0.05; done
    cat "$loop" >/dev/null
    plugin_times=() bridge_times=() app_times=()
    for _ in 1 2 3; do
        read -r t steps hits < <("$DRIVER" plugin "$PLUGIN" "$loop" 2>/dev/null)
        plugin_times+=("$t")
        read -r t _ _ < <("$DRIVER" bridge "$mnt" 2>/dev/null)
        bridge_times+=("$t")
        read -r t app_steps app_hits < <("$DRIVER" app "$mnt" 2>/dev/null)
        app_times+=("$t")
    done
    p=$(printf '%s\n' "${plugin_times[@]}" | best)
    b=$(printf '%s\n' "${bridge_times[@]}" | best)
    a=$(printf '%s\n' "${app_times[@]}" | best)
    printf '| %s | %s s | %s s | %s s | %.2f | %.2f | %s / %s | %s / %s |\n' "$name" "$p" "$b" "$a" \
        "$(echo "$a / $p" | bc -l)" "$(echo "$a / $b" | bc -l)" "$steps" "$app_steps" "$hits" "$app_hits"
    cleanup
done
