#!/usr/bin/env bash
# Makes a small sample memory-card image: a 16 MiB FAT16 volume labelled
# SAMPLE, made by mkfs.fat and filled by mcopy with files from Debian
# packages in two folders, of which some are then deleted by mdel.
#
#   make_sample_card.sh <image>
set -euo pipefail

readonly IMAGE=${1:?usage: make_sample_card.sh <image>}
SCRIPT_PATH=$(readlink -f "${BASH_SOURCE[0]}")
readonly SCRIPT_PATH
readonly MEDIA_NAME=make_sample_card
# shellcheck source=media_common.sh
source "$(dirname "$SCRIPT_PATH")/media_common.sh"
media_env C.UTF-8

require_commands "dosfstools mtools python3" mkfs.fat mcopy mmd mdel python3
# The texts, through the folder of host_files beside the image (a text of the
# same length in place of one that its package did not ship).
readonly OUT=$IMAGE
L=/usr/share/common-licenses
host_files "$(host_files_dir)" "$L/GPL-3" "$L/BSD" "$L/Apache-2.0" "$L/MPL-2.0"
readonly L=$(host_files_dir)

tmp="$IMAGE.tmp.$$"
trap 'rm -f "$tmp"' EXIT
mkfs.fat -F 16 -n SAMPLE -i 4b565331 -C "$tmp" 16384 >/dev/null
mmd -i "$tmp" ::/DCIM ::/Documents
mcopy -i "$tmp" "$L/GPL-3" ::/Documents/GPL-3.txt
mcopy -i "$tmp" "$L/BSD" ::/Documents/BSD.txt
mcopy -i "$tmp" "$L/Apache-2.0" ::/DCIM/Apache-2.0.txt
mcopy -i "$tmp" "$L/MPL-2.0" ::/Notes.txt
mdel -i "$tmp" ::/Documents/BSD.txt ::/DCIM/Apache-2.0.txt
mv -f "$tmp" "$IMAGE"
trap - EXIT
log "made $IMAGE"
