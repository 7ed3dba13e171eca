# shellcheck shell=bash disable=SC2034,SC2154
# Sourced by scripts/harden and scripts/fuzz-campaign: the fuzz build in
# build/fuzz (clang, ASan and UBSan, libFuzzer) and what every run of a
# target is given. Expects $root, the repository.

# shellcheck source=scripts/line-tables.sh
. "$root/scripts/line-tables.sh"
fuzz_dir=build/fuzz
# Every target of tests/fuzz: NAME_fuzzer.cpp.
fuzz_targets=()
for source in "$root"/tests/fuzz/*_fuzzer.cpp; do
    source=${source##*/}
    fuzz_targets+=("${source%_fuzzer.cpp}")
done

# Configures build/fuzz and builds the fuzz binaries of the targets named.
build_fuzz_tree() {
    # libclang-rt-14-dev brings libFuzzer and clang's sanitizer runtimes.
    scripts/install-deps clang libclang-rt-14-dev
    local launcher=()
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S . -B "$fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${line_tables[@]}" -DCMAKE_CXX_COMPILER=clang++ \
        -DQK_SANITIZE=address -DQK_FUZZ=ON "${launcher[@]}" \
        -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -Wno-error=return-type-c-linkage" >/dev/null
    cmake --build "$fuzz_dir" -j "$(nproc)" --target "${@/#/fuzz_}"
}

# The options every run of target $1 gets: its dictionary, limits, sanitizers' output.
fuzz_options() {
    local dict=$root/tests/fuzz/dict/$1.dict
    [ -f "$dict" ] && echo "-dict=$dict"
    echo -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 -print_final_stats=1
}

# The sanitizers' settings for fuzzing: leaks checked, a stack with every
# undefined-behaviour report, and a quarantine of freed memory of 16 MiB
# (instead of 256): a use after free is still caught when it follows soon,
# and each run no longer pays for fresh pages, which halved the time of an
# execution of the parsers' targets.
fuzz_env=(ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=16 UBSAN_OPTIONS=print_stacktrace=1)

# Is $1 a target of tests/fuzz?
is_fuzz_target() {
    local target
    for target in "${fuzz_targets[@]}"; do [ "$target" = "$1" ] && return 0; done
    return 1
}
