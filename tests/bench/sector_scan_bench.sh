#!/usr/bin/env bash
# Benchmark of the sector scan, run by hand (not by CTest):
#
#   sector_scan_bench.sh <build dir> <work dir>
#
# Two images, both read from the page cache (each is read once before it is
# timed):
#   filled.img  a 2 GiB FAT32 volume about 70 % full of real files (mcopy of
#               /usr/lib/x86_64-linux-gnu, /usr/share and /usr/bin);
#   random.img  a 512 MiB FAT32 volume whose data area holds pseudo-random
#               bytes from a fixed seed: no headers, the pure cost of testing
#               every sector.
# For each it prints the sector scan's time and throughput (the Fat32Plugin
# export, driven by kv_bench_sector_scan with a callback that only counts)
# beside `dd bs=1M` of the same image, and beside PhotoRec and foremost when
# they are installed (Debian packages testdisk and foremost). A last row
# scans filled.img as a whole drive (PhysicalSectorScan over every sector,
# the image linked as drive 0; the other tools are not run again for it).
# Times are the best of five runs for dd and the scan, one run for the other
# tools.
#
# Needs: dosfstools mtools coreutils, and optionally testdisk foremost.
set -euo pipefail

readonly BUILD=${1:?usage: sector_scan_bench.sh <build dir> <work dir>}
readonly WORK=${2:?usage: sector_scan_bench.sh <build dir> <work dir>}
export MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1704067200 TZ=UTC LC_ALL=C

cmake --build "$BUILD" --target kv_bench_sector_scan >/dev/null
readonly DRIVER=$BUILD/tests/kv_bench_sector_scan
readonly PLUGIN=$BUILD/Kestrelvault.app/Contents/PlugIns/Fat32Plugin.bundle/Contents/MacOS/Fat32Plugin
export KV_MAIN_BUNDLE=$BUILD/Kestrelvault.app
mkdir -p "$WORK"

# shellcheck source=bench_common.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/bench_common.sh"

make_random() {
    local image=$WORK/random.img
    [[ -f $image && -f $image.done ]] && return 0
    rm -f "$image" "$image.done"
    mkfs.fat -C -F 32 -S 512 -s 8 -i 4b56f002 -n RANDOM "$image" $((512 * 1024)) >/dev/null
    local reserved fats fatsize first
    reserved=$(od -A n -t u2 -j 14 -N 2 "$image" | tr -d ' ')
    fats=$(od -A n -t u1 -j 16 -N 1 "$image" | tr -d ' ')
    fatsize=$(od -A n -t u4 -j 36 -N 4 "$image" | tr -d ' ')
    first=$(((reserved + fats * fatsize) * 512))
    "$DRIVER" random "$image" "$first" 20240101
    echo "random from byte $first" >"$image.done"
}

run_photorec() {
    local image=$1 out=$WORK/photorec.out t0 t1
    rm -rf "$out" && mkdir -p "$out"
    t0=$(now)
    photorec /d "$out/recup" /cmd "$image" partition_none,options,paranoid_no,search >/dev/null 2>&1 </dev/null || true
    t1=$(now)
    elapsed "$t0" "$t1"
    rm -rf "$out"
}

run_foremost() {
    local image=$1 out=$WORK/foremost.out t0 t1
    rm -rf "$out"
    t0=$(now)
    foremost -q -b 512 -i "$image" -o "$out" >/dev/null 2>&1 || true
    t1=$(now)
    elapsed "$t0" "$t1"
    rm -rf "$out"
}

gbps() { echo "scale=2; $1 / $2 / 1000000000" | bc -l; }

make_filled
make_random

printf '| image | size | dd bs=1M | sector scan | scan / dd | hits | PhotoRec | foremost -q |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for row in filled:scan random:scan filled:drive; do
    name=${row%%:*} mode=${row#*:}
    image=$WORK/$name.img
    bytes=$(stat -c %s "$image")
    cat "$image" >/dev/null
    dd_time=$(best_of_five dd if="$image" of=/dev/null bs=1M)
    scan_time=$(best_of_five "$DRIVER" "$mode" "$PLUGIN" "$image")
    read -r _ _ hits _ < <("$DRIVER" "$mode" "$PLUGIN" "$image")
    photorec_cell="not installed"
    foremost_cell="not installed"
    label=$name
    if [[ $mode == drive ]]; then
        label="$name (whole drive)" photorec_cell="-" foremost_cell="-"
    elif command -v photorec >/dev/null; then
        t=$(run_photorec "$image")
        photorec_cell="$(printf '%.2f' "$t") s ($(gbps "$bytes" "$t") GB/s)"
    fi
    if [[ $mode == scan ]] && command -v foremost >/dev/null; then
        t=$(run_foremost "$image")
        foremost_cell="$(printf '%.2f' "$t") s ($(gbps "$bytes" "$t") GB/s)"
    fi
    printf '| %s | %s MiB | %.3f s (%s GB/s) | %.3f s (%s GB/s) | %.2f | %s | %s | %s |\n' \
        "$label" $((bytes / 1048576)) "$dd_time" "$(gbps "$bytes" "$dd_time")" "$scan_time" \
        "$(gbps "$bytes" "$scan_time")" "$(echo "$scan_time / $dd_time" | bc -l)" "$hits" \
        "$photorec_cell" "$foremost_cell"
done
cat "$WORK/filled.img.done" >&2
