#!/usr/bin/env bash
# Builds the whole-drive media into <outdir>: a drive image with an MBR
# partition table (sfdisk) holding one FAT32 partition (mkfs.fat --offset)
# filled by mcopy with real files from Debian packages, and free space
# before and after the partition.
#
#   make_drive_media.sh <outdir>
#
# Layout of <outdir>:
#   manifest.txt   one line: set=drive image bytes_per_sector sectors
#                  partition_start partition_sectors files
#   drive.img      the drive
#   mmls.txt       The Sleuth Kit's mmls of the drive
#   fsstat.txt     fsstat of the partition
#   files.txt      one line per file on the partition: name (8.3 name),
#                  source (the bytes copied; relative paths are inside
#                  <outdir>), package, size, type (the type text the sector
#                  scan names it by), rule_size (the length the sizing rule
#                  of that type gives this file, worked out here from the
#                  bytes of the drive from the file's first sector on: a
#                  footer search stops at the first footer, wherever the
#                  file ends), partition_sector and last_partition_sector
#                  (from istat: the file lies in one run of sectors, counted
#                  from the partition's first sector).
# Lines are TAB-separated key=value fields; '#' lines are comments.
#
# The partition's reserved area is sized so that its data area starts just
# below drive sector 4000: the first file then lies across the boundary
# between the whole-drive scan's first two read requests (4000 sectors each).
#
# Packages: dosfstools mtools sleuthkit fdisk coreutils netpbm python3, and
# the packages that the files come from: libpython3.11-testsuite
# shared-mime-info cmake-data. A host file that is missing, or that this
# machine has changed (its checksum is not its package's), is replaced by a
# sample of the same type written by make_format_sample.py, with a message.
set -euo pipefail

readonly OUT=${1:?usage: make_drive_media.sh <outdir>}
SCRIPT_PATH=$(readlink -f "${BASH_SOURCE[0]}")
readonly SCRIPT_PATH
readonly MEDIA_NAME=make_drive_media
# shellcheck source=media_common.sh
source "$(dirname "$SCRIPT_PATH")/media_common.sh"
media_env C

readonly PYTEST=/usr/lib/python3.11/test
readonly PART_START=2048
readonly PART_SECTORS=81920       # 40 MiB
readonly TAIL_SECTORS=2048        # free space after the partition
readonly RESERVED=600             # puts the data area at drive sector 3900
readonly BOUNDARY=4000            # the whole-drive scan's first read ends here

# The files, in the order they are copied: name, host file, package, type
# text, sizing rule, the kind of make_format_sample.py that replaces a host
# file its package did not ship. Rules: "png" (the first end chunk), "zip"
# (the first end record and its 22 bytes), "riff", "aiff", "bmp" (the size
# field), "sectors" (GIF: past the trailer in whole sectors), "eof" (PDF: the
# first "%%EOF" from the second sector on, and its 5 bytes). "@bmp" is made
# here from a picture (ppmtobmp). The first file is large enough to lie
# across drive sector 4000.
readonly PPM=$PYTEST/imghdrdata/python.ppm
readonly FILE_TABLE=(
    "F01.PDF|/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf|shared-mime-info|PDF|eof|pdf-large"
    "F02.PNG|$PYTEST/imghdrdata/python.png|libpython3.11-testsuite|PNG|png|png"
    "F03.GIF|$PYTEST/imghdrdata/python.gif|libpython3.11-testsuite|GIF|sectors|gif89a-small"
    "F04.WAV|$PYTEST/audiodata/pluck-pcm16.wav|libpython3.11-testsuite|WAV|riff|wav"
    "F05.AIF|$PYTEST/audiodata/pluck-pcm8.aiff|libpython3.11-testsuite|AIF|aiff|aiff8"
    "F06.AIF|$PYTEST/audiodata/pluck-pcm16.aiff|libpython3.11-testsuite|AIFF|aiff|aiff16"
    "F07.ZIP|$PYTEST/zip_cp437_header.zip|libpython3.11-testsuite|ZIP|zip|zip"
    "F08.BMP|@bmp|netpbm|BMP|bmp|"
    "F09.PNG|/usr/share/cmake-3.25/Templates/Windows/SplashScreen.png|cmake-data|PNG|png|png-2"
)

require_tools() {
    require_commands "dosfstools mtools fdisk sleuthkit netpbm python3" mkfs.fat mcopy sfdisk mmls fsstat fls istat icat cmp sha256sum flock ppmtobmp grep python3
}

build_key() {
    {
        # shellcheck disable=SC2119  # the host files are in the table
        media_key_lines
        hash_host_files "${FILE_TABLE[@]}" "ppm|$PPM"
        first_line sfdisk --version
    } | hash_of_lines
}

# rule_size <image> <byte offset> <file size> <rule>: the length that the
# sizing rule gives the file that starts at <byte offset> of <image>, from
# the bytes there (the file and what follows it): a footer search takes the
# first footer it meets (in the first sector only where it lies wholly
# inside it, else from the second sector on), so a file that holds an
# earlier footer is sized by it.
rule_size() {
    python3 - "$@" <<'EOF'
import struct, sys
image, at, size, rule = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
with open(image, "rb") as f:
    f.seek(at)
    data = f.read(size + 20481 * 512)


def footer(marker, start, add):
    first = data.find(marker, start, 512)
    if first < 0:
        first = data.find(marker, 512)
    if first < 0:
        sys.exit("no %r after the file's start" % marker)
    return first + add


if rule == "png":
    print(footer(b"IEND\xAE\x42\x60\x82", 7, 8))
elif rule == "zip":
    print(footer(b"PK\x05\x06\x00", 5, 22))
elif rule == "eof":
    print(footer(b"%%EOF", 512, 5))
elif rule == "riff":
    print(struct.unpack_from("<I", data, 4)[0] + 8)
elif rule == "aiff":
    print(struct.unpack_from(">I", data, 4)[0] + 8)
elif rule == "bmp":
    print(struct.unpack_from("<I", data, 2)[0])
elif rule == "sectors":
    print((size + 511) // 512 * 512)
else:
    sys.exit("unknown rule " + rule)
EOF
}

build_all() {
    local staging=$1 image=$1/drive.img
    truncate -s $(((PART_START + PART_SECTORS + TAIL_SECTORS) * 512)) "$image"
    printf 'label: dos\nlabel-id: 0x4b56d701\nstart=%d, size=%d, type=c\n' "$PART_START" "$PART_SECTORS" |
        sfdisk -q "$image" || die "sfdisk failed"
    mkfs.fat -F 32 -S 512 -s 1 -R "$RESERVED" -h "$PART_START" -i 4b56d702 -n KVDRIVE --offset "$PART_START" \
        "$image" $((PART_SECTORS / 2)) >/dev/null 2>&1 || die "mkfs.fat failed"

    # The bytes copied: the host file when its package shipped it, else a
    # sample written into the staging folder (recorded relative to it).
    local entry name source package type rule kind copy ppm
    local -A copies=()
    for entry in "${FILE_TABLE[@]}"; do
        IFS='|' read -r name source package type rule kind <<<"$entry"
        if [[ $source == @bmp ]]; then
            copy=$staging/$name.src
            ppm=$(host_sample ppm "$PPM" "$staging")
            ppmtobmp "$ppm" 2>/dev/null >"$copy"
        else
            copy=$(host_sample "$kind" "$source" "$staging")
        fi
        copies[$name]=$copy
        mcopy -i "$image@@$((PART_START * 512))" "$copy" "::/$name"
    done

    # The Sleuth Kit's view: the partition where the table puts it, and each
    # file in one run of sectors, with the bytes that were copied.
    mmls "$image" >"$staging/mmls.txt"
    grep -Eq "^[0-9]+: +000:000 +0*$PART_START " "$staging/mmls.txt" || die "mmls does not show the partition at $PART_START"
    fsstat -o "$PART_START" "$image" >"$staging/fsstat.txt"
    grep -q '^File System Type: FAT32$' "$staging/fsstat.txt" || die "the partition is not FAT32"

    : >"$staging/files.txt"
    local inode sectors first last count recorded straddles=0 size rule_bytes
    for entry in "${FILE_TABLE[@]}"; do
        IFS='|' read -r name source package type rule kind <<<"$entry"
        copy=${copies[$name]} recorded=${copies[$name]#"$staging/"}
        inode=$(fls -o "$PART_START" "$image" | sed -n "s/^r\/r \([0-9]*\):\t$name\$/\1/p")
        [[ -n $inode ]] || die "fls does not list $name"
        icat -o "$PART_START" "$image" "$inode" | cmp -s - "$copy" || die "icat of $name differs from $copy"
        sectors=$(istat -o "$PART_START" "$image" "$inode" | sed -n '/^Sectors:$/,$p' | tail -n +2 | tr -s ' \n' '\n\n' |
            grep -v '^0*$' || true)
        first=$(head -n 1 <<<"$sectors")
        last=$(tail -n 1 <<<"$sectors")
        count=$(wc -l <<<"$sectors")
        [[ -n $first ]] && ((last - first + 1 == count)) || die "$name does not lie in one run of sectors"
        if ((PART_START + first < BOUNDARY && PART_START + last >= BOUNDARY)); then straddles=1; fi
        size=$(stat -c %s "$copy")
        rule_bytes=$(rule_size "$image" $(((PART_START + first) * 512)) "$size" "$rule") || die "no $rule size for $name"
        printf 'name=%s\tsource=%s\tpackage=%s\tsize=%s\ttype=%s\trule_size=%s\tpartition_sector=%s\tlast_partition_sector=%s\n' \
            "$name" "$recorded" "$package" "$size" "$type" "$rule_bytes" "$first" "$last" >>"$staging/files.txt"
    done
    ((straddles)) || die "no file lies across drive sector $BOUNDARY"

    {
        printf '# Kestrelvault whole-drive media. Fields: TAB-separated key=value; paths relative to this folder.\n'
        printf 'set=drive\timage=drive.img\tbytes_per_sector=512\tsectors=%s\tpartition_start=%s\tpartition_sectors=%s\tfiles=files.txt\n' \
            $((PART_START + PART_SECTORS + TAIL_SECTORS)) "$PART_START" "$PART_SECTORS"
    } >"$staging/manifest.txt"
}

require_tools
build_media "$OUT"
