#!/usr/bin/env bash
# Runs the results page's benchmarks (no test): 100,000 results from the fake
# bridge, and saving 5,000 small deleted files of a FAT32 image through the
# real bridge next to tsk_recover extracting the same image's deleted files.
#
#   results_bench.sh <build folder>     (root: loop devices and fusefat)
#
# KV_BENCH_USER=<name> saves on behalf of that user (PKEXEC_UID), into a
# folder of theirs, as the privileged instance does.
set -euo pipefail
BUILD=$(realpath "${1:?usage: results_bench.sh <build folder>}")
cmake --build "$BUILD" --target kv_results_bench Kestrelvault Enginebridge Fat16Plugin Fat32Plugin >/dev/null
BENCH=$BUILD/tests/app/results/kv_results_bench
export QT_QPA_PLATFORM=offscreen MTOOLS_SKIP_CHECK=1 TZ=UTC SOURCE_DATE_EPOCH=1704067200

"$BENCH" list

work=$(mktemp -d /tmp/kv-results-bench.XXXXXX)
loop=""
cleanup() {
    mountpoint -q "$work/mnt" && { fusermount -u "$work/mnt" || umount "$work/mnt"; }
    sleep 0.3
    [[ -n $loop ]] && losetup -d "$loop"
    rm -rf "$work"
}
trap cleanup EXIT
mkfs.fat -C -F 32 -s 1 -i 4b565299 "$work/many.img" 262144 >/dev/null
mkdir "$work/src"
src=/usr/share/common-licenses
for i in $(seq 1 5000); do
    head -c $((200 + i % 3000)) "$src/GPL-3" >"$work/src/f$i.txt"
done
mmd -i "$work/many.img" ::/d
mcopy -i "$work/many.img" "$work/src"/* ::/d/
keep=$(mktemp "$work/keep.XXXXXX")
mcopy -i "$work/many.img" "$src/BSD" ::/kept.txt
mdel -i "$work/many.img" "::/d/*"
rm -f "$keep"

start=$(date +%s%N)
tsk_recover "$work/many.img" "$work/tsk" >/dev/null
tsk_ms=$((($(date +%s%N) - start) / 1000000))
echo "tsk_recover: $(find "$work/tsk" -type f | wc -l) files in $tsk_ms ms"

loop=$(losetup -r -f --show "$work/many.img")
mkdir "$work/mnt"
fusefat -o ro,fsname="$loop" "$loop" "$work/mnt"
sleep 0.3
if [[ -n ${KV_BENCH_USER:-} ]]; then
    export PKEXEC_UID=$(id -u "$KV_BENCH_USER")
    chmod 755 "$work"
    mkdir "$work/save"
    chown "$KV_BENCH_USER:" "$work/save"
fi
"$BENCH" save "$work/mnt" "$work/save"
