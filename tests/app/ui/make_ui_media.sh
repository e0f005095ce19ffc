#!/usr/bin/env bash
# The media of the window tests: <outdir>/card.img, the sample card, and
# <outdir>/save.img, the card of the save tests.
#   make_ui_media.sh <outdir>
set -euo pipefail
out=${1:?usage: make_ui_media.sh <outdir>}
mkdir -p "$out"
"$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../scripts/make_sample_card.sh" "$out/card.img"
"$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../scripts/make_save_card.sh" "$out/save.img"
