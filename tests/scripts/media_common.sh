# shellcheck shell=bash
# Shared by the media scripts: their environment, messages, tool and host
# file checks, and building a media folder once. The sourcing script sets
# MEDIA_NAME (the prefix of its messages) and, to use build_media, defines
# build_key (prints what the build depends on, hashed) and build_all
# <staging folder>.

# This file, for the build keys of the scripts that source it.
# shellcheck disable=SC2034  # used by the sourcing scripts
MEDIA_COMMON=$(readlink -f "${BASH_SOURCE[0]}")
readonly MEDIA_COMMON

log() { printf '%s: %s\n' "$MEDIA_NAME" "$*" >&2; }
die() { log "error: $*"; exit 1; }

# media_env <locale>: the environment of a build with mkfs.fat and mtools:
# UTC, the locale, a fixed build time (2024-01-01 00:00:00 UTC; mkfs.fat and
# mcopy write it into the volumes) and mtools without its geometry check.
media_env() {
    export SOURCE_DATE_EPOCH=1704067200 TZ=UTC MTOOLS_SKIP_CHECK=1 LC_ALL=$1
}

# require_commands <packages> <command...>: dies when a command is missing,
# naming the Debian packages that hold the commands.
require_commands() {
    local packages=$1 tool
    shift
    for tool in "$@"; do
        command -v "$tool" >/dev/null || die "$tool is not installed (packages: $packages)"
    done
}

# require_files <file...>: dies when a host file is missing.
require_files() {
    local file
    for file in "$@"; do
        [[ -f $file ]] || die "host file $file is missing"
    done
}

# packaged_file <file>: whether <file> holds the bytes that its Debian
# package shipped, by the package's own checksums
# (/var/lib/dpkg/info/<package>.md5sums). A missing file, one that no
# package lists, or one the machine has changed answers false, with a
# message: tests whose expectations depend on a host file's content use it
# only when this holds.
packaged_file() {
    local file=$1 listed owner= package sums want have
    [[ -f $file ]] || { log "host file $file is missing"; return 1; }
    # With /usr merged, dpkg lists /usr/bin/ls as /bin/ls.
    for listed in "$file" "${file#/usr}"; do
        owner=$(dpkg-query -S "$listed" 2>/dev/null | grep -F -m 1 ": $listed") && break
        owner=
    done
    package=${owner%%: *}
    package=${package%%,*}
    sums=/var/lib/dpkg/info/$package.md5sums
    if [[ -z $package || ! -f $sums ]]; then
        log "host file $file: no package's checksums list it"
        return 1
    fi
    want=$(awk -v path="${listed#/}" 'substr($0, 35) == path { print $1; exit }' "$sums")
    have=$(md5sum <"$file" | cut -d ' ' -f 1)
    if [[ -z $want || $want != "$have" ]]; then
        log "host file $file is not the one $package shipped (dpkg --verify $package)"
        return 1
    fi
}

# host_or_made <kind> <host file> <made file>: prints <host file> when it is
# its package's own (packaged_file), else writes a sample of <kind> with
# make_format_sample.py to <made file> and prints that.
host_or_made() {
    local kind=$1 host=$2 made=$3
    if packaged_file "$host"; then
        printf '%s\n' "$host"
        return 0
    fi
    log "using a $kind sample written here in place of $host"
    python3 "$(dirname "$MEDIA_COMMON")/make_format_sample.py" "$kind" "$made" || die "could not write a $kind sample"
    printf '%s\n' "$made"
}

# The first line of a command's output (without a pipe into head, whose
# early exit would end the command with SIGPIPE under pipefail).
first_line() {
    local out
    out=$("$@" 2>&1 || true)
    printf '%s\n' "${out%%$'\n'*}"
}

# host_sample <kind> <host file> <folder>: host_or_made, the sample written
# into <folder> (named after <kind> and the host file) when the host file is
# not its package's own.
host_sample() {
    local name=${2##*/}
    host_or_made "$1" "$2" "$3/made-$1-${name%.*}"
}

# The length of each text and program host file of the volume scripts as
# its package ships it: the sample that stands in for a changed or missing
# one keeps that length, so that a volume's layout (a hole that a larger
# file fills and jumps over, a chain over many clusters) stays as planned.
declare -A HOST_FILE_SIZES=(
    [/usr/share/common-licenses/BSD]=1499 [/usr/share/common-licenses/Artistic]=6111
    [/usr/share/common-licenses/CC0-1.0]=7048 [/usr/share/common-licenses/LGPL-3]=7652
    [/usr/share/common-licenses/Apache-2.0]=11358 [/usr/share/common-licenses/GPL-1]=12632
    [/usr/share/common-licenses/MPL-2.0]=16726 [/usr/share/common-licenses/GPL-2]=18092
    [/usr/share/common-licenses/GFDL-1.3]=22955 [/usr/share/common-licenses/MPL-1.1]=25755
    [/usr/share/common-licenses/LGPL-2.1]=26530 [/usr/share/common-licenses/GPL-3]=35149
    [/usr/bin/ls]=151344 [/usr/bin/bash]=1265648
)
# host_files <folder> <file...>: makes <folder>/<file name> for each host
# file (of HOST_FILE_SIZES): a copy of it (with its modification time) when
# it is its package's own (packaged_file), else a text or program sample of
# its packaged length (make_format_sample.py, with the fixed build time as
# its modification time), with a message. The scripts copy and record these
# paths, and the tests read them; the folder is shared by the scripts of one
# build tree (under <folder>.lock), and each entry follows what the build
# keys hash. An entry is replaced at once (rename), never rewritten in place.
host_files() {
    local folder=$1 file name kind
    shift
    mkdir -p "$folder"
    exec 8>"$folder.lock"
    flock 8
    for file in "$@"; do
        name=${file##*/}
        if packaged_file "$file"; then
            if [[ -L $folder/$name ]] || ! cmp -s "$file" "$folder/$name" ||
                [[ $file -nt $folder/$name || $file -ot $folder/$name ]]; then
                cp --preserve=timestamps "$file" "$folder/$name.new"
                mv -f "$folder/$name.new" "$folder/$name"
            fi
            continue
        fi
        kind=text-${HOST_FILE_SIZES[$file]:?no packaged length known for $file}
        [[ $file != */bin/* ]] || kind=program-${HOST_FILE_SIZES[$file]}
        log "using a $kind sample written here in place of $file"
        python3 "$(dirname "$MEDIA_COMMON")/make_format_sample.py" "$kind" "$folder/$name.new" ||
            die "could not write a $kind sample"
        touch -d "@${SOURCE_DATE_EPOCH:-1704067200}" "$folder/$name.new"
        mv -f "$folder/$name.new" "$folder/$name"
    done
    exec 8>&-
}
# host_files_dir: the folder of host_files for the build of $OUT, host-files
# beside it.
host_files_dir() { printf '%s/host-files\n' "$(realpath -m "$(dirname "$OUT")")"; }

# hash_files <file...>: sha256sum of each file; "missing <file>" for one
# that is not there (a build then uses a sample in its place, see
# host_or_made, and the key tells the two apart).
hash_files() {
    local file
    for file in "$@"; do
        if [[ -f $file ]]; then sha256sum "$file"; else printf 'missing %s\n' "$file"; fi
    done
}

# media_key_lines [host file...]: what every build depends on, for its
# build_key: the script, this file, the sample writer, the host files and
# the versions of mkfs.fat, mtools and The Sleuth Kit.
media_key_lines() {
    sha256sum "$SCRIPT_PATH" "$MEDIA_COMMON" "$(dirname "$MEDIA_COMMON")/make_format_sample.py"
    hash_files "$@"
    first_line mkfs.fat --help
    first_line mtools --version
    first_line fls -V
}
# hash_of_lines: the SHA-256 of the standard input, in hex.
hash_of_lines() { sha256sum | cut -d ' ' -f 1; }

# File tables: entries "name|host file|...", where a host file starting with
# "@" is made by the script itself.
# require_host_files <entry...>: dies when a host file is missing.
require_host_files() {
    local entry source
    for entry in "$@"; do
        IFS='|' read -r _ source _ <<<"$entry"
        [[ $source == @* || -f $source ]] || die "host file $source is missing"
    done
}
# hash_host_files <entry...>: hash_files of every host file.
hash_host_files() {
    local entry source
    for entry in "$@"; do
        IFS='|' read -r _ source _ <<<"$entry"
        [[ $source == @* ]] || hash_files "$source"
    done
}

# forget_next_free_hint <image>: FAT32 allocates from the FSInfo sector's
# next-free hint, so a freed run would never be taken over; "unknown"
# (0xFFFFFFFF, a value the format allows) makes the next allocation search
# from the start of the volume.
forget_next_free_hint() {
    local image=$1 bps fsinfo
    bps=$(od -A n -t u2 -j 11 -N 2 "$image" | tr -d ' ')
    fsinfo=$(od -A n -t u2 -j 48 -N 2 "$image" | tr -d ' ')
    printf '\xff\xff\xff\xff' | dd of="$image" bs=1 seek=$((fsinfo * bps + 492)) conv=notrunc status=none
}

# build_each <what> <function> <staging> <line...>: runs "<function>
# <staging> <index> <line>" for every line at the same time (index counts
# from 1) and dies with "building <what> failed" when one of them fails.
build_each() {
    local what=$1 fn=$2 staging=$3 index=0 line pid failed=0
    shift 3
    local -a pids=()
    for line in "$@"; do
        index=$((index + 1))
        "$fn" "$staging" "$index" "$line" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
    ((failed == 0)) || die "building $what failed"
}

# append_parts <manifest> <part...>: appends each volume's manifest line(s)
# to the manifest, in the order given, and removes the part files.
append_parts() {
    local manifest=$1 part
    shift
    for part in "$@"; do
        cat "$part" >>"$manifest"
        rm -f "$part"
    done
}

# manifest_images_present <outdir>: whether every image= of the manifest is
# there.
manifest_images_present() {
    local out=$1 image
    while IFS= read -r image; do
        [[ -f $out/$image ]] || return 1
    done < <(grep -v '^#' "$out/manifest.txt" | tr '\t' '\n' | sed -n 's/^image=//p')
}

# build_media <outdir>: builds the media with build_all in a staging folder
# and moves it into place when complete. A folder that holds a complete build
# for the same key (.stamp and manifest.txt, and with MEDIA_CHECK_IMAGES=1
# every image the manifest names) is kept; concurrent runs wait for each
# other on <outdir>.lock.
build_media() {
    local out=$1 key staging start=$SECONDS
    mkdir -p "$(dirname "$out")"
    exec 9>"$out.lock"
    flock 9
    key=$(build_key)
    if [[ -f $out/.stamp && $(<"$out/.stamp") == "$key" && -f $out/manifest.txt ]] &&
        { [[ ${MEDIA_CHECK_IMAGES:-0} != 1 ]] || manifest_images_present "$out"; }; then
        log "$out is up to date"
        return 0
    fi
    staging=$out.staging.$$
    rm -rf "$staging"
    mkdir -p "$staging"
    # shellcheck disable=SC2064  # the folder is known now
    trap "rm -rf '$staging'" EXIT
    build_all "$staging"
    printf '%s\n' "$key" >"$staging/.stamp"
    rm -rf "$out"
    mv "$staging" "$out"
    trap - EXIT
    log "built $out in $((SECONDS - start)) s"
}
