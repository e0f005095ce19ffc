#!/usr/bin/env bash
# Shared by the benchmark scripts (sourced, not run): timing helpers and the
# 2 GiB FAT32 image they measure on. Needs WORK (the work folder) set.

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }

best_of_five() {  # best_of_five <command...>: prints the shortest time
    local best="" t0 t1 t
    for _ in 1 2 3 4 5; do
        t0=$(now)
        "$@" >/dev/null 2>&1
        t1=$(now)
        t=$(elapsed "$t0" "$t1")
        if [[ -z $best ]] || (($(echo "$t < $best" | bc -l))); then best=$t; fi
    done
    echo "$best"
}

# fill_with_files <image> <bytes> <per folder>: copies real files (from
# /usr/lib/x86_64-linux-gnu, /usr/share and /usr/bin) onto the FAT image
# until about <bytes> are used, <per folder> files in each folder /D<n>;
# prints "<bytes used> <files>".
fill_with_files() {
    local image=$1 limit=$2 per=$3 used=0 dir index=0 size file
    for dir in /usr/lib/x86_64-linux-gnu /usr/share /usr/bin; do
        while IFS= read -r -d '' file; do
            size=$(stat -c %s "$file")
            ((used + size <= limit)) || continue
            if ((index % per == 0)); then mmd -i "$image" "::/D$((index / per))"; fi
            mcopy -i "$image" -D A "$file" "::/D$((index / per))/" 2>/dev/null || continue
            used=$((used + size))
            index=$((index + 1))
            ((used < limit - 65536)) || break 2
        done < <(find "$dir" -type f -size +0 -readable -print0 | sort -z)
    done
    echo "$used $index"
}

# make_filled: $WORK/filled.img, a 2 GiB FAT32 volume about 70 % full of real
# files; made once, kept for later runs.
make_filled() {
    local image=$WORK/filled.img used index
    [[ -f $image && -f $image.done ]] && return 0
    rm -f "$image" "$image.done"
    mkfs.fat -C -F 32 -S 512 -s 8 -i 4b56f001 -n FILLED "$image" $((2 * 1024 * 1024)) >/dev/null
    read -r used index < <(fill_with_files "$image" $((2 * 1024 * 1024 * 1024 * 70 / 100)) 400)
    echo "$used bytes in $index files" >"$image.done"
}
