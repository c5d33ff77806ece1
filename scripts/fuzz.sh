#!/usr/bin/env bash
# Builds the fuzz targets of the readers of outside files with AddressSanitizer
# and UBSan in build-fuzz/ and runs each for a while from its seed corpus.
#   scripts/fuzz.sh [SECONDS_PER_TARGET [SEED]]     default 10 s, seed 1
# A finding stops the run with a non-zero status; the input is kept in
# build-fuzz/findings/<target>-crash.bin and replays with
#   build-fuzz/fuzz_<target> --replay build-fuzz/findings/<target>-crash.bin
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
seed=${2:-1}
build="$here/build-fuzz"
targets=(xml report expression docx odt packet mailqueue channel)

cmake -S "$here/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ >/dev/null
ninja -C "$build" -j"${FUZZ_JOBS:-4}" >/dev/null

export ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=1024:detect_leaks=0:abort_on_error=1:handle_segv=1:handle_sigbus=1:handle_sigfpe=1:handle_sigill=1:handle_abort=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
findings="$build/findings"
mkdir -p "$findings"
status=0
for t in "${targets[@]}"; do
    rm -f "$findings/$t-crash.bin"
    if ! "$build/fuzz_$t" "$here/fuzz/corpus/$t" "$findings" "$seconds" "$seed"; then
        echo "fuzz $t: FINDING (input in $findings/$t-crash.bin)" >&2
        status=1
    fi
done
exit $status
