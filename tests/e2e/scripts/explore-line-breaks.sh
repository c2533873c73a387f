#!/usr/bin/env bash
# A line break (newline or carriage return) in a label or a state text would split its record:
# the files show a space in its place, so that every record stays one line and the transition
# file passes qun-lts-convert --check, and standard error names the connector or the atom once
# per run, however many records hold it. The run goes on and exits with 0.
#   explore-line-breaks.sh BIN_DIR BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib.sh" "$@"

label="qun: warning: the label of connector 'top/st\\nep' holds a line break; the exploration files show a space in its place"
label_cr="qun: warning: the label of connector 'top/st\\rep' holds a line break; the exploration files show a space in its place"
text="qun: warning: the state text of atom 'top/A' holds a line break; the exploration files show a space in its place"

# Cases: name, operands, traversal, the warnings expected (names of the variables above), the
# line expected in the state or pruned file.
while read -r name operands order warnings file line; do
  mkdir "$name"
  (cd "$name" && exec "$bin/linebreaks" ${operands//,/ } --$order --output run < /dev/null > out 2> err)
  status=$?
  [ "$status" = 0 ] || fail "$name: status $status, expected 0"
  : > "$name/want-err"
  for w in ${warnings//,/ }; do printf '%s\n' "${!w}" >> "$name/want-err"; done
  check "$name: standard error" "$name/want-err" "$name/err"
  "$bin/qun-lts-convert" --check "$name/run.aut" > "$name/check" 2>&1 ||
    fail "$name: $(cat "$name/check")"
  grep -c '' "$name/run.aut" | grep -qx 4 || fail "$name: run.aut has $(grep -c '' "$name/run.aut") lines, expected 4"
  grep -qxF "${line//_/ }" "$name/run.$file" || fail "$name: no line '${line//_/ }' in run.$file"
done << 'CASES'
label-dfs label dfs label aut (0,_top/st_ep/A:inc,_1)
label-bfs label bfs label aut (1,_top/st_ep/A:inc,_2)
label-cr-dfs label-cr dfs label_cr aut (0,_top/st_ep/A:inc,_1)
text-dfs text dfs text state 2_:_v2one_two
text-bfs text bfs text state 1_:_v1one_two
text-cr-bfs text-cr bfs text state 2_:_v2one_two
both-dfs label,text dfs label,text state 1_:_v1one_two
pruned-dfs pruned dfs text pruned 2_||_0,_1,__::_top/step/A:inc[[v2two_PRUNE]]
pruned-bfs pruned bfs text pruned _::_top/step/A:inc[[v2two_PRUNE]]
CASES

finish
