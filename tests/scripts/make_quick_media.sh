#!/usr/bin/env bash
# Builds the media of the quick-scan tests into <outdir>: FAT16 and FAT32
# volumes made by mkfs.fat and filled by mmd and mcopy with real files, then
# damaged as a lost-directory search meets them:
#
#   reformat  nested folders of real files (long names in ASCII, Cyrillic and
#             CJK, 8.3 names, a fragmented file, a deleted file, a folder whose
#             table fills several clusters), then formatted again by mkfs.fat
#             with the very same options: that rewrites the boot sector, the
#             FATs and the root directory only, so every other folder's table
#             survives with nothing left that links to it.
#   lostdir   /A, /A/B and /LOSTDIR (with files and a subfolder INNER), whose
#             32-byte entry in the root directory is then overwritten with
#             zeros by dd: the table and the chains of LOSTDIR and of
#             everything in it are left orphaned (fsck.fat -n -f reports them
#             as unused clusters to reclaim). The entry is the last one of the
#             root, so the root's end mark moves in front of it and no other
#             entry is lost.
#   extra     one folder /MANY whose table spreads over three clusters: 20
#             files with a long name of one long-name entry each ("." and ".."
#             and 7 files fill the first cluster, so every later cluster starts
#             with a long-name entry), and last an 8.3-only file PLAIN.TXT;
#             then /SHORT, 31 files with 8.3 names only: the second cluster of
#             its table starts with F15.TXT, made read-only by mattrib, the
#             third with F31.TXT, an ordinary (archived) file.
#   empty     a freshly made FAT32 volume of 512-byte clusters, which the
#             tests turn into a hostile one (every cluster a directory table,
#             the FAT one loop through all of them).
#
#   make_quick_media.sh <outdir>
#
# Layout of <outdir>:
#   manifest.txt              one line per volume: TAB-separated key=value
#                             fields name fs case image bytes_per_sector
#                             sectors_per_cluster entries
#   <name>/image.img          the volume (a sparse file), after the damage
#   <name>/entries.txt        every file and folder as The Sleuth Kit listed it
#                             before the damage: type (r or d), inode (its
#                             directory entry's number), deleted (0 or 1),
#                             source (the host file whose bytes it holds, "-"
#                             for none), istat (its istat from before), path
#   <name>/istat-<inode>.txt  that istat
#
# The run is idempotent: a complete build made by this very script with the
# same tools is kept.
set -euo pipefail

readonly OUT=${1:?usage: make_quick_media.sh <outdir>}
SCRIPT_PATH=$(readlink -f "${BASH_SOURCE[0]}")
readonly SCRIPT_PATH

# The host files' folders; build_all points them at the folder of
# host_files (media_common.sh), where one that its package did not ship is
# replaced by a text or program sample of the same length.
L=/usr/share/common-licenses
BIN=/usr/bin
readonly LICENSES=("$L/BSD" "$L/GPL-1" "$L/GPL-2" "$L/GPL-3" "$L/Apache-2.0" "$L/Artistic" "$L/MPL-2.0"
    "$L/LGPL-2.1" "$L/LGPL-3" "$L/CC0-1.0" "$L/GFDL-1.3")
readonly HOST_FILES=("${LICENSES[@]}" "$BIN/ls" "$BIN/bash")

# One volume per line: name, fs, bytes per sector, sectors per cluster,
# size in KiB, case.
readonly QUICK_TABLE=(
    "fat16-reformat fat16 512 4 32768 reformat"
    "fat32-reformat fat32 512 8 272000 reformat"
    "fat16-lostdir fat16 2048 2 32768 lostdir"
    "fat32-lostdir fat32 4096 1 272000 lostdir"
    "fat16-extra fat16 512 1 16384 extra"
    "fat32-empty fat32 512 1 34000 empty"
)

readonly MEDIA_NAME=make_quick_media
# shellcheck source=media_common.sh
source "$(dirname "$SCRIPT_PATH")/media_common.sh"
# Files copied without -m get the fixed build time; mtools reads the
# non-ASCII names as UTF-8.
media_env C.UTF-8

require_tools() {
    require_commands "dosfstools mtools sleuthkit python3" mkfs.fat fsck.fat mcopy mmd mdel mattrib fls istat sha256sum flock od dd python3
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

fill_reformat() {
    local image=$1 fs=$2 i
    add "$image" "$L/Apache-2.0" /README.TXT -m
    add "$image" "$L/Artistic" /notes.txt -m
    mmd -i "$image" ::/DOCS ::/DOCS/deep ::/DOCS/deep/nested "::/Фото 2024" "::/Project Files" \
        "::/Project Files/src" "::/Project Files/src/lib" ::/BIG ::/MANY
    add "$image" "$L/LGPL-3" /DOCS/KEPT.TXT -m
    add "$image" "$L/GPL-2" "/DOCS/Lesser General Public License.txt" -m
    add "$image" "$L/GPL-1" "/DOCS/old draft.txt"
    add "$image" "$BIN/ls" /DOCS/deep/ls -m
    # A hole that FRAG.TXT fills before it jumps over KEEP.TXT: a file in two
    # pieces (mtools gives it the freed entry of HOLE.TMP too).
    add "$image" "$L/GPL-2" /DOCS/deep/HOLE.TMP
    add "$image" "$L/BSD" /DOCS/deep/KEEP.TXT -m
    mdel -i "$image" ::/DOCS/deep/HOLE.TMP
    if [[ $fs == fat32 ]]; then forget_next_free_hint "$image"; fi
    add "$image" "$L/GPL-3" /DOCS/deep/FRAG.TXT
    add "$image" "$L/Apache-2.0" /DOCS/deep/nested/APACHE.TXT -m
    add "$image" "$L/Artistic" /DOCS/deep/nested/artistic.txt -m
    add "$image" "$L/MPL-2.0" "/DOCS/deep/nested/说明文件.txt"
    add "$image" "$L/GPL-3" "/Фото 2024/IMG_0001.JPG" -m
    add "$image" "$L/BSD" "/Фото 2024/Яблоко и Юла.txt" -m
    add "$image" "$L/MPL-2.0" "/Project Files/Budget 2023.txt" -m
    add "$image" "$L/CC0-1.0" "/Project Files/src/main.c"
    add "$image" "$L/GFDL-1.3" "/Project Files/src/lib/GFDL notes.txt" -m
    add "$image" "$BIN/bash" /BIG/bash -m
    for i in $(seq -w 1 70); do
        add "$image" "$L/${LICENSES[$((10#$i % ${#LICENSES[@]}))]##*/}" "/MANY/item $i.txt"
    done
    # Deleted last: its entry and its bytes stay on the volume.
    mdel -i "$image" "::/DOCS/old draft.txt"
}

fill_lostdir() {
    local image=$1
    mmd -i "$image" ::/A ::/A/B ::/LOSTDIR ::/LOSTDIR/INNER
    add "$image" "$L/GPL-2" /A/B/gpl2.txt -m
    add "$image" "$L/BSD" /LOSTDIR/BSD.TXT -m
    add "$image" "$L/Apache-2.0" "/LOSTDIR/Lost notes.txt" -m
    add "$image" "$L/GPL-3" /LOSTDIR/INNER/GPL3.TXT -m
}

fill_extra() {
    local image=$1 i
    mmd -i "$image" ::/MANY
    for i in $(seq -w 1 20); do
        add "$image" "$L/${LICENSES[$((10#$i % ${#LICENSES[@]}))]##*/}" "/MANY/entry $i.txt" -m
    done
    add "$image" "$L/CC0-1.0" /MANY/PLAIN.TXT -m
    mmd -i "$image" ::/SHORT
    for i in $(seq -w 1 31); do
        add "$image" "$L/${LICENSES[$((10#$i % ${#LICENSES[@]}))]##*/}" "/SHORT/F$i.TXT" -m
    done
    mattrib -i "$image" +r ::/SHORT/F15.TXT
}

fill_empty() { :; }

# Lists every file and folder (deleted ones too) with its istat.
record_entries() {
    local image=$1 dir=$2 type inode deleted path source
    : >"$dir/entries.txt"
    while IFS=$'\t' read -r type inode deleted path; do
        [[ $path == *"(Volume Label Entry)"* ]] && continue
        path=/$path
        source=$(awk -F '\t' -v p="$path" '$1 == p { s = $2 } END { print s }' "$image.sources")
        [[ -z $source ]] && source=-
        istat "$image" "$inode" >"$dir/istat-$inode.txt"
        printf 'type=%s\tinode=%s\tdeleted=%s\tsource=%s\tistat=%s\tpath=%s\n' "$type" "$inode" "$deleted" \
            "$source" "$(basename "$dir")/istat-$inode.txt" "$path" >>"$dir/entries.txt"
    done < <(fls -r -p "$image" | awk -F '\t' '
        { n = split($1, head, " "); deleted = head[2] == "*"; inode = head[n]; sub(":", "", inode)
          type = substr(head[1], 1, 1)
          if (type == "r" || type == "d") print type "\t" inode "\t" deleted "\t" $2 }')
}

# Zeros the 32-byte root-directory entry of /LOSTDIR. The Sleuth Kit numbers
# the entries from 3 on, from the first sector after the FATs (the FAT16 root
# region, the FAT32 root cluster): entry n lies at byte
# (reserved + FATs x FAT size) x bytes per sector + (n - 3) x 32.
orphan_lostdir() {
    local image=$1 bps reserved fats fatsize inode
    bps=$(od -A n -t u2 -j 11 -N 2 "$image" | tr -d ' ')
    reserved=$(od -A n -t u2 -j 14 -N 2 "$image" | tr -d ' ')
    fats=$(od -A n -t u1 -j 16 -N 1 "$image" | tr -d ' ')
    fatsize=$(od -A n -t u2 -j 22 -N 2 "$image" | tr -d ' ')
    ((fatsize != 0)) || fatsize=$(od -A n -t u4 -j 36 -N 4 "$image" | tr -d ' ')
    inode=$(awk -F '\t' '$NF == "path=/LOSTDIR" { sub("inode=", "", $2); print $2 }' "$(dirname "$image")/entries.txt")
    [[ -n $inode ]] || die "no /LOSTDIR in $image"
    dd if=/dev/zero of="$image" bs=1 seek=$(((reserved + fats * fatsize) * bps + (inode - 3) * 32)) count=32 \
        conv=notrunc status=none
}

build_volume() {
    local staging=$1 index=$2 name fs bps spc size_kb case dir image
    read -r name fs bps spc size_kb case <<<"$3"
    dir=$staging/$name
    image=$dir/image.img
    mkdir -p "$dir"
    # --invariant: the label entry gets a fixed time, not the clock's.
    local -a options=(--invariant -F "${fs#fat}" -S "$bps" -s "$spc" -i "$(printf '4b5651%02x' "$index")" -n QUICKTEST)
    mkfs.fat -C "${options[@]}" "$image" "$size_kb" >/dev/null 2>&1 || die "mkfs.fat for $name failed"
    : >"$image.sources"
    "fill_$case" "$image" "$fs"
    record_entries "$image" "$dir"
    case $case in
        reformat) mkfs.fat "${options[@]}" "$image" >/dev/null 2>&1 || die "reformatting $name failed" ;;
        lostdir) orphan_lostdir "$image" ;;
    esac
    rm -f "$image.sources"
    printf 'name=%s\tfs=%s\tcase=%s\timage=%s\tbytes_per_sector=%s\tsectors_per_cluster=%s\tentries=%s\n' \
        "$name" "$fs" "$case" "$name/image.img" "$bps" "$spc" "$name/entries.txt" >"$dir/manifest.part"
}

build_all() {
    local staging=$1 index=0 line pid failed=0 name
    local -a pids=()
    host_files "$(host_files_dir)" "${HOST_FILES[@]}"
    L=$(host_files_dir) BIN=$(host_files_dir)
    for line in "${QUICK_TABLE[@]}"; do
        index=$((index + 1))
        build_volume "$staging" "$index" "$line" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
    ((failed == 0)) || die "building the quick-scan media failed"
    printf '# Quick-scan test media; TAB-separated key=value fields, paths relative to this folder.\n' \
        >"$staging/manifest.txt"
    for line in "${QUICK_TABLE[@]}"; do
        read -r name _ <<<"$line"
        cat "$staging/$name/manifest.part" >>"$staging/manifest.txt"
        rm -f "$staging/$name/manifest.part"
    done
    chmod 0444 "$staging"/*/image.img
}

require_tools
build_media "$OUT"
