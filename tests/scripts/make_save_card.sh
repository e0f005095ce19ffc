#!/usr/bin/env bash
# Makes a card image for the save tests: a 16 MiB FAT16 volume labelled
# SAVECARD, made by mkfs.fat and filled by mcopy, whose deleted files need
# more than 600 KiB together: twenty copies of the GPL-3 text (35 KiB each)
# in /DOCS, a short text and an empty file in the root; mdel deletes them
# all, so the normal scan finds 22 files.
#
#   make_save_card.sh <image>
set -euo pipefail

readonly IMAGE=${1:?usage: make_save_card.sh <image>}
SCRIPT_PATH=$(readlink -f "${BASH_SOURCE[0]}")
readonly SCRIPT_PATH
readonly MEDIA_NAME=make_save_card
# shellcheck source=media_common.sh
source "$(dirname "$SCRIPT_PATH")/media_common.sh"
media_env C.UTF-8

readonly L=/usr/share/common-licenses
require_commands "dosfstools mtools" mkfs.fat mcopy mmd mdel
require_files "$L/GPL-3" "$L/BSD"

tmp="$IMAGE.tmp.$$"
empty="$IMAGE.empty.$$"
trap 'rm -f "$tmp" "$empty"' EXIT
mkfs.fat -F 16 -n SAVECARD -i 4b565332 -C "$tmp" 16384 >/dev/null
mmd -i "$tmp" ::/DOCS
for i in $(seq -w 1 20); do
    mcopy -i "$tmp" "$L/GPL-3" "::/DOCS/GPL3-$i.TXT"
done
mcopy -i "$tmp" "$L/BSD" ::/NOTE.TXT
: >"$empty"
mcopy -i "$tmp" "$empty" ::/EMPTY.DAT
mdel -i "$tmp" "::/DOCS/GPL3-*.TXT" ::/NOTE.TXT ::/EMPTY.DAT
mv -f "$tmp" "$IMAGE"
trap - EXIT
rm -f "$empty"
log "made $IMAGE"
