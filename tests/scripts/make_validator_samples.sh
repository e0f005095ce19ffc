#!/usr/bin/env bash
# Collects the sample files that the validator tests lay on raw media: real
# files from Debian packages where Debian ships one, files made from real
# ones by Debian's tools where it does not (JPEG, TIFF, gzip with a name,
# ZIP), and, for MIDI and Exif JPEG, which neither ships nor makes, small
# files written from the formats' public descriptions.
#
#   make_validator_samples.sh <outdir>
#
# <outdir>/samples.txt has one line per sample, TAB-separated key=value:
#   name       the sample's name
#   file       its file, relative to <outdir>
#   validator  the validator that sizes it
#   source     where its bytes come from (a host file or the tool chain)
# Tools and files used (Debian packages): cjpeg, djpeg (libjpeg-turbo-progs);
# ppm2tiff, tiffcp (libtiff-tools); zip (zip); gzip, python3; the GIF images
# of libtk8.6, the PE test file of linux-perf, the PNGs of adwaita-icon-theme
# and libpng-dev, the JAR of gettext-base, the wheel of python3-pip-whl, the
# PDF and HTML of shared-mime-info, the HTML of valgrind and libffi8, and a
# Debian changelog (mtools). A packaged file that is missing, or that this
# machine has changed (its checksum is not its package's), is replaced by a
# sample of the same format written by make_format_sample.py (a gzip -n of a
# license for the changelog), with a message.
set -euo pipefail

readonly OUT=${1:?usage: make_validator_samples.sh <outdir>}
SCRIPT_PATH=$(readlink -f "${BASH_SOURCE[0]}")
readonly SCRIPT_PATH
readonly MEDIA_NAME=make_validator_samples
# shellcheck source=media_common.sh
source "$(dirname "$SCRIPT_PATH")/media_common.sh"
media_env C

readonly GIF87=/usr/share/tcltk/tk8.6/images/logoMed.gif
readonly GIF89=/usr/share/tcltk/tk8.6/images/logoLarge.gif
readonly GIF89_SMALL=/usr/share/tcltk/tk8.6/images/pwrdLogo75.gif
readonly PE_FILE=/usr/lib/perf-core/tests/pe-file.exe
readonly PNG_ICON=/usr/share/icons/Adwaita/512x512/devices/camera-web.png
readonly PNG_TEST=/usr/share/doc/libpng-dev/examples/pngtest.png
readonly JAR_FILE=/usr/share/java/libintl-0.21.jar
readonly WHEEL=/usr/share/python-wheels/pip-23.0.1-py3-none-any.whl
readonly PDF_FILE=/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf
readonly HTML_LOWER=/usr/share/doc/valgrind/html/FAQ.html
readonly HTML_DOCTYPE=/usr/share/doc/libffi8/html/Multiple-ABIs.html
readonly GZ_FILE=/usr/share/doc/mtools/changelog.Debian.gz
# Texts to compress; build points them at the folder of host_files
# (media_common.sh), which holds a text of the same length in place of one
# that its package did not ship.
TEXT_FILE=/usr/share/common-licenses/GPL-3
TEXT_FILE2=/usr/share/common-licenses/Apache-2.0

require() {
    require_commands "libjpeg-turbo-progs libtiff-tools zip gzip python3" cjpeg djpeg ppm2tiff tiffcp zip gzip python3
    # The packaged samples that are missing or changed are replaced (host),
    # and so are the texts (host_files).
}

STAGE=
MANIFEST=
add() {  # add <name> <file> <validator> <source>
    printf 'name=%s\tfile=%s\tvalidator=%s\tsource=%s\n' "$1" "$2" "$3" "$4" >>"$MANIFEST"
}
copy() {  # copy <name> <host file> <validator>
    local ext=${2##*.}
    cp "$2" "$STAGE/$1.$ext"
    add "$1" "$1.$ext" "$3" "$2"
}
# host <kind> <host file>: the host file when its package shipped these bytes,
# else a sample of the same kind written here (see host_or_made), so that no
# machine's changed copy decides what the tests expect.
host() {  # host <kind> <host file>
    local ext=${2##*.}
    if [[ $1 == gz ]]; then
        if packaged_file "$2"; then printf '%s\n' "$2"; return 0; fi
        log "using gzip -9 -n of $TEXT_FILE in place of $2"
        gzip -9 -n -c "$TEXT_FILE" >"$STAGE/work/made-gz.gz"
        printf '%s\n' "$STAGE/work/made-gz.gz"
        return 0
    fi
    host_or_made "$1" "$2" "$STAGE/work/made-$1.$ext"
}

# A standard MIDI file (format 1) with a tempo track and a note track; with
# "creator", the first event of the first track is a text event "Creator:
# ..." whose text starts at byte 26, as the files that the MIDI signature
# names have.
write_midi() {  # write_midi <out> <creator 0|1>
    python3 - "$1" "$2" <<'EOF'
import struct, sys
out, creator = sys.argv[1], sys.argv[2] == "1"
def track(events):
    return b"MTrk" + struct.pack(">I", len(events)) + events
tempo = b""
if creator:
    text = b"Creator: Kestrelvault tests"
    tempo += b"\x00\xff\x01" + bytes([len(text)]) + text
tempo += b"\x00\xff\x51\x03\x07\xa1\x20" + b"\x00\xff\x2f\x00"
notes = b"\x00\xc0\x00"
for i, key in enumerate([60, 62, 64, 65, 67, 69, 71, 72] * 40):
    notes += b"\x00\x90" + bytes([key, 0x60]) + b"\x60\x80" + bytes([key, 0x40])
notes += b"\x00\xff\x2f\x00"
head = b"MThd" + struct.pack(">IHHH", 6, 1, 2, 96)
open(out, "wb").write(head + track(tempo) + track(notes))
EOF
}

# The JPEG with its JFIF APP0 segment replaced by an APP1 Exif segment that
# holds an empty little-endian TIFF directory.
write_exif_jpeg() {  # write_exif_jpeg <jfif in> <out>
    python3 - "$1" "$2" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:4] == b"\xff\xd8\xff\xe0" and data[6:10] == b"JFIF"
app0_end = 4 + struct.unpack(">H", data[4:6])[0]
tiff = b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", 0) + struct.pack("<I", 0)
body = b"Exif\x00\x00" + tiff
app1 = b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body
open(sys.argv[2], "wb").write(b"\xff\xd8" + app1 + data[app0_end:])
EOF
}

build() {
    STAGE=$(mktemp -d "${OUT%/}.stage.XXXXXX")
    trap '[[ -d $STAGE ]] && rm -rf "$STAGE"' EXIT
    MANIFEST=$STAGE/samples.txt
    : >"$MANIFEST"
    local work=$STAGE/work
    mkdir "$work"
    host_files "$(host_files_dir)" "$TEXT_FILE" "$TEXT_FILE2"
    TEXT_FILE=$(host_files_dir)/GPL-3 TEXT_FILE2=$(host_files_dir)/Apache-2.0

    local gif89
    gif89=$(host gif89a "$GIF89")
    copy gif87a "$(host gif87a "$GIF87")" check_GIF
    copy gif89a "$gif89" check_GIF
    copy gif89a-small "$(host gif89a-small "$GIF89_SMALL")" check_GIF
    copy pe-file "$(host pe "$PE_FILE")" check_EXE
    copy png-icon "$(host png "$PNG_ICON")" Check_Png
    copy png-test "$(host png "$PNG_TEST")" Check_Png
    copy jar "$(host jar "$JAR_FILE")" Check_Jar
    copy wheel-zip "$(host zip "$WHEEL")" Check_Zip
    copy pdf "$(host pdf "$PDF_FILE")" check_Pdfs
    copy html-lower "$(host html-lower "$HTML_LOWER")" Check_Html
    copy html-doctype "$(host html-doctype "$HTML_DOCTYPE")" Check_Html
    copy gz-changelog "$(host gz "$GZ_FILE")" Check_Gz

    # gzip keeps the name of the file it compresses: a GZIP hit (flags 08).
    cp "$TEXT_FILE" "$work/GPL-3"
    gzip -9 -c "$work/GPL-3" >"$STAGE/gzip-named.gz"
    add gzip-named gzip-named.gz Check_Gzip "gzip -9 $TEXT_FILE"

    (cd "$work" && cp "$TEXT_FILE" "$TEXT_FILE2" . && zip -q -X licenses.zip GPL-3 Apache-2.0)
    mv "$work/licenses.zip" "$STAGE/licenses.zip"
    add zip-licenses licenses.zip Check_Zip "zip $TEXT_FILE $TEXT_FILE2"

    # JPEG: the GIF compressed as is (a small JFIF file), and scaled up (one
    # larger than 51,200 bytes), and the latter as an Exif file.
    cjpeg -quality 95 "$gif89" >"$STAGE/jpeg-small.jpg"
    add jpeg-small jpeg-small.jpg Check_Jpg "cjpeg $gif89"
    djpeg -pnm -scale 2/1 "$STAGE/jpeg-small.jpg" >"$work/large.ppm"
    cjpeg -quality 92 "$work/large.ppm" >"$STAGE/jpeg-jfif.jpg"
    add jpeg-jfif jpeg-jfif.jpg Check_Jpg "cjpeg of djpeg -scale 2/1 of $gif89"
    write_exif_jpeg "$STAGE/jpeg-jfif.jpg" "$STAGE/jpeg-exif.jpg"
    add jpeg-exif jpeg-exif.jpg Check_Jpg "jpeg-jfif with an Exif APP1 segment"

    # TIFF in both byte orders: one strip, and many strips.
    ppm2tiff "$work/large.ppm" "$work/one.tif"
    ppm2tiff -r 32 "$work/large.ppm" "$work/strips.tif"
    tiffcp -L "$work/one.tif" "$STAGE/tiff-le.tif"
    tiffcp -B "$work/one.tif" "$STAGE/tiff-be.tif"
    tiffcp -L "$work/strips.tif" "$STAGE/tiff-le-strips.tif"
    tiffcp -B "$work/strips.tif" "$STAGE/tiff-be-strips.tif"
    add tiff-le tiff-le.tif Check_NefE5700 "ppm2tiff, tiffcp -L"
    add tiff-be tiff-be.tif Check_NefE5700 "ppm2tiff, tiffcp -B"
    add tiff-le-strips tiff-le-strips.tif Check_NefE5700 "ppm2tiff -r 32, tiffcp -L"
    add tiff-be-strips tiff-be-strips.tif Check_NefE5700 "ppm2tiff -r 32, tiffcp -B"

    write_midi "$STAGE/midi-plain.mid" 0
    add midi-plain midi-plain.mid Check_Mid "written from the MIDI file format"
    write_midi "$STAGE/midi-creator.mid" 1
    add midi-creator midi-creator.mid Check_Midi "written from the MIDI file format"

    rm -rf "$work"
    rm -rf "$OUT"
    mv "$STAGE" "$OUT"
    log "$(grep -c . "$OUT/samples.txt") samples in $OUT"
}

require
mkdir -p "$(dirname "$OUT")"
build
