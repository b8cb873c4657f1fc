#!/usr/bin/env bash
# Builds the tests of utils/, rtc/, channel/, core/, core/session/ and the relay
# association (service/zib/) with ThreadSanitizer in
# build/tsan and runs them. Exits non-zero on a build failure, a failed test or
# any ThreadSanitizer report (a report makes its test exit with code 66).
# Run it after every change that adds or changes threads.
#
# ORU_TSAN_JOBS sets the build and test parallelism (default 4). The build
# folder is separate from scripts/test.sh's: the two sanitizers cannot share
# a process.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/deps.sh

jobs=${ORU_TSAN_JOBS:-4}
build="$root/build/tsan"
targets=(utils_test rtc_test rpc_test channel_test core_test session_test analytics_test
         directory_test sharer_session_test zib_association_test directory_client_test
         server_e2e_test
         kiln_session_test brokered_e2e_test
         client_control_test automation_test
         channel_host_process_test service_link_test)
# The clipboard object's monitor and paste wait, over a fake and over Qt.
targets+=(clipboard_channel_ex_test system_clipboard_qt_test)
# The package repository's lock, cancel and release against a content server.
targets+=(binary_repo_test)

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
    -DORU_TSAN=ON -DORU_SANITIZE=OFF -DORU_BUILD_TESTS=ON -DORU_BUILD_BENCH=OFF
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# second_deadlock_stack names both stacks of a lock-order report; the
# suppressions file holds only third-party libraries' own internals, each with
# its reason.
export TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp}
# The name resolver's multicast methods send to 224.0.0.251 and 224.0.0.252;
# tests leave them out.
export ORU_RESOLVER_NO_MULTICAST=1
label=$(IFS='|'; echo "^(${targets[*]})\$")
ctest --test-dir "$build" --output-on-failure -j "$jobs" -L "$label"
