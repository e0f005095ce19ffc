#!/usr/bin/env bash
# Builds the metadata libFuzzer target in the clang tree of the fuzz targets
# and runs it for a fixed time on seeds made by make_metadata_fuzz_seeds.sh
# (FAT16 and FAT32 volumes with deleted files and folders). Any finding (a
# sanitizer report, a crash, a leak, an input that runs longer than 10 s, a
# huge allocation) fails the run; the input that caused it is left in
# <builddir>/metadata-findings (tests/fuzz/fat_fuzz_input.py unpacks it into
# an image).
#
#   run_metadata_fuzz.sh <srcdir> <builddir> <seconds>
#
# Exit 77 (skipped) when clang++ or its libFuzzer runtime is missing
# (packages clang-14 libclang-rt-14-dev).
set -euo pipefail

readonly SRC=${1:?usage: run_metadata_fuzz.sh <srcdir> <builddir> <seconds>}
readonly BUILD=${2:?} SECONDS_TO_RUN=${3:?}
HERE=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
readonly HERE

readonly FUZZ_NAME=run_metadata_fuzz
# shellcheck source=fuzz_common.sh
source "$HERE/fuzz_common.sh"
fuzz_build "$SRC" "$BUILD" kv_fuzz_metadata

seeds=$BUILD/metadata-seeds corpus=$BUILD/metadata-corpus findings=$BUILD/metadata-findings
"$HERE/make_metadata_fuzz_seeds.sh" "$seeds"
rm -rf "$findings"
mkdir -p "$corpus" "$findings"

# The target takes media of up to 8 MiB (and a 48-byte head); none may run
# longer than 10 s. The FAT16 scan prints its totals on the standard output,
# which is closed.
log "fuzzing for $SECONDS_TO_RUN s"
"$BUILD/tests/fuzz/kv_fuzz_metadata" -max_total_time="$SECONDS_TO_RUN" -timeout=10 -max_len=$((8 * 1048576 + 48)) \
    -rss_limit_mb=2048 -close_fd_mask=1 -dict="$SRC/tests/fuzz/fat_metadata.dict" -artifact_prefix="$findings/" \
    -print_final_stats=1 "$corpus" "$seeds"
