#!/usr/bin/env bash
# Builds the application tests' own medium into <outdir>: a FAT16 volume
# whose root held two deleted files that the scan names alike ("ABC.TXT" and
# "XBC.TXT" both come back as "~BC.TXT"), with a live file beside them and
# a folder after them (a normal scan that has found a file still has a
# folder table to read, where a pause takes hold).
# Beside it, a FAT16 volume whose deleted files have long names of more than
# the 255 bytes a Linux name holds, in UTF-8 (mtools takes names of up to
# 260 bytes), one of exactly 255 bytes, and two that differ only at their end.
# The other media are the bridge tests' (make_bridge_media.sh).
#
#   make_app_media.sh <outdir>
#
#   collide16.img    the volume
#   collide16.files  path TAB source TAB deleted, one line per file written
#   longnames16.img  the long names' volume (names in the test that reads it)
set -euo pipefail

OUT=$(realpath -m "${1:?usage: make_app_media.sh <outdir>}")
readonly OUT
SCRIPT_PATH=$(readlink -f "${BASH_SOURCE[0]}")
readonly SCRIPT_PATH
readonly MEDIA_NAME=make_app_media
# shellcheck source=../../scripts/media_common.sh
source "$(dirname "$SCRIPT_PATH")/../../scripts/media_common.sh"
media_env C

require_commands "dosfstools mtools python3" mkfs.fat mcopy mmd mdel python3
# The texts, through the folder of host_files (a text of the same length in
# place of one that its package did not ship); the tests read them there.
L=/usr/share/common-licenses
host_files "$(host_files_dir)" "$L/BSD" "$L/Artistic" "$L/MPL-1.1" "$L/GPL-2" "$L/Apache-2.0"
readonly L=$(host_files_dir)

work=$(mktemp -d "$OUT.staging.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkfs.fat -C -F 16 -s 2 -i 4b560201 -n KVCOLLIDE "$work/collide16.img" 8192 >/dev/null
mcopy -i "$work/collide16.img" "$L/Artistic" ::/ABC.TXT
mcopy -i "$work/collide16.img" "$L/MPL-1.1" ::/XBC.TXT
mcopy -i "$work/collide16.img" "$L/BSD" ::/KEEP.TXT
mmd -i "$work/collide16.img" ::/SUB
mcopy -i "$work/collide16.img" "$L/BSD" ::/SUB/INNER.TXT
mdel -i "$work/collide16.img" ::/ABC.TXT ::/XBC.TXT
printf '/ABC.TXT\t%s\t1\n/XBC.TXT\t%s\t1\n/KEEP.TXT\t%s\t0\n/SUB/INNER.TXT\t%s\t0\n' \
    "$L/Artistic" "$L/MPL-1.1" "$L/BSD" "$L/BSD" \
    >"$work/collide16.files"

# repeat <text> <count>
repeat() {
    local text=$1 count=$2 out=
    for ((; count > 0; count--)); do out+=$text; done
    printf '%s' "$out"
}
zhe=$'\xd0\x96'
han=$'\xe6\xbc\xa2'
long=$work/longnames16.img
mkfs.fat -C -F 16 -s 2 -i 4b560202 -n KVLONG "$long" 8192 >/dev/null
names=("$(repeat "$zhe" 130)" "$(repeat "$zhe" 127)A.txt" "$(repeat "$zhe" 127)B.txt"
    "$(repeat "$han" 85).txt" "$(repeat "$zhe" 125)A.txt")
sources=("$L/Artistic" "$L/MPL-1.1" "$L/BSD" "$L/GPL-2" "$L/Apache-2.0")
for i in "${!names[@]}"; do
    LC_ALL=C.UTF-8 mcopy -i "$long" "${sources[$i]}" "::/${names[$i]}"
done
mcopy -i "$long" "$L/BSD" ::/KEEP.TXT
for name in "${names[@]}"; do LC_ALL=C.UTF-8 mdel -i "$long" "::/$name"; done

rm -rf "$OUT"
mv "$work" "$OUT"
trap - EXIT
log "built $OUT"
