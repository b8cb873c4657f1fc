"""Whether a child process a test started reported a sanitizer error: by the
lines the sanitizers write to standard error, or by the exit status a
sanitizer ends a process with (tests/support/sanitizer_report.h holds the
same table for the C++ tests, with the reasons for the statuses)."""

import subprocess

SANITIZER_LINES = (
    "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
    "ERROR: ThreadSanitizer", "ERROR: UndefinedBehaviorSanitizer", "runtime error:",
)
SANITIZER_EXIT_CODES = (23, 66, 67, 68)
# What the sanitizers read their options from: passed on to the children a
# test starts with an environment of its own.
SANITIZER_OPTIONS = ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS")


def report(output, status):
    """The first report line in output or the sanitizer's exit status
    (status None when the process was killed or not reaped); None when
    neither is there."""
    output = _text(output)
    for line in SANITIZER_LINES:
        if line in output:
            return f'it wrote "{line}"'
    if status in SANITIZER_EXIT_CODES:
        return f"it exited with a sanitizer's status {status}"
    return None


def check(name, output, status, saved=None):
    """Raises AssertionError with what the child said when it reported a
    sanitizer error; saved names the file that holds its output."""
    found = report(output, status)
    if found:
        output = _text(output)
        where = f" (in {saved})" if saved else ""
        raise AssertionError(f"{name} reported a sanitizer error: {found}; its output{where}:\n"
                             f"{output}")


def run(args, **options):
    """subprocess.run for one of our programs, its output captured (unless
    options say where it goes); fails when the program reported a sanitizer
    error."""
    if "stdout" not in options and "stderr" not in options:
        options["capture_output"] = True
    done = subprocess.run(args, **options)
    check(" ".join(map(str, args)), _text(done.stdout) + _text(done.stderr), done.returncode)
    return done


def _text(output):
    if output is None:
        return ""
    return output.decode("utf-8", "replace") if isinstance(output, bytes) else output
