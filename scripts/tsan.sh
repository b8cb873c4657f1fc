#!/usr/bin/env bash
# Builds every test with ThreadSanitizer in build/tsan and runs them all the
# way scripts/test.sh runs its sanitizer build (the same isolation and
# checks). Exits non-zero on a build failure, a failed test or any
# ThreadSanitizer report: a report makes its process exit with code 66, and
# a test that starts one of our programs fails when that program reports
# (tests/support/sanitizer_report.h, tests/support/sanitizer_report.py).
# Run it after every change that adds or changes threads.
#
# ORU_TSAN_JOBS sets the build and test parallelism (default 4).
exec "$(dirname "$0")/test.sh" --thread
