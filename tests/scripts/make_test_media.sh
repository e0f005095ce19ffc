#!/usr/bin/env bash
# Builds the FAT test media into <outdir>: real volumes made by mkfs.fat and
# filled with mtools, with reference output from The Sleuth Kit.
#
#   make_test_media.sh <outdir>
#
# Layout of <outdir>:
#   manifest.txt             one line per image (format below)
#   <set>/<name>/image.img   the volume (a sparse file)
#   <set>/<name>/fsstat.txt  `fsstat` of the volume
#   <set>/<name>/fls.txt     `fls -r -p` of the volume
#   <set>/<name>/files.txt   one line per allocated file or folder (format below)
#   <set>/<name>/istat-<inode>.txt   `istat` of that file or folder
#
# manifest.txt and files.txt: lines of TAB-separated key=value fields; lines
# starting with '#' are comments. Paths are relative to <outdir>. Values
# never contain a TAB; a value may contain spaces.
#   manifest: set name fs (fat16|fat32) image bytes_per_sector
#             sectors_per_cluster mkfs_options fsstat fls files
#   files:    type (r|d) inode path (as fls prints it, with a leading '/')
#             istat, and for regular files size and source (the host file
#             whose bytes were copied); role=fragmented marks the file that
#             was written into a freed hole so that its chain jumps.
#
# Fixed serials, --invariant, SOURCE_DATE_EPOCH and TZ make every build of
# the same inputs byte for byte the same. The run is idempotent: when
# <outdir> holds a complete build made by this very script from the same
# host files and tools, nothing is done. A new build is made in a staging
# folder and moved into place only when complete.
#
# Further sets (deleted files, damaged volumes) are added as build_<set>_set
# functions and listed in build_all.
set -euo pipefail

readonly OUT=${1:?usage: make_test_media.sh <outdir>}
SCRIPT_PATH=$(readlink -f "${BASH_SOURCE[0]}")
readonly SCRIPT_PATH
readonly MEDIA_NAME=make_test_media
# shellcheck source=media_common.sh
source "$(dirname "$SCRIPT_PATH")/media_common.sh"
media_env C
# A build is kept only when every image of its manifest is there.
readonly MEDIA_CHECK_IMAGES=1

# The host files' folders; build_all points them at host_files' folder.
LICENSES=/usr/share/common-licenses
BIN=/usr/bin
# Host files copied onto the volumes: small texts, a mid-size binary, and a
# large binary whose chain spans many clusters on every geometry.
readonly SOURCE_FILES=(
    "$LICENSES/BSD" "$LICENSES/GPL-2" "$LICENSES/GPL-3" "$LICENSES/Apache-2.0"
    "$LICENSES/MPL-2.0" "$LICENSES/LGPL-2.1" "$LICENSES/GFDL-1.3"
    "$BIN/ls" "$BIN/bash"
)
# The host files are copied through host_files (media_common.sh): one that
# its package did not ship is replaced by a text or program sample of the
# same length, and files.txt names what was copied.

require_tools() {
    require_commands "dosfstools mtools sleuthkit python3" mkfs.fat mcopy mmd mdel fsstat fls istat sha256sum flock dd python3
}

# What a build depends on: this script, the host files and the tool versions.
build_key() {
    media_key_lines "${SOURCE_FILES[@]}" | hash_of_lines
}

# ---- Building one volume ---------------------------------------------------

# make_volume <image> <size in KiB> <mkfs.fat options...>: a new sparse volume.
make_volume() {
    local image=$1 size_kb=$2
    shift 2
    rm -f "$image"
    if ! mkfs.fat -C "$@" "$image" "$size_kb" >"$image.mkfs.log" 2>&1; then
        tail -n 3 "$image.mkfs.log" >&2
        rm -f "$image"
        die "mkfs.fat $* ($size_kb KiB) failed"
    fi
    rm -f "$image.mkfs.log"
}

# put <image> <host file> <volume path>: copies a file and records its source.
put() {
    local image=$1 source=$2 dest=$3
    mcopy -i "$image" "$source" "::$dest"
    printf '%s\t%s\n' "$dest" "$source" >>"$image.sources"
}

# The standard contents: files at the root and in nested folders, an empty
# file, a large binary, and GPL-3 written into the hole that deleting GPL-2
# left, so that its chain jumps over BSD.
fill_standard_contents() {
    local image=$1 fs=$2 empty
    put "$image" "$LICENSES/GPL-2" /HOLE.TMP
    put "$image" "$LICENSES/BSD" /BSD
    mdel -i "$image" ::/HOLE.TMP
    if [[ $fs == fat32 ]]; then forget_next_free_hint "$image"; fi
    put "$image" "$LICENSES/GPL-3" /GPL-3
    printf '/GPL-3\tfragmented\n' >>"$image.roles"
    mmd -i "$image" ::/licenses ::/licenses/deep ::/licenses/deep/nested
    put "$image" "$LICENSES/Apache-2.0" /licenses/Apache-2.0
    put "$image" "$LICENSES/MPL-2.0" /licenses/MPL-2.0
    put "$image" "$LICENSES/LGPL-2.1" "/licenses/Lesser General Public License 2.1.txt"
    put "$image" "$LICENSES/GFDL-1.3" /licenses/deep/nested/GFDL-1.3
    put "$image" "$BIN/ls" /ls
    put "$image" "$BIN/bash" /bash
    empty=$(dirname "$image")/EMPTY.TXT
    : >"$empty"
    mcopy -i "$image" "$empty" ::/EMPTY.TXT
    rm -f "$empty"
    printf '%s\t%s\n' /EMPTY.TXT /dev/null >>"$image.sources"
}

# write_references <volume dir> <its path relative to the output folder>:
# fsstat, fls, and istat of every allocated file and folder, listed in
# files.txt with the host file it came from.
write_references() {
    local dir=$1 rel=$2 image=$1/image.img
    fsstat "$image" >"$dir/fsstat.txt"
    fls -r -p "$image" >"$dir/fls.txt"
    local type inode path source role size
    : >"$dir/files.txt"
    # fls lines: "r/r 4:<TAB>path"; deleted entries carry a '*' before the
    # number, the v/v and V/V entries are TSK's virtual files, and the
    # volume label is listed as a file "(Volume Label Entry)".
    while IFS=$'\t' read -r type inode path; do
        [[ $path == *"(Volume Label Entry)" ]] && continue
        type=${type:0:1}
        path=/$path
        istat "$image" "$inode" >"$dir/istat-$inode.txt"
        if [[ $type == d ]]; then
            printf 'type=d\tinode=%s\tistat=%s\tpath=%s\n' "$inode" "$rel/istat-$inode.txt" "$path" >>"$dir/files.txt"
            continue
        fi
        source=$(awk -F '\t' -v p="$path" '$1 == p { print $2 }' "$image.sources")
        [[ -n $source ]] || die "$image: fls lists $path, which this script did not write"
        size=$(stat -L -c %s "$source")
        role=$(awk -F '\t' -v p="$path" '$1 == p { print "\trole=" $2 }' "$image.roles")
        printf 'type=r\tinode=%s\tsize=%s\tsource=%s\tistat=%s%s\tpath=%s\n' \
            "$inode" "$size" "$source" "$rel/istat-$inode.txt" "$role" "$path" >>"$dir/files.txt"
    done < <(sed -n 's/^\([rd]\/[rd]\) \([0-9][0-9]*\):\t/\1\t\2\t/p' "$dir/fls.txt")
    rm -f "$image.sources" "$image.roles"
}

# ---- The geometry set --------------------------------------------------------

# One volume per line: fs, bytes per sector, sectors per cluster, size in KiB,
# further mkfs.fat options. Sizes give every FAT16 volume 4,085 to 65,524
# clusters and every FAT32 volume more than 65,524, close to the lower bound
# for the larger clusters so that the images stay small.
readonly GEOMETRY_TABLE=(
    "fat16 512 1 8192"
    "fat16 512 2 8192 -f 1"
    "fat16 512 4 8800 -r 1024"
    "fat16 512 8 17600 -R 8"
    "fat16 512 16 35200 -a"
    "fat16 512 32 70400 -r 64"
    "fat16 512 64 140800"
    "fat16 1024 2 8800"
    "fat16 2048 1 8800 -f 1"
    "fat16 4096 1 17600"
    "fat16 4096 2 35200 -r 128"
    "fat16 4096 4 70400 -f 1"
    "fat16 4096 8 140800"
    "fat32 512 1 34000"
    "fat32 512 2 68000 -f 1"
    "fat32 512 4 136000 -a"
    "fat32 512 8 272000"
    "fat32 512 16 544000"
    "fat32 512 32 1088000 -f 1"
    "fat32 512 64 2176000"
    "fat32 4096 1 272000 -R 16"
)

# build_geometry_volume <staging> <index> <table line>
build_geometry_volume() {
    local staging=$1 index=$2
    local fs bps spc size_kb extra name rel dir
    read -r fs bps spc size_kb extra <<<"$3"
    name=$fs-b$bps-s$spc
    rel=geometry/$name
    dir=$staging/$rel
    mkdir -p "$dir"
    local -a options=(--invariant -F "${fs#fat}" -S "$bps" -s "$spc" -i "$(printf '4b56%04x' "$index")" -n KESTREL) more=()
    if [[ -n $extra ]]; then
        read -r -a more <<<"$extra"
        options+=("${more[@]}")
    fi
    make_volume "$dir/image.img" "$size_kb" "${options[@]}"
    fill_standard_contents "$dir/image.img" "$fs"
    write_references "$dir" "$rel"
    printf 'set=geometry\tname=%s\tfs=%s\timage=%s\tbytes_per_sector=%s\tsectors_per_cluster=%s\tmkfs_options=%s\tfsstat=%s\tfls=%s\tfiles=%s\n' \
        "$name" "$fs" "$rel/image.img" "$bps" "$spc" "${options[*]} $size_kb" \
        "$rel/fsstat.txt" "$rel/fls.txt" "$rel/files.txt" >"$dir/manifest.part"
}

build_geometry_set() {
    local staging=$1 line fs bps spc
    build_each "the geometry set" build_geometry_volume "$staging" "${GEOMETRY_TABLE[@]}"
    local -a parts=()
    for line in "${GEOMETRY_TABLE[@]}"; do
        read -r fs bps spc _ <<<"$line"
        parts+=("$staging/geometry/$fs-b$bps-s$spc/manifest.part")
    done
    append_parts "$staging/manifest.txt" "${parts[@]}"
}

# ---- Main --------------------------------------------------------------------

build_all() {
    local staging=$1
    host_files "$(host_files_dir)" "${SOURCE_FILES[@]}"
    LICENSES=$(host_files_dir) BIN=$(host_files_dir)
    printf '# Kestrelvault test media. Fields: TAB-separated key=value; paths relative to this folder.\n' >"$staging/manifest.txt"
    build_geometry_set "$staging"
}

require_tools
build_media "$OUT"
