#!/usr/bin/env bash
# The search and tools pages in the real window under Xvfb, with the real
# bridge and plug-ins (xvfb_tools.cpp drives them):
#
#   xvfb_tools.sh <driver> <application folder> <output folder>
#
# Volume A: a FAT16 image of real files (text files deleted with mtools,
# pictures kept), attached
# read-only (losetup -r) and mounted read-only with fusefat; its normal scan
# is searched for "txt" and the matches saved, and the whole flow saves its
# sector scan's hits: each saved file must equal its original, and the image
# must be unchanged. Volume B: a FAT16 image
# FILE attached read-write and mounted with fusefat: the erase must leave it
# all zeros, and the format offer must start the stand-in "gnome-disks" put
# first on PATH. Screenshots (PNG) stay in the output folder.
#
# Needs root, losetup, fusefat, xvfb-run, mkfs.fat and mtools; exits 77
# (skipped) when any is missing.
set -euo pipefail

readonly DRIVER=${1:?usage: xvfb_tools.sh <driver> <application folder> <output folder>}
readonly APP=${2:?usage}
readonly OUT=${3:?usage}
export SOURCE_DATE_EPOCH=1704067200 TZ=UTC MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8

skip() { echo "SKIP: $*"; exit 77; }
[[ $(id -u) == 0 ]] || skip "needs root (loop devices, FUSE mounts)"
for tool in losetup fusefat fusermount xvfb-run mkfs.fat mcopy mdel mmd cmp sha256sum; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -e /dev/fuse ]] || skip "no /dev/fuse"
losetup -f >/dev/null 2>&1 || skip "no free loop device"

rm -rf "$OUT"
mkdir -p "$OUT/orig" "$OUT/pics" "$OUT/saves" "$OUT/flow-saves" "$OUT/mnt-a" "$OUT/mnt-b" "$OUT/standin"
WORK=$(mktemp -d /tmp/kv-xvfb-tools.XXXXXX)
LOOP_A= LOOP_B=
cleanup() {
    set +e
    mountpoint -q "$OUT/mnt-a" && fusermount -u "$OUT/mnt-a"
    mountpoint -q "$OUT/mnt-b" && fusermount -u "$OUT/mnt-b"
    sleep 0.3
    [[ -n $LOOP_A ]] && losetup -d "$LOOP_A"
    [[ -n $LOOP_B ]] && losetup -d "$LOOP_B"
    rm -rf "$WORK"
}
trap cleanup EXIT

# Volume A: real files from the system, in folders; some deleted.
A=$WORK/a.img
mkfs.fat -C -F 16 -s 2 -i 4b56a001 -n SEARCHME "$A" 16384 >/dev/null
mmd -i "$A" ::/docs ::/misc
n=0
for f in /usr/share/common-licenses/GPL-2 /usr/share/common-licenses/Apache-2.0 /usr/share/common-licenses/BSD \
         /usr/share/common-licenses/MPL-2.0 /etc/services /usr/share/common-licenses/Artistic; do
    [[ -f $f ]] || continue
    n=$((n + 1))
    dir=docs; ((n % 2)) || dir=misc
    cp "$f" "$OUT/orig/file$n.txt"
    mcopy -i "$A" "$f" "::/$dir/file$n.txt"
    echo "$dir/file$n.txt" >>"$WORK/placed"
done
[[ $n -ge 3 ]] || skip "too few host files for volume A"
# Pictures the sector scan carves (packages cmake-data, libpython3.11-testsuite).
# Each hit must equal one of them, so a picture that is missing or that this
# machine has changed (not its package's, see packaged_file) is replaced by
# one written by make_format_sample.py.
MEDIA_NAME=xvfb_tools
# shellcheck source=../../scripts/media_common.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../scripts/media_common.sh"
mmd -i "$A" ::/pics
p=0
for f in /usr/share/cmake-3.25/Templates/Windows/ApplicationIcon.png /usr/share/cmake-3.25/Templates/Windows/SplashScreen.png \
         /usr/lib/python3.11/test/imghdrdata/python.png; do
    p=$((p + 1))
    pic=$OUT/pics/pic$p.png
    kind=png; ((p == 1)) || kind=png-$p
    [[ $(host_or_made "$kind" "$f" "$pic") == "$pic" ]] || cp "$f" "$pic"
    mcopy -i "$A" "$pic" "::/pics/pic$p.png"
done
# delete every file of A: the normal scan finds them as deleted entries
while read -r rel; do mdel -i "$A" "::/$rel"; done <"$WORK/placed"
sha_a=$(sha256sum "$A" | cut -d ' ' -f 1)

# Volume B: an image file to erase.
B=$WORK/b.img
mkfs.fat -C -F 16 -s 1 -i 4b56b002 -n ERASEME "$B" 8192 >/dev/null
# (A text written here; yes ends by SIGPIPE, outside the pipefail.)
head -c 20000 < <(yes 'A line of the volume to erase.') >"$WORK/erase.txt"
mcopy -i "$B" "$WORK/erase.txt" ::/services.txt

LOOP_A=$(losetup -r -f --show "$A")
LOOP_B=$(losetup -f --show "$B")
fusefat -o ro,fsname="$LOOP_A" "$LOOP_A" "$OUT/mnt-a"
fusefat -o ro,fsname="$LOOP_B" "$LOOP_B" "$OUT/mnt-b"

# The stand-in disk utility, first on PATH.
cat >"$OUT/standin/gnome-disks" <<STANDIN
#!/bin/sh
echo started >"$OUT/standin-started"
STANDIN
chmod 755 "$OUT/standin/gnome-disks"

# The window manager, when there is one, frames the window as a desktop
# would; it ends with the driver (and with its X server).
# shellcheck disable=SC2016
with_wm='if command -v openbox >/dev/null; then openbox >/dev/null 2>&1 & wm=$!; sleep 0.5; fi
"$0"; rc=$?; [ -n "${wm:-}" ] && kill "$wm" && wait "$wm" 2>/dev/null; exit $rc'
status=0
env PATH="$OUT/standin:$PATH" KV_MAIN_BUNDLE="$APP" \
    KV_XVFB_MOUNT_A="$OUT/mnt-a" KV_XVFB_MOUNT_B="$OUT/mnt-b" KV_XVFB_DEVICE_B="$LOOP_B" \
    KV_XVFB_OUT="$OUT" KV_XVFB_STANDIN_MARK="$OUT/standin-started" \
    xvfb-run -a -s "-screen 0 1280x900x24" sh -c "$with_wm" "$DRIVER" || status=$?
[[ $status == 0 ]] || { echo "FAIL: the driver ended with $status"; exit 1; }

# Every saved file equals its original; the dated folder is the only one.
dated=$(find "$OUT/saves" -mindepth 1 -maxdepth 1 -type d -name '*_Recovered')
[[ $(printf '%s\n' "$dated" | wc -l) == 1 && -n $dated ]] || { echo "FAIL: no single dated folder"; exit 1; }
saved=0
while IFS= read -r -d '' file; do
    # A deleted 8.3 name reads "~ILE1.TXT" for "file1.txt": the original is
    # the one whose name, in lower case, ends the same after its first letter.
    name=$(basename "$file" | tr '[:upper:]' '[:lower:]')
    originals=("$OUT"/orig/?"${name#?}")
    [[ ${#originals[@]} == 1 && -f ${originals[0]} ]] || { echo "FAIL: no original for $file"; exit 1; }
    cmp "$file" "${originals[0]}" || { echo "FAIL: $file differs from its original"; exit 1; }
    saved=$((saved + 1))
done < <(find "$dated" -type f -print0)
[[ $saved -ge 3 ]] || { echo "FAIL: only $saved files saved"; exit 1; }
[[ ! -e $dated/.00 ]] || { echo "FAIL: a marker file was left"; exit 1; }
[[ $(sha256sum "$A" | cut -d ' ' -f 1) == "$sha_a" ]] || { echo "FAIL: volume A changed"; exit 1; }

# The whole flow saved the sector scan's hits twice (the results page, then
# the search page's PNG matches), each hit equal to one of the pictures.
flow_folders=$(find "$OUT/flow-saves" -mindepth 1 -maxdepth 1 -type d -name '*_Recovered' | wc -l)
# (two saves within one second share their dated folder)
[[ $flow_folders -ge 1 ]] || { echo "FAIL: no dated folder from the flow"; exit 1; }
hits=0
while IFS= read -r -d '' file; do
    same=0
    for pic in "$OUT"/pics/*; do cmp -s "$file" "$pic" && same=1; done
    [[ $same == 1 ]] || { echo "FAIL: the hit $file equals no picture"; exit 1; }
    hits=$((hits + 1))
done < <(find "$OUT/flow-saves" -type f -print0)
[[ $hits -ge 3 ]] || { echo "FAIL: only $hits hits saved by the flow"; exit 1; }

# Volume B is all zeros.
size=$(stat -c %s "$B")
cmp -n "$size" "$B" /dev/zero || { echo "FAIL: volume B is not all zeros"; exit 1; }
[[ -e $OUT/standin-started ]] || { echo "FAIL: the stand-in disk utility did not start"; exit 1; }
echo "PASS: $saved files saved and equal; $hits hits saved by the flow; volume B erased; screenshots in $OUT"
