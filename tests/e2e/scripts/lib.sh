# Shared set-up of the end-to-end scripts; not a test itself. A script begins with
#   . "$(dirname "$0")/lib.sh" "$@"
# and ends with `finish`. The script's arguments are BIN_DIR [BUILD_DIR [SOURCE_DIR]]; after
# the line above it has:
#   bin, build, src   the three folders as absolute paths (build and src empty when not given)
#   work              a fresh temporary folder, removed on exit; it is the current folder
#   fail MESSAGE...   reports a failure as "FAIL: MESSAGE" and counts it in $failures
#   check WHAT EXPECTED-FILE ACTUAL-FILE
#                     the actual file must equal the expected one byte for byte; a failure
#                     shows the difference
#   finish [MESSAGE]  ends the script: status 0, printing MESSAGE, when nothing failed;
#                     otherwise status 1 after the number of failures
set -u

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 BIN_DIR [BUILD_DIR [SOURCE_DIR]]" >&2
  exit 2
fi
# Absolute, so that they survive the change into the work folder.
bin=$(cd "$1" && pwd)
build=
src=
if [ $# -ge 2 ] && [ -n "$2" ]; then build=$(cd "$2" && pwd) || exit 2; fi
if [ $# -ge 3 ] && [ -n "$3" ]; then src=$(cd "$3" && pwd) || exit 2; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

check() {
  if ! cmp -s "$2" "$3"; then
    fail "$1 differs (expected vs actual):"
    # Long lines cut: a failing comparison of long texts must stay readable.
    diff -u "$2" "$3" | head -n 60 | cut -c1-300
  fi
}

# shellcheck disable=SC2120 # the message is optional
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
  fi
  if [ $# -gt 0 ]; then echo "$*"; fi
  exit 0
}
