#!/usr/bin/env bash
# Builds the seeds of the metadata fuzz target into <outdir>: FAT16 and FAT32
# volumes with 512- to 4096-byte sectors made by mkfs.fat, filled by mcopy
# and mmd (long names, a folder of many entries whose long names cross
# cluster ends, nested folders, a fragmented file), from which files are
# deleted by mdel and a whole tree by mdeltree; each volume is packed into a
# fuzz input by tests/fuzz/fat_fuzz_input.py.
#
#   make_metadata_fuzz_seeds.sh <outdir>
#
# <outdir> holds one input per volume,
# <fs>-b<bytes per sector>-s<sectors per cluster>.seed, with every operation
# on and the chain query's path "DOCS\Chain test file.txt"; the images
# themselves are not kept. The run is idempotent: a complete
# build made by this very script with the same tools is kept.
set -euo pipefail

readonly OUT=${1:?usage: make_metadata_fuzz_seeds.sh <outdir>}
SCRIPT_PATH=$(readlink -f "${BASH_SOURCE[0]}")
readonly SCRIPT_PATH
readonly MEDIA_NAME=make_metadata_fuzz_seeds
readonly PACK=$(dirname "$SCRIPT_PATH")/../fuzz/fat_fuzz_input.py
# shellcheck source=media_common.sh
source "$(dirname "$SCRIPT_PATH")/media_common.sh"
media_env C.UTF-8

# One volume per line: fs, bytes per sector, sectors per cluster, size in
# KiB (a little more than the fewest clusters each kind accepts).
readonly SEED_TABLE=(
    "fat16 512 1 2560"
    "fat16 512 4 10240"
    "fat16 1024 2 10240"
    "fat16 4096 1 20480"
    "fat32 512 1 34000"
    "fat32 512 8 272000"
    "fat32 2048 2 272000"
    "fat32 4096 1 272000"
)

require_commands "dosfstools mtools python3" mkfs.fat mcopy mmd mdel mdeltree python3 flock sha256sum od dd
require_files "$PACK"

build_key() {
    { media_key_lines "$PACK"; } | hash_of_lines
}

# text <file> <lines>: a small text file of numbered lines.
text() {
    local file=$1 lines=$2 i
    for ((i = 1; i <= lines; i++)); do printf 'line %d of %s\n' "$i" "$(basename "$file")"; done >"$file"
}
# long_text <file> <KiB>: a file of that size whose middle is zeros, so that
# its chain spans clusters while the seed holds only its two ends.
long_text() {
    local file=$1 kib=$2
    text "$file" 2
    truncate -s "$((kib * 1024 - 64))" "$file"
    printf 'the last line of %s\n' "$(basename "$file")" >>"$file"
}

build_volume() {
    local staging=$1 index=$2 fs bps spc size_kb name work image i
    read -r fs bps spc size_kb <<<"$3"
    name=$fs-b$bps-s$spc
    work=$staging/$name
    image=$work/image.img
    mkdir -p "$work/tree/DOCS/deep/nested" "$work/tree/Old Project Files/drafts"
    mkfs.fat -C -F "${fs#fat}" -S "$bps" -s "$spc" -i "$(printf '4b5646%02x' "$index")" -n FUZZSEED \
        "$image" "$size_kb" >/dev/null 2>&1 || die "mkfs.fat for $name failed"

    # A hole that a longer file fills and then jumps over: a fragmented chain.
    long_text "$work/HOLE.TMP" 9
    text "$work/KEEP.TXT" 3
    long_text "$work/FRAG.TXT" 20
    mcopy -i "$image" "$work/HOLE.TMP" "$work/KEEP.TXT" ::/
    mdel -i "$image" ::/HOLE.TMP
    [[ $fs == fat32 ]] && forget_next_free_hint "$image"
    mcopy -i "$image" "$work/FRAG.TXT" ::/

    # Enough long-named entries that the folder spans clusters; most of them
    # empty, so that the seed stays small.
    for ((i = 1; i <= 48; i++)); do
        if ((i % 4 == 1)); then text "$work/tree/DOCS/Meeting notes for week $i.txt" 2
        else : >"$work/tree/DOCS/Meeting notes for week $i.txt"; fi
    done
    long_text "$work/tree/DOCS/Chain test file.txt" 13
    text "$work/tree/DOCS/deep/nested/inner file.txt" 5
    text "$work/tree/Old Project Files/Budget 2023.txt" 20
    text "$work/tree/Old Project Files/drafts/First draft of the plan.txt" 10
    text "$work/tree/Project plan.txt" 8
    mcopy -s -i "$image" "$work/tree/"* ::/

    for ((i = 1; i <= 48; i += 3)); do mdel -i "$image" "::/DOCS/Meeting notes for week $i.txt"; done
    mdel -i "$image" "::/Project plan.txt" ::/FRAG.TXT ::/DOCS/deep/nested/inner\ file.txt
    mdeltree -i "$image" "::/Old Project Files"

    python3 "$PACK" pack "$image" "$staging/$name.seed" --path 'DOCS\Chain test file.txt' ||
        die "packing $name failed"
    rm -rf "$work"
}

build_all() {
    local staging=$1
    build_each "the fuzz seeds" build_volume "$staging" "${SEED_TABLE[@]}"
    printf '# Seeds of the metadata fuzz target, one per volume.\n' >"$staging/manifest.txt"
    ls "$staging"/*.seed | xargs -n 1 basename >>"$staging/manifest.txt"
}

build_media "$OUT"
