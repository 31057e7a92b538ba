#!/usr/bin/env bash
# Builds the log readings, kiv_report and their tests with clang and
# ThreadSanitizer in a tree of their own, and runs those tests there (the
# kiv_report tests then run the instrumented kiv_report). Exits non-zero on
# any failure or data race. Usage: run-tsan.sh [BUILD_DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/tsan}
tests=(log_text_test unix_log_test win_log_test kiv_report_test parallel_report_test summary_test
       command_line_test engine_consumers_test background_read_test)
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_BUILD_WINDOWS=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
echo "run-tsan: building ${tests[*]} and kiv_report with ThreadSanitizer"
cmake --build "$build" -j"$jobs" --target kiv_report "${tests[@]}" >/dev/null

# ctest names each case "<program>.<suite>.<case>".
pattern="^($(IFS='|'; echo "${tests[*]}"))\\."
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}"
(cd "$build" && ctest --output-on-failure --no-tests=error -j"$jobs" -R "$pattern")
echo "run-tsan: no failure and no data race"
