#!/usr/bin/env bash
# Benchmark of the quick scan, run by hand (not by CTest):
#
#   quick_scan_bench.sh <build dir> <work dir>
#
# The image: a 1 GiB FAT32 volume (4 KiB clusters) about 70 % full of real
# files in folders of 200 (mcopy of /usr/lib/x86_64-linux-gnu, /usr/share
# and /usr/bin), then formatted again by mkfs.fat with the same options, so
# that every folder is a lost one. It is read from the page cache (read once
# before it is timed). The table gives the quick scan's time (the
# Fat32Plugin export, driven by kv_bench_quick_scan with a callback that only
# counts) beside `dd bs=1M` of the same image, best of five runs each, and the
# folders walked and files found.
#
# Needs: dosfstools mtools coreutils bc.
set -euo pipefail

readonly BUILD=${1:?usage: quick_scan_bench.sh <build dir> <work dir>}
readonly WORK=${2:?usage: quick_scan_bench.sh <build dir> <work dir>}
export MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1704067200 TZ=UTC LC_ALL=C

cmake --build "$BUILD" --target kv_bench_quick_scan >/dev/null
readonly DRIVER=$BUILD/tests/kv_bench_quick_scan
readonly PLUGIN=$BUILD/Kestrelvault.app/Contents/PlugIns/Fat32Plugin.bundle/Contents/MacOS/Fat32Plugin
readonly IMAGE=$WORK/formatted.img
readonly OPTIONS=(-F 32 -S 512 -s 8 -i 4b56f003 -n FORMATTED)
mkdir -p "$WORK"

# shellcheck source=bench_common.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/bench_common.sh"

make_image() {
    [[ -f $IMAGE && -f $IMAGE.done ]] && return 0
    rm -f "$IMAGE" "$IMAGE.done"
    mkfs.fat -C "${OPTIONS[@]}" "$IMAGE" $((1024 * 1024)) >/dev/null
    local used index
    read -r used index < <(fill_with_files "$IMAGE" $((1024 * 1024 * 1024 * 70 / 100)) 200)
    mkfs.fat "${OPTIONS[@]}" "$IMAGE" >/dev/null
    echo "$used bytes in $index files, $(((index + 199) / 200)) folders" >"$IMAGE.done"
}

gbps() { echo "scale=2; $1 / $2 / 1000000000" | bc -l; }

make_image
bytes=$(stat -c %s "$IMAGE")
cat "$IMAGE" >/dev/null
dd_time=$(best_of_five dd if="$IMAGE" of=/dev/null bs=1M)
scan_time=$(best_of_five "$DRIVER" "$PLUGIN" "$IMAGE")
read -r _ folders files _ < <("$DRIVER" "$PLUGIN" "$IMAGE")
printf '| image | size | dd bs=1M | quick scan | scan / dd | folders walked | files found |\n'
printf '|---|---|---|---|---|---|---|\n'
printf '| formatted | %s MiB | %.3f s (%s GB/s) | %.3f s (%s GB/s) | %.2f | %s | %s |\n' $((bytes / 1048576)) \
    "$dd_time" "$(gbps "$bytes" "$dd_time")" "$scan_time" "$(gbps "$bytes" "$scan_time")" \
    "$(echo "$scan_time / $dd_time" | bc -l)" "$folders" "$files"
cat "$IMAGE.done" >&2
