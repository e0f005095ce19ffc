#!/usr/bin/env bash
# Builds the media of the results page's end-to-end run into <outdir>: a
# FAT16 and a FAT32 volume made by mkfs.fat and filled with mtools from
# Debian files (a JPEG, a PNG, texts, a program), some deleted with mdel and
# a folder with mdeltree; and a drive image with an MBR holding a FAT32
# partition of the same files; and the card of the save tests (save.img,
# tests/scripts/make_save_card.sh).
#
#   make_results_media.sh <outdir>
#
# Layout of <outdir>: fat16.img, fat32.img, drive.img, save.img, and <name>.files with
# one line per file written: TAB-separated path (as written), source (host
# file with the same bytes), deleted (0|1). The picture that is missing or
# that this machine has changed (not its package's, see packaged_file) is
# replaced by one written by make_format_sample.py, kept in <outdir>/host,
# which the lists then name: the sector scans must size each picture as a
# whole file.
set -euo pipefail

OUT=$(realpath -m "${1:?usage: make_results_media.sh <outdir>}")
readonly OUT
SCRIPT_PATH=$(readlink -f "${BASH_SOURCE[0]}")
readonly MEDIA_NAME=make_results_media
# shellcheck source=../../../scripts/media_common.sh
source "$(dirname "$SCRIPT_PATH")/../../../scripts/media_common.sh"
media_env C

readonly PY=/usr/lib/python3.11/test/imghdrdata
require_commands "dosfstools mtools fdisk python3 libjpeg-turbo-progs" mkfs.fat mcopy mmd mdel mdeltree sfdisk dd python3 cjpeg

work=$(mktemp -d "$OUT.staging.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The texts and the program, through the folder of host_files (a sample of
# the same length in place of one that its package did not ship).
L=/usr/share/common-licenses
host_files "$(host_files_dir)" "$L/BSD" "$L/Artistic" "$L/GPL-3" "$L/LGPL-2.1" "$L/Apache-2.0" "$L/MPL-2.0" /usr/bin/ls
readonly L=$(host_files_dir)
# The pictures (package libpython3.11-testsuite), or samples in their place.
mkdir "$work/host"
jpeg=$(host_sample jpeg "$PY/python.jpg" "$work/host")
png=$(host_sample png "$PY/python.png" "$work/host")

# path|source|deleted (2: removed with its folder by mdeltree)
readonly FILES=(
    "/PHOTO.JPG|$jpeg|1"
    "/image.png|$png|1"
    "/notes.txt|$L/BSD|1"
    "/kept.txt|$L/Artistic|0"
    "/docs/GPL-3|$L/GPL-3|1"
    "/docs/LGPL-2.1|$L/LGPL-2.1|0"
    "/gone/Apache-2.0|$L/Apache-2.0|2"
    "/gone/deep/MPL-2.0|$L/MPL-2.0|2"
    "/ls|$L/ls|1"
)

fill() {
    local image=$1 list=$2 item path source deleted
    mmd -i "$image" ::/docs ::/gone ::/gone/deep
    : >"$list"
    for item in "${FILES[@]}"; do
        IFS='|' read -r path source deleted <<<"$item"
        mcopy -i "$image" "$source" "::$path"
        printf '%s\t%s\t%s\n' "$path" "$source" "$deleted" >>"$list"
    done
    for item in "${FILES[@]}"; do
        IFS='|' read -r path source deleted <<<"$item"
        if [[ $deleted == 1 ]]; then mdel -i "$image" "::$path"; fi
    done
    mdeltree -i "$image" ::/gone
}

mkfs.fat -C -F 16 -s 2 -i 4b565201 -n KVRES16 "$work/fat16.img" 16384 >/dev/null
fill "$work/fat16.img" "$work/fat16.files"
mkfs.fat -C -F 32 -s 1 -i 4b565202 -n KVRES32 "$work/fat32.img" 40000 >/dev/null
fill "$work/fat32.img" "$work/fat32.files"

readonly PART_START=2048
mkfs.fat -C -F 32 -s 1 -i 4b565203 -n KVRESDRV "$work/part.img" 40000 >/dev/null
fill "$work/part.img" "$work/drive.files"
truncate -s $(((PART_START + 80000 + 2048) * 512)) "$work/drive.img"
printf 'label: dos\nstart=%d, size=%d, type=c\n' "$PART_START" 80000 | sfdisk -q "$work/drive.img"
dd if="$work/part.img" of="$work/drive.img" bs=512 seek="$PART_START" conv=notrunc,sparse status=none
rm -f "$work/part.img"
# The samples stay beside the images, where the lists will name them.
sed -i "s|$work/|$OUT/|" "$work"/*.files

# The card of the save into a small tmpfs (deleted files of 703 KB).
"$(dirname "$SCRIPT_PATH")/../../../scripts/make_save_card.sh" "$work/save.img"

rm -rf "$OUT"
mv "$work" "$OUT"
trap - EXIT
log "built $OUT"
