#!/usr/bin/env bash
# Benchmark of the bridge's relay on the sector scan, run by hand (not by
# CTest):
#
#   bridge_scan_bench.sh <build dir> <work dir> [rounds]
#
# On the 2 GiB FAT32 image of sector_scan_bench.sh (filled.img, made in the
# work folder when it is not there; read once first, so that every run reads
# it from the page cache), the same run times, in turn, [rounds] times (5):
#   plug-in  the Fat32Plugin export SectorScan with a scan callback that only
#            counts (kv_bench_sector_scan scan);
#   bridge   the bridge Enginebridge's SectorScan of the same image, listed as
#            a mounted volume by the bridge's mount-table seam, with an
#            application callback that only counts (kv_bench_sector_scan
#            bridge): the plug-in's scan plus one relayed message per sector.
# It prints the best and the median wall time and processor time of each,
# what the bridge adds, and the median over the rounds of the ratio of the
# two runs of one round (the steadiest figure on a busy machine).
#
# Needs: dosfstools mtools coreutils bc.
set -euo pipefail

readonly BUILD=${1:?usage: bridge_scan_bench.sh <build dir> <work dir> [rounds]}
readonly WORK=${2:?usage: bridge_scan_bench.sh <build dir> <work dir> [rounds]}
readonly ROUNDS=${3:-5}
export MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1704067200 TZ=UTC LC_ALL=C
# shellcheck source=bench_common.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/bench_common.sh"

cmake --build "$BUILD" --target kv_bench_sector_scan >/dev/null
readonly DRIVER=$BUILD/tests/kv_bench_sector_scan
readonly PLUGINS=$BUILD/Kestrelvault.app/Contents/PlugIns
readonly PLUGIN=$PLUGINS/Fat32Plugin.bundle/Contents/MacOS/Fat32Plugin
readonly BRIDGE=$PLUGINS/Enginebridge.bundle/Contents/MacOS/Enginebridge
export KV_MAIN_BUNDLE=$BUILD/Kestrelvault.app
mkdir -p "$WORK"
make_filled
readonly IMAGE=$WORK/filled.img
cat "$IMAGE" >/dev/null

# time_once <mode> <object>: the driver's own wall and processor times of one
# scan, its sectors and hits.
time_once() {
    local seconds sectors hits cpu
    read -r seconds sectors hits _ cpu < <("$DRIVER" "$1" "$2" "$IMAGE")
    echo "$seconds $cpu $sectors $hits"
}

plugin_wall=() plugin_cpu=() bridge_wall=() bridge_cpu=() counts=()
for ((round = 0; round < ROUNDS; ++round)); do
    read -r wall cpu sectors hits < <(time_once scan "$PLUGIN")
    plugin_wall+=("$wall") plugin_cpu+=("$cpu") counts+=("$sectors $hits")
    read -r wall cpu sectors hits < <(time_once bridge "$BRIDGE")
    bridge_wall+=("$wall") bridge_cpu+=("$cpu") counts+=("$sectors $hits")
done
if [[ $(printf '%s\n' "${counts[@]}" | sort -u | wc -l) != 1 ]]; then
    echo "the runs disagree on sectors and hits: ${counts[*]}" >&2
    exit 1
fi

best() { printf '%s\n' "$@" | sort -g | head -n 1; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
row() {  # row <label> <plug-in time> <bridge time>
    printf '| %s | %.3f s | %.3f s | %+.1f %% |\n' "$1" "$2" "$3" "$(echo "($3 / $2 - 1) * 100" | bc -l)"
}
bytes=$(stat -c %s "$IMAGE")
printf '| %s (%s MiB, warm), %s rounds | plug-in alone | through the bridge | bridge adds |\n' \
    "$(basename "$IMAGE")" $((bytes / 1048576)) "$ROUNDS"
printf '|---|---|---|---|\n'
row "best wall time" "$(best "${plugin_wall[@]}")" "$(best "${bridge_wall[@]}")"
row "median wall time" "$(median "${plugin_wall[@]}")" "$(median "${bridge_wall[@]}")"
row "best processor time" "$(best "${plugin_cpu[@]}")" "$(best "${bridge_cpu[@]}")"
row "median processor time" "$(median "${plugin_cpu[@]}")" "$(median "${bridge_cpu[@]}")"
# The two runs of a round are next to each other in time, so their ratio is
# the least disturbed by other work on the machine.
ratios=()
for ((round = 0; round < ROUNDS; ++round)); do
    ratios+=("$(echo "${bridge_cpu[round]} / ${plugin_cpu[round]}" | bc -l)")
done
printf '| median of the rounds'"'"' ratios (processor time) | | | %+.1f %% |\n' \
    "$(echo "($(median "${ratios[@]}") - 1) * 100" | bc -l)"
echo "sectors and hits of every run: ${counts[0]}" >&2
