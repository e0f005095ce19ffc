#!/usr/bin/env bash
# Builds the validators' libFuzzer target in a clang tree of its own and runs
# it for a fixed time on seeds made from the validator samples. Any finding
# (a sanitizer report, a crash, a timeout) fails the run; the input that
# caused it is left in <builddir>/findings.
#
#   run_validator_fuzz.sh <srcdir> <builddir> <samplesdir> <seconds>
#
# Exit 77 (skipped) when clang++ or its libFuzzer runtime is missing
# (packages clang-14 libclang-rt-14-dev).
set -euo pipefail

readonly SRC=${1:?usage: run_validator_fuzz.sh <srcdir> <builddir> <samplesdir> <seconds>}
readonly BUILD=${2:?} SAMPLES=${3:?} SECONDS_TO_RUN=${4:?}

readonly FUZZ_NAME=run_validator_fuzz
# shellcheck source=fuzz_common.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/fuzz_common.sh"
fuzz_build "$SRC" "$BUILD" kv_fuzz_validators

# Seeds: every sample with the name of its validator in front (byte 0xFF,
# the name, a NUL), sector size 512, DWG version 9, bound 1 MiB; the first
# 64 KiB of each is enough to reach into its structures.
seeds=$BUILD/seeds corpus=$BUILD/corpus findings=$BUILD/findings
rm -rf "$seeds" "$findings"
mkdir -p "$seeds" "$corpus" "$findings"
while IFS=$'\t' read -r name file validator _; do
    name=${name#name=} file=${file#file=} validator=${validator#validator=}
    {
        printf '\377%s\000\000\000\000\000\020\000' "$validator"
        head -c 65536 "$SAMPLES/$file"
    } >"$seeds/$name"
done < <(grep -v '^#' "$SAMPLES/samples.txt")

log "fuzzing for $SECONDS_TO_RUN s"
"$BUILD/tests/fuzz/kv_fuzz_validators" -max_total_time="$SECONDS_TO_RUN" -timeout=20 -rss_limit_mb=4096 \
    -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" "$seeds"
