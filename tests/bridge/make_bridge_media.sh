#!/usr/bin/env bash
# Builds the media of the bridge tests into <outdir>: FAT16, FAT32 and FAT12
# volumes made by mkfs.fat and filled with mtools from real host files, some
# of them then deleted; and a partitioned drive image holding a FAT16 volume.
#
#   make_bridge_media.sh <outdir>
#
# Layout of <outdir>:
#   <name>.img         a volume (fat16, fat32, fat12, fat16x) or the drive (drive)
#   <name>.files       one line per file written: TAB-separated fields
#                      path (as written), source (host file), deleted (0|1),
#                      first (first sector of the file's data on the image,
#                      from The Sleuth Kit's istat; on the drive counted
#                      from the start of the drive)
#   drive.offset       first sector of the drive's partition
set -euo pipefail

OUT=$(realpath -m "${1:?usage: make_bridge_media.sh <outdir>}")
readonly OUT
SCRIPT_PATH=$(readlink -f "${BASH_SOURCE[0]}")
readonly SCRIPT_PATH
readonly MEDIA_NAME=make_bridge_media
# shellcheck source=../scripts/media_common.sh
source "$(dirname "$SCRIPT_PATH")/../scripts/media_common.sh"
media_env C

require_commands "dosfstools mtools sleuthkit fdisk gzip python3" mkfs.fat mcopy mmd mdel istat fls sfdisk gzip dd python3

# The texts and the program, through the folder of host_files (a sample of
# the same length in place of one that its package did not ship).
L=/usr/share/common-licenses
host_files "$(host_files_dir)" "$L/BSD" "$L/GPL-3" "$L/Apache-2.0" "$L/MPL-2.0" "$L/LGPL-2.1" "$L/GFDL-1.3" /usr/bin/ls
readonly L=$(host_files_dir)

work=$(mktemp -d "$OUT.staging.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Files with a signature that the sector scan knows: a gzip stream of a
# host text, and a PNG image and a PDF document written by
# make_format_sample.py (not whichever ones this machine happens to hold).
gzip -9 -n -c "$L/GPL-3" >"$work/GPL-3.gz"
png=$work/image.png
pdf=$work/manual.pdf
python3 "$(dirname "$MEDIA_COMMON")/make_format_sample.py" png-2 "$png"
python3 "$(dirname "$MEDIA_COMMON")/make_format_sample.py" pdf-large "$pdf"

# list_files <image> <list> <offset> <path|source|deleted>...: one line per
# file of <list> (see above), with the first data sector from istat.
list_files() {
    local image=$1 list=$2 offset=$3
    shift 3
    : >"$list"
    local item path source deleted inode first
    for item in "$@"; do
        IFS='|' read -r path source deleted <<<"$item"
        inode=$(fls -r -p "$image" | awk -F '\t' -v p="${path#/}" '$2 == p { sub(/.* /, "", $1); sub(/:$/, "", $1); print $1 }')
        [[ -n $inode ]] || die "$image: fls does not list $path"
        first=$(istat "$image" "$inode" | awk '/^Sectors:/ && !done { getline; print $1; done = 1 }')
        [[ -n $first ]] || die "$image: istat gives no sector of $path"
        printf '%s\t%s\t%s\t%s\n' "$path" "$source" "$deleted" "$((first + offset))" >>"$list"
    done
}

# fill <image> <list> [offset]: writes the standard contents, deletes some,
# and lists every file with its first data sector.
fill() {
    local image=$1 list=$2 offset=${3:-0}
    local -a files=(
        "/BSD|$L/BSD|1"
        "/GPL-3|$L/GPL-3|0"
        "/Apache License.txt|$L/Apache-2.0|1"
        "/GPL-3.gz|$work/GPL-3.gz|1"
        "/docs/MPL-2.0|$L/MPL-2.0|1"
        "/docs/LGPL-2.1|$L/LGPL-2.1|0"
        "/docs/deep/GFDL-1.3|$L/GFDL-1.3|1"
        "/ls|$L/ls|1"
    )
    files+=("/image.png|$png|1" "/manual.pdf|$pdf|1")
    mmd -i "$image" ::/docs ::/docs/deep
    local item path source deleted
    for item in "${files[@]}"; do
        IFS='|' read -r path source deleted <<<"$item"
        mcopy -i "$image" "$source" "::$path"
    done
    list_files "$image" "$list" "$offset" "${files[@]}"
    for item in "${files[@]}"; do
        IFS='|' read -r path source deleted <<<"$item"
        if [[ $deleted == 1 ]]; then mdel -i "$image" "::$path"; fi
    done
}

mkfs.fat -C -F 16 -s 2 -i 4b560101 -n KVBRIDGE16 "$work/fat16.img" 16384 >/dev/null
fill "$work/fat16.img" "$work/fat16.files"
mkfs.fat -C -F 32 -s 1 -i 4b560102 -n KVBRIDGE32 "$work/fat32.img" 40000 >/dev/null
fill "$work/fat32.img" "$work/fat32.files"
# FAT16 with 512-byte clusters, a folder whose table fills two clusters:
# ".", ".." and seven files of one long-name slot each fill the first, so the
# second begins with the eighth file's long-name slot and the quick scan finds
# it as an "Extra/Folder" folder of its own.
mkfs.fat -C -F 16 -s 1 -i 4b560105 -n KVBRIDGE16X "$work/fat16x.img" 16384 >/dev/null
mmd -i "$work/fat16x.img" ::/many
extra_files=()
for n in 01 02 03 04 05 06 07 08 09 10; do
    mcopy -i "$work/fat16x.img" "$L/BSD" "::/many/File $n.txt"
    extra_files+=("/many/File $n.txt|$L/BSD|0")
done
list_files "$work/fat16x.img" "$work/fat16x.files" 0 "${extra_files[@]}"
mkfs.fat -C -F 12 -i 4b560103 -n KVBRIDGE12 "$work/fat12.img" 2048 >/dev/null
mcopy -i "$work/fat12.img" "$L/BSD" ::/BSD
printf '/BSD\t%s\t0\t0\n' "$L/BSD" >"$work/fat12.files"

# The drive: an MBR with one FAT16 partition from sector 2048.
readonly PART_START=2048
mkfs.fat -C -F 16 -s 2 -i 4b560104 -n KVDRIVE "$work/part.img" 16384 >/dev/null
fill "$work/part.img" "$work/drive.files" "$PART_START"
truncate -s $(((PART_START + 16384 * 2 + 2048) * 512)) "$work/drive.img"
printf 'label: dos\nstart=%d, size=%d, type=e\n' "$PART_START" $((16384 * 2)) | sfdisk -q "$work/drive.img"
dd if="$work/part.img" of="$work/drive.img" bs=512 seek="$PART_START" conv=notrunc,sparse status=none
rm -f "$work/part.img"
printf '%d\n' "$PART_START" >"$work/drive.offset"
# The gzip stream, the PNG and the PDF stay beside the images, where the
# lists will name them.
sed -i "s|$work/|$OUT/|" "$work"/*.files

rm -rf "$OUT"
mv "$work" "$OUT"
trap - EXIT
log "built $OUT"
