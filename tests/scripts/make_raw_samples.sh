#!/usr/bin/env bash
# Builds the raw-photo samples of the preview tests into <outdir>: DNG files
# written from scratch by make_dng.py (no camera maker made them), with and
# without an embedded preview, monochrome and colour, truncated and damaged
# ones, and a file that is no raw photo; with reference output of Debian's
# LibRaw sample programs (libraw-bin) for each.
#
#   make_raw_samples.sh <outdir>
#
# Layout of <outdir>:
#   manifest.txt        one line per sample, TAB-separated key=value fields:
#                       name file (relative to <outdir>), raw_size ("W x H",
#                       raw-identify's full size, "-" when it does not open
#                       the file), camera (raw-identify's make and model, "-"),
#                       decoded (the picture dcraw_emu makes with its defaults,
#                       "-" when it makes none), preview (the embedded preview
#                       that simple_dcraw -e extracts, "-" when none)
#   samples/<name>      the sample
#   ref/<name>.<ext>    the references
#   volume/fat32.img    a FAT32 volume (mkfs.fat, mtools) holding every sample
#                       in /DCIM and /usr/bin/bash as /BASH.BIN
#   volume/files.txt    one line per file on it: name, first_sector (of its
#                       data, from istat), cluster (its first cluster), size
#   volume/fat16.img    an empty FAT16 volume
#
# The run is idempotent: a complete build made by this very script with the
# same tools is kept.
set -euo pipefail

readonly OUT=${1:?usage: make_raw_samples.sh <outdir>}
SCRIPT_PATH=$(readlink -f "${BASH_SOURCE[0]}")
readonly SCRIPT_PATH
readonly MAKE_DNG=$(dirname "$SCRIPT_PATH")/make_dng.py
export LC_ALL=C TZ=UTC

readonly MEDIA_NAME=make_raw_samples
# shellcheck source=media_common.sh
source "$(dirname "$SCRIPT_PATH")/media_common.sh"

require_tools() {
    require_commands "python3 libraw-bin dosfstools mtools sleuthkit" \
        python3 dcraw_emu simple_dcraw raw-identify sha256sum flock mkfs.fat mcopy mmd fls istat fsstat
    [[ -f $MAKE_DNG ]] || die "$MAKE_DNG is missing"
}

# The host files: a text that is no raw photo and a large program; build_all
# points them at the folder of host_files (media_common.sh), where one that
# its package did not ship is replaced by a sample of the same length.
TEXT=/usr/share/common-licenses/GPL-3
PROGRAM=/usr/bin/bash
readonly HOST_FILES=("$TEXT" "$PROGRAM")

build_key() {
    {
        media_key_lines "$MAKE_DNG" "${HOST_FILES[@]}"
        dpkg-query -W -f '${Version}\n' libraw-bin 2>/dev/null || first_line raw-identify
    } | hash_of_lines
}

# cut_file <source> <dest> <bytes>: the first <bytes> bytes of a file.
cut_file() { head -c "$3" "$1" >"$2"; }

# patch_tag <file> <tag> <value>: sets the 32-bit value field of every entry
# with that tag in IFD 0 (a damaged copy of a DNG without preview).
patch_tag() {
    python3 - "$@" <<'EOF'
import struct, sys
path, tag, value = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = bytearray(open(path, "rb").read())
ifd = struct.unpack_from("<I", data, 4)[0]
for i in range(struct.unpack_from("<H", data, ifd)[0]):
    at = ifd + 2 + 12 * i
    if struct.unpack_from("<H", data, at)[0] == tag:
        struct.pack_into("<I", data, at + 8, value)
open(path, "wb").write(data)
EOF
}

# The samples: name, then make_dng.py's options, or a derivation.
make_samples() {
    local dir=$1/samples
    mkdir -p "$dir"
    python3 "$MAKE_DNG" "$dir/colour.dng" --colour cfa
    python3 "$MAKE_DNG" "$dir/mono.dng" --colour mono
    python3 "$MAKE_DNG" "$dir/colour-jpeg.dng" --colour cfa --preview jpeg
    python3 "$MAKE_DNG" "$dir/colour-bitmap.dng" --colour cfa --preview bitmap
    python3 "$MAKE_DNG" "$dir/mono-jpeg.dng" --colour mono --preview jpeg
    python3 "$MAKE_DNG" "$dir/mono-bitmap.dng" --colour mono --preview bitmap
    python3 "$MAKE_DNG" "$dir/colour-rotated.dng" --colour cfa --orientation 6
    python3 "$MAKE_DNG" "$dir/colour-large.dng" --colour cfa --width 640 --height 480
    # Truncated: in the middle of the raw image; after the preview of a file
    # with a JPEG preview (the preview is whole, the raw image is not); in
    # the middle of that preview.
    local size
    size=$(stat -c %s "$dir/colour.dng")
    cut_file "$dir/colour.dng" "$dir/colour-truncated.dng" $((size * 2 / 3))
    size=$(stat -c %s "$dir/colour-jpeg.dng")
    cut_file "$dir/colour-jpeg.dng" "$dir/colour-jpeg-truncated.dng" $((size * 2 / 3))
    cut_file "$dir/colour-jpeg.dng" "$dir/colour-jpeg-cut-preview.dng" 1500
    # Damaged: the raw image's data offset far beyond the end of the file,
    # and a width that the data cannot fill.
    cp "$dir/colour.dng" "$dir/damaged-offset.dng"
    patch_tag "$dir/damaged-offset.dng" 273 2147483392
    cp "$dir/colour.dng" "$dir/damaged-width.dng"
    patch_tag "$dir/damaged-width.dng" 256 60000
    # A file that is no raw photo, and a sample under the name of a picture.
    cp "$TEXT" "$dir/not-raw.dng"
    cp "$dir/colour.dng" "$dir/picture.thumb.ppm"
}

# references <outdir> <name>: one manifest line for samples/<name>.
references() {
    local out=$1 name=$2 sample=$1/samples/$2 scratch=$1/scratch
    local raw_size=- camera=- decoded=- preview=- info made
    rm -rf "$scratch"
    mkdir -p "$scratch" "$out/ref"
    cp "$sample" "$scratch/$name"
    if info=$(raw-identify -v "$scratch/$name" 2>/dev/null) && [[ $info == *"Full size:"* ]]; then
        raw_size=$(sed -n 's/^Full size: *\([0-9]*\) x \([0-9]*\)$/\1 x \2/p' <<<"$info")
        camera=$(sed -n 's/^Camera: \(.*\) ID: .*$/\1/p' <<<"$info")
    fi
    (cd "$scratch" && dcraw_emu "$name" >/dev/null 2>&1) || true
    for made in "$scratch/$name.ppm" "$scratch/$name.pgm" "$scratch/$name.pam"; do
        if [[ -f $made ]]; then
            decoded=ref/$name.${made##*.}
            mv "$made" "$out/$decoded"
        fi
    done
    (cd "$scratch" && simple_dcraw -e "$name" >/dev/null 2>&1) || true
    for made in "$scratch/$name.thumb."*; do
        if [[ -f $made ]]; then
            preview=ref/$name.thumb.${made##*.}
            mv "$made" "$out/$preview"
        fi
    done
    rm -rf "$scratch"
    printf 'name=%s\tfile=samples/%s\traw_size=%s\tcamera=%s\tdecoded=%s\tpreview=%s\n' \
        "$name" "$name" "$raw_size" "$camera" "$decoded" "$preview"
}

# make_volumes <outdir>: the volumes that the previews read from.
make_volumes() {
    local out=$1 dir=$1/volume image name inode first size cluster_start spc
    mkdir -p "$dir"
    image=$dir/fat32.img
    SOURCE_DATE_EPOCH=1704067200 mkfs.fat -F 32 -S 512 -s 1 -i 4b520001 -n RAWPHOTOS -C "$image" 34000 >/dev/null
    # The samples carry the build's fixed time onto the volume.
    touch -d @1704067200 "$out"/samples/*
    MTOOLS_SKIP_CHECK=1 mmd -i "$image" ::/DCIM
    MTOOLS_SKIP_CHECK=1 mcopy -i "$image" "$out"/samples/* ::/DCIM/
    MTOOLS_SKIP_CHECK=1 mcopy -i "$image" "$PROGRAM" ::/BASH.BIN
    cluster_start=$(fsstat "$image" | sed -n 's/^\*\* Cluster Area: \([0-9]*\) - .*/\1/p')
    spc=1
    : >"$dir/files.txt"
    while IFS=$'\t' read -r inode name; do
        size=$(istat "$image" "$inode" | sed -n 's/^Size: //p')
        first=$(istat "$image" "$inode" | awk '/^Sectors:/ && !done { getline; print $1; done = 1 }')
        printf 'name=%s\tfirst_sector=%s\tcluster=%s\tsize=%s\n' "$name" "$first" \
            $(( (first - cluster_start) / spc + 2 )) "$size" >>"$dir/files.txt"
    done < <(fls -r -p "$image" | grep -v '(Volume Label Entry)' |
        sed -n 's/^r\/r \([0-9][0-9]*\):\t\(.*\)$/\1\t\2/p' | sed 's#\tDCIM/#\t#')
    SOURCE_DATE_EPOCH=1704067200 mkfs.fat -F 16 -i 4b520002 -C "$dir/fat16.img" 16384 >/dev/null
}

build_all() {
    local staging=$1 name
    host_files "$(host_files_dir)" "${HOST_FILES[@]}"
    TEXT=$(host_files_dir)/GPL-3 PROGRAM=$(host_files_dir)/bash
    make_samples "$staging"
    make_volumes "$staging"
    {
        printf '# Kestrelvault raw-photo samples. Fields: TAB-separated key=value; paths relative to this folder.\n'
        for name in $(ls "$staging/samples"); do references "$staging" "$name"; done
    } >"$staging/manifest.txt"
}

require_tools
build_media "$OUT"
