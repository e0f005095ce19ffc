#!/usr/bin/env bash
# What a test run may not leave changed on the machine, so that a run of the
# whole suite can be checked against the state before it:
#
#   machine_state.sh snapshot <file> <checkout>   writes the state to <file>
#   machine_state.sh compare <file> <checkout>    exits 1, listing what
#                                                 differs, when the state
#                                                 is not the one in <file>
#
# The state: the settings and the default save folder of the user running
# the tests and of "nobody" (~/.config/Kestrelvault, Qt's ~/.config/QtProject.conf,
# ~/RecoveredFiles, each with its files' sizes and checksums, or "absent"),
# the loop devices whose backing file lies in the checkout or under /tmp,
# the mounts in the checkout or under /tmp, and the test folders under /tmp
# (the kv*, kestrelvault* and xvfb-run.* names the tests give theirs, and
# Qt's runtime-<user> folder).
set -euo pipefail

readonly MODE=${1:?usage: machine_state.sh snapshot|compare <file> <checkout>}
readonly FILE=${2:?usage}
readonly CHECKOUT=${3:?usage}

# The user running the tests, and "nobody", whom tests name as the invoking
# user (PKEXEC_UID) of a root instance.
homes=("$(getent passwd "$(id -u)" | cut -d : -f 6)")
[[ -n ${homes[0]} ]] || homes=("$HOME")
nobody_home=$(getent passwd nobody | cut -d : -f 6) && [[ -n $nobody_home ]] && homes+=("$nobody_home")

tree() {  # tree <path>: the path's files with sizes and checksums, or "absent"
    local path=$1
    if [[ ! -e $path && ! -L $path ]]; then
        echo "$path absent"
        return
    fi
    find "$path" -printf '%p %y %s\n' | LC_ALL=C sort
    find "$path" -type f -exec sha256sum {} + | LC_ALL=C sort -k 2
}

snapshot() {
    local home
    for home in "${homes[@]}"; do
        tree "$home/.config/Kestrelvault"
        tree "$home/.config/QtProject.conf"
        tree "$home/RecoveredFiles"
    done
    # Loop devices backed by a file of the checkout or of /tmp.
    losetup -a -n -O NAME,BACK-FILE 2>/dev/null | awk -v c="$CHECKOUT" \
        '{ if (index($2, c "/") == 1 || index($2, "/tmp/") == 1) print "loop " $0 }' | LC_ALL=C sort
    # Mounts inside the checkout or under /tmp (field 5 of mountinfo).
    awk -v c="$CHECKOUT" '{ if (index($5, c "/") == 1 || index($5, "/tmp/") == 1) print "mount " $5 " " $9 " " $10 }' \
        /proc/self/mountinfo | LC_ALL=C sort
    find /tmp -mindepth 1 -maxdepth 1 \( -iname 'kv*' -o -iname 'kestrelvault*' -o -name 'xvfb-run.*' -o -name 'runtime-*' \) \
        -printf 'tmp %f\n' | LC_ALL=C sort
}

case $MODE in
    snapshot) snapshot >"$FILE" ;;
    compare)
        if ! changes=$(diff "$FILE" <(snapshot)); then
            echo "The test run changed the machine ('<' before, '>' after):"
            printf '%s\n' "$changes"
            exit 1
        fi
        echo "The test run left the user's settings, ~/RecoveredFiles, loop devices, mounts and /tmp as they were."
        ;;
    *)
        echo "usage: machine_state.sh snapshot|compare <file> <checkout>" >&2
        exit 2
        ;;
esac
