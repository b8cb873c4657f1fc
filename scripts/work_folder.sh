# Sourced by the measuring scripts: makes one folder under TMPDIR (or
# /tmp) for what their runs write, named after the script, in $work, and
# removes it when the script ends, however it ends (an interrupt or a
# termination ends the script through its exit handler).
work=$(mktemp -d "${TMPDIR:-/tmp}/$(basename "$0" .sh).XXXXXX")
remove_work_folder() { rm -rf "$work"; }
trap remove_work_folder EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
