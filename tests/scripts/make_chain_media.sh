#!/usr/bin/env bash
# Builds the media of the cluster-chain and undelete tests into <outdir>:
# FAT16 and FAT32 volumes made by mkfs.fat and filled by mtools, with
# reference output of The Sleuth Kit.
#
#   make_chain_media.sh <outdir>
#
# Each volume holds nested folders with 8.3 names only (DCIM/100PHOTO) and
# with long names, a folder whose table spans several clusters that are not
# contiguous (BIG), a file without extension, an empty file, a long name that
# a deleted copy of itself precedes in the folder, and deleted files (long
# and 8.3 names, a deleted folder, a file whose clusters another file took
# over). Further volumes: a FAT16 volume whose fixed root directory is full
# (no entry ends it) and whose first data cluster holds bytes that look like
# directory entries, and copies of the two main volumes whose FAT makes the
# chain of BIG loop back to its first cluster (patched with dd).
#
# Layout of <outdir>:
#   manifest.txt              one line per volume, TAB-separated key=value:
#                             name fs image fsstat files
#   <name>/image.img          the volume
#   <name>/fsstat.txt         fsstat of the volume
#   <name>/files.txt          one line per entry that fls -r -p lists: type
#                             (r|d), inode, deleted (0|1), istat, path (as fls
#                             prints it, with a leading '/')
#   <name>/istat-<inode>.txt  istat of that entry
#
# The run is idempotent: a complete build made by this very script with the
# same tools and host files is kept.
set -euo pipefail

readonly OUT=${1:?usage: make_chain_media.sh <outdir>}
SCRIPT_PATH=$(readlink -f "${BASH_SOURCE[0]}")
readonly SCRIPT_PATH

# The host files' folders; build_all points them at the folder of
# host_files (media_common.sh), where one that its package did not ship is
# replaced by a text or program sample of the same length.
LICENSES=/usr/share/common-licenses
BIN=/usr/bin
readonly HOST_FILES=("$LICENSES/BSD" "$LICENSES/GPL-2" "$LICENSES/GPL-3" "$LICENSES/Apache-2.0"
    "$LICENSES/MPL-2.0" "$LICENSES/LGPL-2.1" "$BIN/ls" "$BIN/bash")

readonly MEDIA_NAME=make_chain_media
# shellcheck source=media_common.sh
source "$(dirname "$SCRIPT_PATH")/media_common.sh"
media_env C

require_tools() {
    require_commands "dosfstools mtools sleuthkit python3" mkfs.fat mcopy mmd mdel mdeltree fsstat fls istat dd python3 sha256sum flock
}

build_key() {
    media_key_lines "${HOST_FILES[@]}" | hash_of_lines
}

# stamp <file>: a file made here gets the build's fixed time, as mcopy copies
# a file's time onto the volume.
stamp() { touch -d "@$SOURCE_DATE_EPOCH" "$1"; }

# entry_offset <image> <inode>: byte offset of the directory entry that The
# Sleuth Kit numbers <inode>: entry (inode - 3) of the data area, which
# begins with the fixed root directory on FAT16 and with cluster 2 on FAT32.
entry_offset() {
    local image=$1 inode=$2 start bps
    bps=$(od -A n -t u2 -j 11 -N 2 "$image" | tr -d ' ')
    start=$(fsstat "$image" | sed -n 's/^\* Data Area: \([0-9]*\) - .*/\1/p')
    echo $((start * bps + (inode - 3) * 32))
}

# inode_of <image> <path as fls prints it> [deleted]: the entry's inode.
inode_of() {
    local image=$1 path=$2 mark=${3:-}
    fls -r -p "$image" | awk -F '\t' -v p="$path" -v d="$mark" '
        { n = $1; sub(/^[^ ]+ /, "", n); del = (n ~ /^\*/); sub(/^\* */, "", n); sub(/:$/, "", n) }
        !found && $2 == p && ((d == "deleted") == del) { print n; found = 1 }'
}

# The folder BIG: 80 entries, written one file at a time, so that its table
# grows over clusters that lie between the files' own clusters.
fill_big_folder() {
    local image=$1 i
    mmd -i "$image" ::/BIG
    for i in $(seq -w 0 79); do
        printf 'file %s of the folder BIG\n' "$i" >"$image.tmp"
        stamp "$image.tmp"
        mcopy -i "$image" "$image.tmp" "::/BIG/F$i.TXT"
    done
    rm -f "$image.tmp"
    mcopy -i "$image" "$LICENSES/MPL-2.0" "::/BIG/Last Of The Folder.txt"
}

# A deleted copy of "Shadow Report.txt" in front of the live one, in the
# folder SHADOW (whose table nothing else writes): the 8.3 and long-name
# entries of the live file are copied over the deleted entries of a
# placeholder of the same length that lay before it, and marked deleted.
make_shadow() {
    local image=$1 live dead from to
    mmd -i "$image" ::/SHADOW
    mcopy -i "$image" "$LICENSES/BSD" "::/SHADOW/Placeholder Name.txt"
    mcopy -i "$image" "$LICENSES/GPL-2" "::/SHADOW/Shadow Report.txt"
    mdel -i "$image" "::/SHADOW/Placeholder Name.txt"
    live=$(inode_of "$image" "SHADOW/Shadow Report.txt")
    dead=$(inode_of "$image" "SHADOW/Placeholder Name.txt" deleted)
    [[ -n $live && -n $dead ]] || die "$image: shadow entries not found"
    from=$(( $(entry_offset "$image" "$live") - 64 ))
    to=$(( $(entry_offset "$image" "$dead") - 64 ))
    dd if="$image" of="$image" bs=1 skip="$from" seek="$to" count=96 conv=notrunc status=none
    for at in 0 32 64; do
        printf '\xe5' | dd of="$image" bs=1 seek=$((to + at)) conv=notrunc status=none
    done
}

fill_volume() {
    local image=$1 fs=$2
    mmd -i "$image" ::/DCIM ::/DCIM/100PHOTO
    mcopy -i "$image" "$LICENSES/BSD" ::/DCIM/100PHOTO/IMG_0001.JPG
    mcopy -i "$image" "$LICENSES/GPL-2" ::/DCIM/100PHOTO/IMG_0002.JPG
    mmd -i "$image" "::/Holiday Photos" "::/Holiday Photos/Summer 2023"
    mcopy -i "$image" "$LICENSES/Apache-2.0" "::/Holiday Photos/Summer 2023/Beach Day.txt"
    mcopy -i "$image" "$BIN/ls" ::/README
    : >"$image.empty"
    stamp "$image.empty"
    mcopy -i "$image" "$image.empty" ::/EMPTY.TXT
    rm -f "$image.empty"
    fill_big_folder "$image"
    make_shadow "$image"
    # A file whose clusters another file takes over once it is deleted; its
    # entry stays in the folder KEEP, which nothing writes afterwards.
    mmd -i "$image" ::/KEEP
    mcopy -i "$image" "$LICENSES/GPL-3" ::/KEEP/VICTIM.TXT
    mdel -i "$image" ::/KEEP/VICTIM.TXT
    if [[ $fs == fat32 ]]; then forget_next_free_hint "$image"; fi
    mcopy -i "$image" "$BIN/bash" ::/REUSER.BIN
    # Deleted last, so that nothing is written over them.
    mcopy -i "$image" "$LICENSES/LGPL-2.1" "::/Deleted Report.txt"
    mcopy -i "$image" "$LICENSES/GPL-3" ::/DELETED.TXT
    mmd -i "$image" ::/OLDDIR
    mcopy -i "$image" "$LICENSES/BSD" ::/OLDDIR/INNER.TXT
    mdel -i "$image" "::/Deleted Report.txt" ::/DELETED.TXT
    mdeltree -i "$image" ::/OLDDIR
}

# A full fixed root directory (64 entries, no label, no end entry) whose
# first file, in cluster 2 right behind the root region, holds entries
# named GHOST.TXT and GHOST2.TXT.
fill_full_root() {
    local image=$1 i
    python3 - "$image.ghost" <<'EOF'
import struct, sys
entry = lambda name: name + bytes([0x20]) + bytes(14) + struct.pack("<HI", 2, 32)
data = entry(b"GHOST   TXT") + entry(b"GHOST2  TXT")
open(sys.argv[1], "wb").write(data + bytes(2048 - len(data)))
EOF
    stamp "$image.ghost"
    mcopy -i "$image" "$image.ghost" ::/GHOSTS.BIN
    rm -f "$image.ghost"
    for i in $(seq -w 1 63); do
        printf 'root file %s\n' "$i" >"$image.tmp"
        stamp "$image.tmp"
        mcopy -i "$image" "$image.tmp" "::/ROOT$i.TXT"
    done
    rm -f "$image.tmp"
}

# make_loop <image> <folder inode>: the FAT entry of the folder's last
# cluster (in both FATs) is made to point back to its first cluster.
make_loop() {
    local image=$1 inode=$2 bps spc cluster_start first last fat_start fat_sectors fat_count width value n
    bps=$(od -A n -t u2 -j 11 -N 2 "$image" | tr -d ' ')
    spc=$(od -A n -t u1 -j 13 -N 1 "$image" | tr -d ' ')
    fat_count=$(od -A n -t u1 -j 16 -N 1 "$image" | tr -d ' ')
    cluster_start=$(fsstat "$image" | sed -n 's/^\*\* Cluster Area: \([0-9]*\) - .*/\1/p')
    fat_start=$(fsstat "$image" | sed -n 's/^\* FAT 0: \([0-9]*\) - .*/\1/p')
    fat_sectors=$(fsstat "$image" | sed -n 's/^\* FAT 0: \([0-9]*\) - \([0-9]*\).*/\2 - \1 + 1/p')
    fat_sectors=$((fat_sectors))
    read -r first last < <(istat "$image" "$inode" | sed -n '/^Sectors:/,$p' | tr -s ' \n' '\n' |
        grep -E '^[0-9]+$' | grep -v '^0$' | awk -v s="$cluster_start" -v c="$spc" '
            { k = int(($1 - s) / c) + 2; if (!n++) f = k; l = k } END { print f, l }')
    if fsstat "$image" | grep '^File System Type: FAT32' >/dev/null; then width=4; else width=2; fi
    for ((n = 0; n < fat_count; n++)); do
        value=$(python3 -c "import struct,sys; sys.stdout.buffer.write(struct.pack('<I' if $width == 4 else '<H', $first))" | od -A n -t x1 | tr -d ' \n')
        printf "$(sed 's/../\\x&/g' <<<"$value")" |
            dd of="$image" bs=1 seek=$(( (fat_start + n * fat_sectors) * bps + last * width )) conv=notrunc status=none
    done
}

# write_references <dir>: fsstat, and istat of every entry fls lists.
write_references() {
    local dir=$1 rel=$2 image=$1/image.img type inode path deleted
    fsstat "$image" >"$dir/fsstat.txt"
    : >"$dir/files.txt"
    while IFS=$'\t' read -r type inode path; do
        [[ $path == *"(Volume Label Entry)" || $path == '$'* || $path == *'$OrphanFiles'* ]] && continue
        deleted=0
        if [[ $inode == \** ]]; then deleted=1; inode=${inode#\*}; fi
        istat "$image" "$inode" >"$dir/istat-$inode.txt"
        printf 'type=%s\tinode=%s\tdeleted=%s\tistat=%s\tpath=/%s\n' "${type:0:1}" "$inode" "$deleted" \
            "$rel/istat-$inode.txt" "$path" >>"$dir/files.txt"
    done < <(fls -r -p "$image" | sed -n 's/^\([rd]\/[rd]\) \(\*\{0,1\} *[0-9][0-9]*\)\(([^)]*)\)\{0,1\}:\t/\1\t\2\t/p' |
        sed 's/\t\* */\t*/')
}

# build_volume <staging> <name> <fs> <size KiB> <mkfs.fat options...>
build_volume() {
    local staging=$1 name=$2 fs=$3 size_kb=$4
    shift 4
    local dir=$staging/$name
    mkdir -p "$dir"
    mkfs.fat -C "$@" "$dir/image.img" "$size_kb" >/dev/null || die "mkfs.fat for $name failed"
    case $name in
        fat16-fullroot) fill_full_root "$dir/image.img" ;;
        *) fill_volume "$dir/image.img" "$fs" ;;
    esac
    write_references "$dir" "$name"
    printf 'name=%s\tfs=%s\timage=%s/image.img\tfsstat=%s/fsstat.txt\tfiles=%s/files.txt\n' \
        "$name" "$fs" "$name" "$name" "$name" >>"$staging/manifest.txt"
}

# build_loop <staging> <name> <from>: a copy of <from> whose BIG loops.
build_loop() {
    local staging=$1 name=$2 from=$3 fs=$4 inode
    mkdir -p "$staging/$name"
    cp --sparse=always "$staging/$from/image.img" "$staging/$name/image.img"
    inode=$(awk -F '\t' '$5 == "path=/BIG" { sub("inode=", "", $2); print $2 }' "$staging/$from/files.txt")
    [[ -n $inode ]] || die "$from: no folder BIG"
    make_loop "$staging/$name/image.img" "$inode"
    fsstat "$staging/$name/image.img" >"$staging/$name/fsstat.txt"
    cp "$staging/$from/files.txt" "$staging/$name/files.txt"
    printf 'name=%s\tfs=%s\timage=%s/image.img\tfsstat=%s/fsstat.txt\tfiles=%s/files.txt\n' \
        "$name" "$fs" "$name" "$name" "$name" >>"$staging/manifest.txt"
}

build_all() {
    local staging=$1
    host_files "$(host_files_dir)" "${HOST_FILES[@]}"
    LICENSES=$(host_files_dir) BIN=$(host_files_dir)
    printf '# Kestrelvault cluster-chain media. Fields: TAB-separated key=value; paths relative to this folder.\n' \
        >"$staging/manifest.txt"
    build_volume "$staging" fat16 fat16 16384 -F 16 -S 512 -s 4 -i 4b430001 -n CHAINS
    build_volume "$staging" fat32 fat32 34000 -F 32 -S 512 -s 1 -i 4b430002 -n CHAINS
    build_volume "$staging" fat16-fullroot fat16 16384 -F 16 -S 512 -s 4 -r 16 -i 4b430003
    build_loop "$staging" fat16-loop fat16 fat16
    build_loop "$staging" fat32-loop fat32 fat32
}

require_tools
build_media "$OUT"
