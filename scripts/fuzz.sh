#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a few seconds.
#   scripts/fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPALLIMOR_TESTS=OFF -DPALLIMOR_FUZZ=ON > /dev/null
targets=$(sed -n 's/^pallimor_fuzz_target(\([a-z_]*\).*/\1/p' tests/fuzz/CMakeLists.txt)
cmake --build build-fuzz --target $targets
for t in $targets; do
  mkdir -p build-fuzz/corpus/$t
  echo "fuzzing $t for ${seconds}s"
  build-fuzz/tests/fuzz/$t -max_total_time="$seconds" -timeout=10 -print_final_stats=0 \
    build-fuzz/corpus/$t tests/fuzz/seeds/$t 2> build-fuzz/$t.log || { tail -50 build-fuzz/$t.log; exit 1; }
done
echo "fuzzing: no crash"
