#!/usr/bin/env bash
# The start through the real pkexec: a test user (made here) starts the
# end-to-end program (rootstart/pkexec_e2e.cpp) on an Xvfb display of their
# own with openbox; it relaunches itself through /usr/bin/pkexec, which a
# local polkit rule of this run allows that user without a password (a system
# D-Bus and polkitd are started here when none runs), and its root instance
# scans and saves a fusefat volume that root mounted into the user's
# ~/RecoveredFiles under strace. The screenshots stay in <shots>.
#
#   e2e_pkexec.sh <e2e program> <application folder> <card image> <shots>
#
# Everything made is undone on the way out, also on failure: the polkit rule
# and action, the D-Bus and polkitd started, the mount, the loop device, the
# user and the scratch folder. Exits 77 (skipped) where the machine cannot run
# it, and when the save ran with root's file-system identity throughout (the
# check of what strace saw then does not apply; the log says what root did).
set -euo pipefail
program=$(realpath "$1") app=$(realpath "$2") card=$(realpath "$3") shots=$(realpath -m "$4")

skip() { echo "skipped: $*"; exit 77; }
[[ $(id -u) == 0 ]] || skip "needs root (a user, a loop device, a mount, polkit)"
[[ -u /usr/bin/pkexec ]] || skip "/usr/bin/pkexec is not installed setuid (package pkexec)"
[[ -x /usr/lib/polkit-1/polkitd ]] || skip "polkitd is not installed (package polkitd)"
for command in dbus-daemon xvfb-run Xvfb openbox fusefat strace useradd userdel runuser losetup; do
    command -v "$command" >/dev/null || skip "$command is not installed"
done
[[ -r /dev/fuse ]] || skip "no /dev/fuse"
[[ -f $card ]] || skip "no card image at $card"

scratch=$(mktemp -d /tmp/kv-e2e-pkexec.XXXXXX)
chmod 755 "$scratch"
user=kve2e$$
action=org.kestrelvault.e2e$$.run
rule=/etc/polkit-1/rules.d/49-kestrelvault-e2e-$$.rules
policy=/usr/share/polkit-1/actions/$action.policy
dbus_pid='' polkitd_pid='' loop='' mount='' made_user=0 made_run_dbus=0

cleanup() {
    set +e
    [[ -n $mount ]] && { fusermount -u "$mount" 2>/dev/null || umount "$mount"; }
    [[ -n $loop ]] && { sleep 0.3; losetup -d "$loop"; }
    [[ -n $polkitd_pid ]] && { kill "$polkitd_pid"; wait "$polkitd_pid" 2>/dev/null; }
    if [[ -n $dbus_pid ]]; then
        kill "$dbus_pid"
        for _ in $(seq 50); do kill -0 "$dbus_pid" 2>/dev/null || break; sleep 0.1; done
        rm -f /run/dbus/system_bus_socket /run/dbus/pid
        [[ $made_run_dbus == 1 ]] && rmdir /run/dbus 2>/dev/null
    fi
    rm -f "$rule" "$policy"
    if [[ $made_user == 1 ]]; then
        for pid in $(pgrep -u "$user"); do kill -KILL "$pid"; done
        sleep 0.2
        userdel "$user"
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# The user, with a home in the scratch folder.
home=$scratch/home
useradd -m -d "$home" -U -s /bin/sh "$user" >/dev/null
made_user=1
uid=$(id -u "$user")

# A bundle of the application for the program: the program itself, and
# the application's plug-ins, headers and resources.
bundle=$scratch/Kestrelvault.app
mkdir -p "$bundle/Contents/MacOS"
cp "$program" "$bundle/Contents/MacOS/kv_pkexec_e2e"
for part in PlugIns FileHeader Resources; do ln -s "$app/Contents/$part" "$bundle/Contents/$part"; done
exe=$bundle/Contents/MacOS/kv_pkexec_e2e

# The card, read-only on a loop device, mounted by root with fusefat.
cp "$card" "$scratch/card.img"
sum=$(sha256sum <"$scratch/card.img")
loop=$(losetup -r -f --show "$scratch/card.img")
mount=$scratch/KVE2ECARD
mkdir "$mount"
fusefat -o "ro,fsname=$loop" "$loop" "$mount"

rm -rf "$shots"
mkdir -p "$shots"
chmod 755 "$shots"
cat >"$scratch/e2e.conf" <<EOF
uid=$uid
home=$home
mount=$mount
shots=$shots
strace=$scratch/save.strace
EOF

# polkit: an action for the program (a GUI start) and a rule that allows it
# to the test user alone.
cat >"$policy" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE policyconfig PUBLIC "-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd">
<policyconfig>
  <action id="$action">
    <description>Kestrelvault's end-to-end test</description>
    <message>Kestrelvault's end-to-end test</message>
    <defaults><allow_any>auth_admin</allow_any><allow_inactive>auth_admin</allow_inactive><allow_active>auth_admin</allow_active></defaults>
    <annotate key="org.freedesktop.policykit.exec.path">$exe</annotate>
    <annotate key="org.freedesktop.policykit.exec.allow_gui">true</annotate>
  </action>
</policyconfig>
EOF
cat >"$rule" <<EOF
polkit.addRule(function(action, subject) {
    if (action.id == "$action" && subject.user == "$user") return polkit.Result.YES;
});
EOF

# The system bus and polkitd, when none runs.
if ! dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1; then
    [[ -d /run/dbus ]] || { mkdir -p /run/dbus; made_run_dbus=1; }
    rm -f /run/dbus/system_bus_socket /run/dbus/pid
    dbus_pid=$(dbus-daemon --system --fork --print-pid)
fi
if ! dbus-send --system --print-reply --dest=org.freedesktop.PolicyKit1 /org/freedesktop/PolicyKit1/Authority \
        org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1; then
    /usr/lib/polkit-1/polkitd --no-debug >"$scratch/polkitd.log" 2>&1 &
    polkitd_pid=$!
    for _ in $(seq 100); do
        dbus-send --system --print-reply --dest=org.freedesktop.PolicyKit1 /org/freedesktop/PolicyKit1/Authority \
            org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && break
        sleep 0.1
    done
fi

# The user's session: their Xvfb display with openbox; the program as they start it.
runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    xvfb-run -a -s "-screen 0 1280x900x24" sh -c "openbox >/dev/null 2>&1 & sleep 1; '$exe'" ||
    true

status=$(cat "$scratch/e2e-status" 2>/dev/null || echo none)
cat "$scratch/e2e-result.txt" 2>/dev/null || echo "the root instance wrote no log"
[[ $(sha256sum <"$scratch/card.img") == "$sum" ]] || { echo "FAIL: the card image changed"; exit 1; }
[[ $status == 0 ]] || { echo "FAIL: the root instance reported $status failure(s)"; exit 1; }
if grep -q '^SKIP' "$scratch/e2e-result.txt"; then
    echo "skipped: the strace check of the save does not apply to this build (see SKIP above)"
    exit 77
fi
echo "passed"
