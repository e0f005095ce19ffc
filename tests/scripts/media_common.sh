# Shared by the media scripts of the chain and raw-preview tests: messages,
# and building a media folder once. The sourcing script sets MEDIA_NAME (the
# prefix of its messages) and defines build_key (prints what the build
# depends on, hashed) and build_all <staging folder>.

log() { printf '%s: %s\n' "$MEDIA_NAME" "$*" >&2; }
die() { log "error: $*"; exit 1; }

# The first line of a command's output (without a pipe into head, whose
# early exit would end the command with SIGPIPE under pipefail).
first_line() {
    local out
    out=$("$@" 2>&1 || true)
    printf '%s\n' "${out%%$'\n'*}"
}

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
# hash_host_files <entry...>: sha256sum of every host file.
hash_host_files() {
    local entry source
    for entry in "$@"; do
        IFS='|' read -r _ source _ <<<"$entry"
        [[ $source == @* ]] || sha256sum "$source"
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

# build_media <outdir>: builds the media with build_all in a staging folder
# and moves it into place when complete. A folder that holds a complete build
# for the same key (.stamp and manifest.txt) is kept; concurrent runs wait
# for each other on <outdir>.lock.
build_media() {
    local out=$1 key staging
    mkdir -p "$(dirname "$out")"
    exec 9>"$out.lock"
    flock 9
    key=$(build_key)
    if [[ -f $out/.stamp && $(<"$out/.stamp") == "$key" && -f $out/manifest.txt ]]; then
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
    log "built $out"
}
