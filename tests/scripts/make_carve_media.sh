#!/usr/bin/env bash
# Builds the carving media into <outdir>: FAT volumes made by mkfs.fat,
# filled by mcopy with real files of many types from Debian packages, whose
# files are then deleted with mdel and whose FATs and root directory are
# zeroed with dd, so that only the data area still tells where files were.
#
#   make_carve_media.sh <outdir>
#
# Layout of <outdir>:
#   manifest.txt           one line per volume (format below)
#   <name>/image.img       the volume
#   <name>/fsstat.txt      `fsstat` of the volume before its files were deleted
#   <name>/files.txt       one line per file copied onto it (format below)
#   <name>/<NAME>.src      for a file made here (not copied as it is from the
#                          system), the bytes that were copied
#   host/                  samples written in place of host files that are
#                          missing or not their packages' own
#
# manifest.txt and files.txt: lines of TAB-separated key=value fields; '#'
# lines are comments; paths are relative to <outdir>.
#   manifest: set=carve name fs (fat16|fat32) image bytes_per_sector
#             sectors_per_cluster fsstat files
#   files:    name (8.3 name on the volume), source (the bytes copied),
#             package (the Debian package it comes from), size, first_sector
#             and last_sector (from mshowfat's cluster run and fsstat's
#             cluster area: the file lies in one run), expect (the type text
#             the sector scan names it by, or "none" when its header is
#             detected and then dropped by the rules), note.
#
# Packages: dosfstools mtools sleuthkit coreutils util-linux, and the
# packages that the files come from: libpython3.11-testsuite gettext-base
# shared-mime-info syslinux-efi cmake-data netpbm dosfstools. A host file
# that is missing, or that this machine has changed (its checksum is not its
# package's), is replaced by a sample of the same type and trait written by
# make_format_sample.py (python3; cjpeg for the JPEG), with a message: what
# the tests expect of each file (its type, or that it is dropped) holds for
# the bytes that are copied.
#
# The run is idempotent (a stamp of this script, the host files and the tool
# versions); a new build is made in a staging folder and moved into place.
set -euo pipefail

readonly OUT=${1:?usage: make_carve_media.sh <outdir>}
SCRIPT_PATH=$(readlink -f "${BASH_SOURCE[0]}")
readonly SCRIPT_PATH
readonly MEDIA_NAME=make_carve_media
# shellcheck source=media_common.sh
source "$(dirname "$SCRIPT_PATH")/media_common.sh"
media_env C
# A build is kept only when every image of its manifest is there.
readonly MEDIA_CHECK_IMAGES=1

readonly PYTEST=/usr/lib/python3.11/test
# The files, in the order they are copied: volume name, host file, package,
# the type text expected, a note, and the kind of make_format_sample.py that
# replaces the host file when its package did not ship it. "@bmp" is made
# here (see make_bmp).
readonly PPM=$PYTEST/imghdrdata/python.ppm
readonly FILE_TABLE=(
    "F01.PNG|$PYTEST/imghdrdata/python.png|libpython3.11-testsuite|PNG||png"
    "F02.GIF|$PYTEST/imghdrdata/python.gif|libpython3.11-testsuite|GIF||gif89a-small"
    "F03.JPG|$PYTEST/imghdrdata/python.jpg|libpython3.11-testsuite|JPEG|JFIF|jpeg"
    "F04.WAV|$PYTEST/audiodata/pluck-pcm16.wav|libpython3.11-testsuite|WAV|RIFF WAVE through the AVI record|wav"
    "F05.AIF|$PYTEST/audiodata/pluck-pcm8.aiff|libpython3.11-testsuite|AIF|8-bit samples|aiff8"
    "F06.AIF|$PYTEST/audiodata/pluck-pcm16.aiff|libpython3.11-testsuite|AIFF|16-bit samples|aiff16"
    "F07.PDF|/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf|shared-mime-info|PDF||pdf"
    "F08.JAR|/usr/share/java/libintl-0.21.jar|gettext-base|JAR|first member META-INF/|jar"
    "F09.ZIP|$PYTEST/zip_cp437_header.zip|libpython3.11-testsuite|ZIP|version 20|zip"
    "F10.ZIP|$PYTEST/zipdir.zip|libpython3.11-testsuite|ZIP|version 10|zip-stored"
    "F11.HTM|$PYTEST/sgml_input.html|libpython3.11-testsuite|HTML||html-lower"
    "F12.GZ|/usr/share/doc/dosfstools/changelog.Debian.gz|dosfstools|GZ||gz"
    "F13.EFI|/usr/lib/SYSLINUX.EFI/efi64/syslinux.efi|syslinux-efi|EXE|PE executable|pe"
    "F14.BMP|@bmp|netpbm|BMP|ppmtobmp of python.ppm (libpython3.11-testsuite)|"
    "F15.BMP|$PYTEST/imghdrdata/python.bmp|libpython3.11-testsuite|none|V5 header: byte 14 is not 0x28|bmp-v5"
    "F16.VSM|/usr/share/cmake-3.25/Templates/CMakeVSMacros1.vsmacros|cmake-data|none|OLE: XLS, always dropped|ole"
    "F17.TIF|$PYTEST/imghdrdata/python.tiff|libpython3.11-testsuite|TIFF|II byte order|tiff"
    "F18.PNG|/usr/share/cmake-3.25/Templates/Windows/SplashScreen.png|cmake-data|PNG||png-2"
)

# One volume per line: name, fs, bytes per sector, sectors per cluster,
# size in KiB, volume serial.
readonly VOLUME_TABLE=(
    "fat16-b512 fat16 512 4 12288 4b56c001"
    "fat16-b4096 fat16 4096 1 20480 4b56c002"
    "fat32-b512 fat32 512 1 40960 4b56c003"
)

require_tools() {
    require_commands "dosfstools mtools sleuthkit netpbm python3 libjpeg-turbo-progs" mkfs.fat mcopy mdel mshowfat fsstat sha256sum flock dd ppmtobmp od python3 cjpeg
}

build_key() {
    {
        media_key_lines "$PPM"
        hash_host_files "${FILE_TABLE[@]}"
        first_line ppmtobmp -version
    } | hash_of_lines
}

# A Windows bitmap with a 40-byte info header, made from a picture.
make_bmp() { ppmtobmp "${SOURCES[ppm]}" 2>/dev/null >"$1"; }

# SOURCES[<volume name>]: the file copied for that entry, the host file or a
# sample in <outdir>/host (resolve_sources), as an absolute path while
# building; SOURCES[ppm]: the picture of make_bmp.
declare -A SOURCES=()
resolve_sources() {  # resolve_sources <staging>
    local entry vname source package expect note kind
    mkdir -p "$1/host"
    for entry in "${FILE_TABLE[@]}"; do
        IFS='|' read -r vname source package expect note kind <<<"$entry"
        [[ $source == @* ]] && continue
        SOURCES[$vname]=$(host_sample "$kind" "$source" "$1/host")
    done
    SOURCES[ppm]=$(host_sample ppm "$PPM" "$1/host")
}

# The first sector of the cluster area, and each FAT's and the root
# directory's sector range, from fsstat.
range_of() {  # range_of <fsstat.txt> <label>: prints "first last"
    sed -n "/^\*\{1,2\} $2: [0-9]* - [0-9]*\$/{s/^.*: \([0-9]*\) - \([0-9]*\)\$/\1 \2/p;q;}" "$1"
}

build_volume() {  # build_volume <staging> <index> <table line>
    local staging=$1 line=$3
    local name fs bps spc size_kb serial dir image
    read -r name fs bps spc size_kb serial <<<"$line"
    dir=$staging/$name
    image=$dir/image.img
    mkdir -p "$dir"
    mkfs.fat -C -F "${fs#fat}" -S "$bps" -s "$spc" -i "$serial" -n CARVE "$image" "$size_kb" >/dev/null 2>&1 ||
        die "mkfs.fat for $name failed"

    local entry vname source package expect note copy
    for entry in "${FILE_TABLE[@]}"; do
        IFS='|' read -r vname source package expect note _ <<<"$entry"
        copy=${SOURCES[$vname]:-}
        if [[ $source == @bmp ]]; then
            copy=$dir/$vname.src
            make_bmp "$copy"
        fi
        mcopy -i "$image" "$copy" "::/$vname"
    done
    fsstat "$image" >"$dir/fsstat.txt"

    local area_first rest
    read -r area_first rest < <(range_of "$dir/fsstat.txt" "Cluster Area")
    [[ -n $area_first ]] || die "$name: no cluster area in fsstat"

    # Where each file lies, before anything is deleted.
    : >"$dir/files.txt"
    local run first_cluster last_cluster size first last shown
    for entry in "${FILE_TABLE[@]}"; do
        IFS='|' read -r vname source package expect note _ <<<"$entry"
        copy=${SOURCES[$vname]:-}
        [[ $source == @bmp ]] && copy=$dir/$vname.src
        shown=$(mshowfat -i "$image" "::/$vname")
        run=${shown##* }
        [[ $run =~ ^\<([0-9]+)(-([0-9]+))?\>$ ]] || die "$name: $vname is not in one cluster run ($shown)"
        first_cluster=${BASH_REMATCH[1]}
        last_cluster=${BASH_REMATCH[3]:-$first_cluster}
        size=$(stat -c %s "$copy")
        first=$((area_first + (first_cluster - 2) * spc))
        last=$((first + (size + bps - 1) / bps - 1))
        ((last < area_first + (last_cluster - 1) * spc)) || die "$name: $vname runs past its clusters"
        [[ $source == @bmp ]] && copy=$name/$vname.src
        copy=${copy#"$staging/"}
        printf 'name=%s\tsource=%s\tpackage=%s\tsize=%s\tfirst_sector=%s\tlast_sector=%s\texpect=%s\tnote=%s\n' \
            "$vname" "$copy" "$package" "$size" "$first" "$last" "$expect" "$note" >>"$dir/files.txt"
    done

    # Delete every file, then wipe what still names them: both FATs (their
    # first two reserved entries included) and the root directory.
    for entry in "${FILE_TABLE[@]}"; do
        IFS='|' read -r vname _ <<<"$entry"
        mdel -i "$image" "::/$vname"
    done
    local label from to
    for label in "FAT 0" "FAT 1"; do
        read -r from to < <(range_of "$dir/fsstat.txt" "$label")
        [[ -n $from ]] || die "$name: no $label in fsstat"
        dd if=/dev/zero of="$image" bs="$bps" seek="$from" count=$((to - from + 1)) conv=notrunc status=none
    done
    if [[ $fs == fat16 ]]; then
        read -r from to < <(range_of "$dir/fsstat.txt" "Root Directory")
    else
        # FAT32: the root directory is the cluster chain from BPB_RootClus;
        # it has one cluster here.
        local root_cluster
        root_cluster=$(od -A n -t u4 -j 44 -N 4 "$image" | tr -d ' ')
        from=$((area_first + (root_cluster - 2) * spc))
        to=$((from + spc - 1))
    fi
    dd if=/dev/zero of="$image" bs="$bps" seek="$from" count=$((to - from + 1)) conv=notrunc status=none

    printf 'set=carve\tname=%s\tfs=%s\timage=%s\tbytes_per_sector=%s\tsectors_per_cluster=%s\tfsstat=%s\tfiles=%s\n' \
        "$name" "$fs" "$name/image.img" "$bps" "$spc" "$name/fsstat.txt" "$name/files.txt" >"$dir/manifest.part"
}

build_all() {
    local staging=$1 line name
    printf '# Kestrelvault carving media. Fields: TAB-separated key=value; paths relative to this folder.\n' \
        >"$staging/manifest.txt"
    resolve_sources "$staging"
    build_each "the carving media" build_volume "$staging" "${VOLUME_TABLE[@]}"
    local -a parts=()
    for line in "${VOLUME_TABLE[@]}"; do
        read -r name _ <<<"$line"
        parts+=("$staging/$name/manifest.part")
    done
    append_parts "$staging/manifest.txt" "${parts[@]}"
}

require_tools
build_media "$OUT"
