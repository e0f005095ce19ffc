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

log() { printf 'run_validator_fuzz: %s\n' "$*" >&2; }

CXX=$(command -v clang++ || command -v clang++-14 || true)
CC=$(command -v clang || command -v clang-14 || true)
if [[ -z $CXX || -z $CC ]]; then
    log "clang++ is not installed (package clang-14): skipped"
    exit 77
fi
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    "$CXX" -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null; then
    log "clang's libFuzzer runtime is missing (package libclang-rt-14-dev): skipped"
    exit 77
fi

cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" >"$BUILD.configure.log" 2>&1 ||
    { cat "$BUILD.configure.log" >&2; exit 1; }
cmake --build "$BUILD" --target kv_fuzz_validators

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

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
log "fuzzing for $SECONDS_TO_RUN s"
"$BUILD/tests/fuzz/kv_fuzz_validators" -max_total_time="$SECONDS_TO_RUN" -timeout=20 -rss_limit_mb=4096 \
    -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" "$seeds"
