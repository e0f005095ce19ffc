# shellcheck shell=bash
# Shared by the fuzz scripts: building a libFuzzer target in the clang tree
# of its own (configured with -DKV_FUZZ=ON) and the sanitizer options of a
# run. The sourcing script sets FUZZ_NAME (the prefix of its messages).

log() { printf '%s: %s\n' "$FUZZ_NAME" "$*" >&2; }

# fuzz_build <srcdir> <builddir> <target>: configures the tree when needed
# and builds the target; the scripts of both targets share the tree, so the
# build holds <builddir>.lock. Exits 77 (skipped) when clang++ or its
# libFuzzer runtime is missing (packages clang-14 libclang-rt-14-dev).
fuzz_build() {
    local src=$1 build=$2 target=$3 cxx cc
    cxx=$(command -v clang++ || command -v clang++-14 || true)
    cc=$(command -v clang || command -v clang-14 || true)
    if [[ -z $cxx || -z $cc ]]; then
        log "clang++ is not installed (package clang-14): skipped"
        exit 77
    fi
    if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
        "$cxx" -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null; then
        log "clang's libFuzzer runtime is missing (package libclang-rt-14-dev): skipped"
        exit 77
    fi
    mkdir -p "$(dirname "$build")"
    (
        flock 9
        cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON \
            -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"$build.configure.log" 2>&1 ||
            { cat "$build.configure.log" >&2; exit 1; }
        cmake --build "$build" --target "$target"
    ) 9>"$build.lock"
}

# What a finding is: any sanitizer report ends the run at once.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
