#!/usr/bin/env bash
# Builds the media of the normal-scan tests into <outdir>: FAT16 and FAT32
# volumes made by mkfs.fat in several cluster sizes, filled by mcopy and mmd
# with real files (long names in ASCII, Cyrillic and CJK, 8.3-only names,
# nested folders, a fragmented file), from which files are then deleted by
# mdel and whole trees by mdeltree.
#
#   make_scan_media.sh <outdir>
#
# Layout of <outdir>:
#   manifest.txt                one line per volume: TAB-separated key=value
#                               fields name fs image bytes_per_sector
#                               sectors_per_cluster deleted
#   <name>/image.img            the volume (a sparse file)
#   <name>/deleted.txt          one line per file deleted at the end: inode
#                               (The Sleuth Kit's number of its directory
#                               entry), path as written, source (the host
#                               file whose bytes it holds, "-" for none),
#                               before (istat of the file before deletion)
#   <name>/before-<inode>.txt   that istat
#
# Nothing is written to a volume after the final deletions, so every deleted
# file still holds its bytes. The run is idempotent: a complete build made by
# this very script with the same tools is kept.
set -euo pipefail

readonly OUT=${1:?usage: make_scan_media.sh <outdir>}
SCRIPT_PATH=$(readlink -f "${BASH_SOURCE[0]}")
readonly SCRIPT_PATH
readonly MEDIA_NAME=make_scan_media
# shellcheck source=media_common.sh
source "$(dirname "$SCRIPT_PATH")/media_common.sh"
# Files copied without -m get the fixed build time; mtools reads the
# non-ASCII names as UTF-8.
media_env C.UTF-8

# The host files' folders; build_all points them at the folder of
# host_files (media_common.sh), where one that its package did not ship is
# replaced by a text or program sample of the same length.
L=/usr/share/common-licenses
BIN=/usr/bin
readonly HOST_FILES=("$L/BSD" "$L/GPL-1" "$L/GPL-2" "$L/GPL-3" "$L/Apache-2.0" "$L/Artistic" "$L/MPL-2.0"
    "$L/LGPL-2.1" "$L/LGPL-3" "$L/CC0-1.0" "$L/GFDL-1.3" "$BIN/ls" "$BIN/bash")

# One volume per line: fs, bytes per sector, sectors per cluster, size in KiB
# and, for some, a variant: "cut" adds folders whose tables are cut at a
# cluster end in the middle of a long name (see fill_cut).
readonly SCAN_TABLE=(
    "fat16 512 1 8192"
    "fat16 512 4 32768"
    "fat16 2048 2 32768"
    "fat16 512 16 131072"
    "fat32 512 1 34000"
    "fat32 512 8 272000"
    "fat32 4096 1 272000"
    "fat16 512 1 8192 cut"
    "fat32 512 1 34000 cut"
)

require_tools() {
    require_commands "dosfstools mtools sleuthkit python3" mkfs.fat mcopy mmd mdel mdeltree fls istat sha256sum flock od dd python3
}

build_key() {
    media_key_lines "${HOST_FILES[@]}" | hash_of_lines
}

# add <image> <host file> <volume path> [-m]: copies a file; -m keeps the
# host file's modification time (else the entry gets SOURCE_DATE_EPOCH).
add() {
    local image=$1 source=$2 dest=$3
    shift 3
    mcopy "$@" -i "$image" "$source" "::$dest"
    printf '%s\t%s\n' "$dest" "$source" >>"$image.sources"
}

# The files and folders of every volume; the ones listed in TO_DELETE and
# TO_DELTREE are deleted at the end.
fill() {
    local image=$1 fs=$2 work=$3
    add "$image" "$L/GPL-2" /HOLE.TMP
    add "$image" "$L/BSD" /KEEP.TXT -m
    mdel -i "$image" ::/HOLE.TMP
    [[ $fs == fat32 ]] && forget_next_free_hint "$image"
    add "$image" "$L/GPL-3" /FRAG.TXT              # fills the hole, then jumps over KEEP.TXT
    add "$image" "$L/GPL-2" "/Lesser General Public License.txt" -m
    add "$image" "$L/Apache-2.0" /README.TXT -m
    add "$image" "$L/Artistic" /notes.txt -m        # lower case: 8.3 entry with case flags
    add "$image" "$L/GPL-3" "/Яблоко и Юла.txt" -m
    add "$image" "$L/MPL-2.0" "/说明文件.txt"
    add "$image" "$L/LGPL-2.1" "/Mixed Case Name.txt"
    : >"$work/EMPTY.DAT"
    add "$image" "$work/EMPTY.DAT" /EMPTY.DAT
    head -c 82 "$L/BSD" >"$work/SHORT82.TXT"
    add "$image" "$work/SHORT82.TXT" /SHORT82.TXT
    add "$image" "$BIN/bash" /BIG.BIN -m
    mmd -i "$image" ::/DOCS ::/DOCS/deep ::/DOCS/deep/nested "::/Фото 2024" ::/说明 ::/Recycled
    add "$image" "$L/Apache-2.0" /DOCS/deep/nested/APACHE.TXT -m
    add "$image" "$BIN/ls" /DOCS/deep/ls -m
    add "$image" "$L/LGPL-3" /DOCS/KEPT.TXT -m
    add "$image" "$L/LGPL-3" "/Фото 2024/IMG_0001.JPG" -m
    add "$image" "$L/CC0-1.0" "/说明/readme.txt" -m
    add "$image" "$L/GPL-1" /Recycled/INFO2.TXT -m
    mmd -i "$image" ::/OLDTREE ::/OLDTREE/SUB "::/Old Project Files" "::/Old Project Files/inner"
    add "$image" "$L/CC0-1.0" /OLDTREE/SUB/A.TXT -m
    add "$image" "$L/BSD" /OLDTREE/B.TXT
    add "$image" "$L/GFDL-1.3" "/Old Project Files/inner/Some notes.txt" -m
    add "$image" "$L/MPL-2.0" "/Old Project Files/Budget 2023.txt" -m
}
# The "cut" variant, on one-sector clusters of 512 bytes (16 entries): in
# each folder deleted below, ".", ".." and four files with two-part long
# names fill 14 entries of the first cluster, so the first two of the three
# long-name parts of the fifth file end that cluster and the rest of its
# entries lie in the next one. The entry that follows each folder in the
# root (a deleted file; a live folder with a deleted file) is walked right
# after the folder's first cluster.
fill_cut() {
    local image=$1
    cut_folder "$image" "Project files"
    add "$image" "$L/GPL-3" "/Project plan.txt" -m
    cut_folder "$image" "Old photos"
    mmd -i "$image" ::/Music
    add "$image" "$L/CC0-1.0" "/Music/Track list.txt" -m
    add "$image" "$L/BSD" "/Music/KEPT.TXT" -m
}
cut_folder() {
    local image=$1 folder=$2 n
    mmd -i "$image" "::/$folder"
    for n in 1 2 3 4; do add "$image" "$L/BSD" "/$folder/Meeting notes number $n.txt" -m; done
    add "$image" "$L/MPL-2.0" "/$folder/Project schedule and budget.html" -m
    add "$image" "$L/Apache-2.0" "/$folder/After the cut.txt" -m
}
readonly CUT_DELETE=("/Project plan.txt" "/Music/Track list.txt")
readonly CUT_DELTREE=("/Project files" "/Old photos")

readonly TO_DELETE=(/FRAG.TXT /README.TXT /notes.txt "/Яблоко и Юла.txt" "/说明文件.txt" "/Mixed Case Name.txt"
    /EMPTY.DAT /SHORT82.TXT /BIG.BIN /DOCS/deep/nested/APACHE.TXT /DOCS/deep/ls "/Фото 2024/IMG_0001.JPG"
    "/说明/readme.txt" /Recycled/INFO2.TXT)
readonly TO_DELTREE=(/OLDTREE "/Old Project Files")

# Lists every file at or below the deleted paths with its inode and keeps its
# istat from before the deletion, then deletes.
delete_and_record() {
    local image=$1 dir=$2 type inode path source wanted listed=$dir/fls-before.txt
    fls -r -p "$image" >"$listed"
    : >"$dir/deleted.txt"
    while IFS=$'\t' read -r type inode path; do
        [[ $type == r ]] || continue
        path=/$path
        for wanted in "${TO_DELETE[@]}" "${TO_DELTREE[@]/%//}" "${EXTRA_DELETE[@]}" "${EXTRA_DELTREE[@]/%//}"; do
            if [[ $path == "$wanted" || ($wanted == */ && $path == "$wanted"*) ]]; then
                source=$(awk -F '\t' -v p="$path" '$1 == p { print $2 }' "$image.sources")
                [[ $source == "$dir"/* || -z $source ]] && source=-
                istat "$image" "$inode" >"$dir/before-$inode.txt"
                printf 'inode=%s\tsource=%s\tbefore=%s\tpath=%s\n' "$inode" "$source" \
                    "$(basename "$dir")/before-$inode.txt" "$path" >>"$dir/deleted.txt"
            fi
        done
    done < <(sed -n 's/^\(.\)\/. \([0-9][0-9]*\):\t/\1\t\2\t/p' "$listed")
    rm -f "$listed"
    local target
    for target in "${TO_DELETE[@]}" "${EXTRA_DELETE[@]}"; do mdel -i "$image" "::$target"; done
    for target in "${TO_DELTREE[@]}" "${EXTRA_DELTREE[@]}"; do mdeltree -i "$image" "::$target"; done
}

# volume_name <table line>: fs-bBPS-sSPC, and -VARIANT for a variant.
volume_name() {
    local fs bps spc variant
    read -r fs bps spc _ variant <<<"$1"
    printf '%s-b%s-s%s%s\n' "$fs" "$bps" "$spc" "${variant:+-$variant}"
}

build_volume() {
    local staging=$1 index=$2 fs bps spc size_kb variant name dir
    read -r fs bps spc size_kb variant <<<"$3"
    name=$(volume_name "$3")
    dir=$staging/$name
    mkdir -p "$dir"
    mkfs.fat -C -F "${fs#fat}" -S "$bps" -s "$spc" -i "$(printf '4b5653%02x' "$index")" -n SCANTEST \
        "$dir/image.img" "$size_kb" >/dev/null 2>&1 || die "mkfs.fat for $name failed"
    fill "$dir/image.img" "$fs" "$dir"
    local -a EXTRA_DELETE=() EXTRA_DELTREE=()
    if [[ $variant == cut ]]; then
        fill_cut "$dir/image.img"
        EXTRA_DELETE=("${CUT_DELETE[@]}")
        EXTRA_DELTREE=("${CUT_DELTREE[@]}")
    fi
    delete_and_record "$dir/image.img" "$dir"
    rm -f "$dir/image.img.sources" "$dir/EMPTY.DAT" "$dir/SHORT82.TXT"
    printf 'name=%s\tfs=%s\timage=%s\tbytes_per_sector=%s\tsectors_per_cluster=%s\tdeleted=%s\n' \
        "$name" "$fs" "$name/image.img" "$bps" "$spc" "$name/deleted.txt" >"$dir/manifest.part"
}

build_all() {
    local staging=$1 line
    host_files "$(host_files_dir)" "${HOST_FILES[@]}"
    L=$(host_files_dir) BIN=$(host_files_dir)
    build_each "the scan media" build_volume "$staging" "${SCAN_TABLE[@]}"
    printf '# Normal-scan test media; TAB-separated key=value fields, paths relative to this folder.\n' \
        >"$staging/manifest.txt"
    local -a parts=()
    for line in "${SCAN_TABLE[@]}"; do
        parts+=("$staging/$(volume_name "$line")/manifest.part")
    done
    append_parts "$staging/manifest.txt" "${parts[@]}"
}

require_tools
build_media "$OUT"
