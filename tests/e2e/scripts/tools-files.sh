#!/usr/bin/env bash
# The files the companion tools write. Beyond a file-size limit a tool is not killed by SIGXFSZ
# (nothing here ignores it for them): the write fails, the tool says "File too large", exits
# with 1, and qun-lts-convert leaves no temporary copy beside a file converted onto itself.
# qun-lts2dot --svg makes its temporary files with fresh names beside the output and renames
# the picture onto it, so that a link planted under the old fixed name or at the output is not
# followed, and hands dot its file names so that none reads as an option. The SVG cases run a
# stand-in for Graphviz's dot that parses its command line as dot does.
#   tools-files.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"

# limited NAME KB COMMAND...: runs COMMAND under a file-size limit, output in NAME.out and
# NAME.err, status in NAME.status.
limited() {
  local name=$1 kb=$2
  shift 2
  (ulimit -f "$kb" && exec "$@" > "$name.out" 2> "$name.err")
  echo $? > "$name.status"
}

# expect_too_large NAME MESSAGE
expect_too_large() {
  [ "$(cat "$1.status")" = 1 ] || fail "$1: status $(cat "$1.status"), expected 1 ($(head -c 200 "$1.err"))"
  printf '%s\n' "$2" > "$1.want"
  check "$1: standard error" "$1.want" "$1.err"
}

"$bin/philosophers" 6 --bfs -o big > /dev/null || fail "philosophers 6 --bfs failed"
cp big.aut big.orig

# Converted onto itself: the original stays, no copy is left beside it.
limited convert 16 "$bin/qun-lts-convert" big.aut -o big.aut
expect_too_large convert "qun-lts-convert: big.aut: cannot write: File too large"
cmp -s big.orig big.aut || fail "convert: the original was changed"
leftover=$(ls big.aut.* 2> /dev/null)
[ -z "$leftover" ] || fail "convert: left behind: $leftover"
limited convert-new 16 "$bin/qun-lts-convert" big.aut -o strict.aut
expect_too_large convert-new "qun-lts-convert: strict.aut: cannot write: File too large"
limited dot 16 "$bin/qun-lts2dot" --max-states 0 big -o big.dot
expect_too_large dot "qun-lts2dot: big.dot: cannot write: File too large"
limited dot-stdout 16 sh -c "exec '$bin/qun-lts2dot' --max-states 0 big > big-stdout.dot"
expect_too_large dot-stdout "qun-lts2dot: cannot write standard output: File too large"

# A stand-in for dot: options begin with "-" (-o takes the next word or the rest of its own),
# one input file; it fails on an option it does not know, as dot does.
mkdir fakebin
cat > fakebin/dot << 'DOT'
#!/bin/sh
out= in=
while [ $# -gt 0 ]; do
  case $1 in
    -T*) ;;
    -o) shift; out=$1 ;;
    -o*) out=${1#-o} ;;
    -*) echo "dot: unknown option $1" >&2; exit 1 ;;
    *) in=$1 ;;
  esac
  shift
done
[ -n "$out" ] && [ -f "$in" ] || { echo "dot: no input or output" >&2; exit 1; }
printf '<svg><!-- %s lines --></svg>\n' "$(wc -l < "$in")" > "$out"
DOT
chmod +x fakebin/dot
svg() { PATH="$work/fakebin:$PATH" "$bin/qun-lts2dot" --svg "$@"; }

"$bin/pingpong" --bfs -o g > /dev/null
echo victim > victim
ln -s victim g.svg.dot.tmp
svg g 2> svg.err || fail "--svg g: status $? ($(cat svg.err))"
[ "$(cat victim)" = victim ] || fail "--svg followed a link planted at g.svg.dot.tmp"
grep -q '^<svg>' g.svg || fail "--svg g: no picture in g.svg"
[ "$(stat -c %a g.svg)" = "$(printf '%o' $((0666 & ~$(umask))))" ] ||
  fail "--svg g: g.svg has mode $(stat -c %a g.svg), not the one the umask leaves"
# A link at the output itself is replaced, not written through.
echo other > other
ln -s other linked.svg
svg g -o linked.svg 2> svg-linked.err || fail "--svg -o linked.svg: status $? ($(cat svg-linked.err))"
[ "$(cat other)" = other ] || fail "--svg wrote through the link linked.svg"
[ -L linked.svg ] && fail "--svg left the link linked.svg in place"
leftover=$(ls g.svg.* linked.svg.* 2> /dev/null | grep -v '^g.svg.dot.tmp$')
[ -z "$leftover" ] || fail "--svg left behind: $leftover"

# Beyond the limit the DOT text cannot be written: the output is named, nothing is left.
mkdir limited-svg && cp big.aut limited-svg/
(cd limited-svg && PATH="$work/fakebin:$PATH" limited svg 16 "$bin/qun-lts2dot" --svg --max-states 0 big)
expect_too_large limited-svg/svg "qun-lts2dot: big.svg: cannot write: File too large"
leftover=$(cd limited-svg && ls | grep -v '^big.aut$\|^svg\.')
[ -z "$leftover" ] || fail "--svg beyond the limit left behind: $leftover"

# Names that begin with "-".
cp g.aut ./-dash.aut
svg -- -dash 2> svg-dash.err || fail "--svg -- -dash: status $? ($(cat svg-dash.err))"
grep -q '^<svg>' ./-dash.svg || fail "--svg -- -dash: no picture in -dash.svg"
svg g -o -out.svg 2> svg-out.err || fail "--svg -o -out.svg: status $? ($(cat svg-out.err))"
grep -q '^<svg>' ./-out.svg || fail "--svg -o -out.svg: no picture in -out.svg"

finish "file-size limits and temporary files of the tools hold"
