#!/usr/bin/env bash
# Installs the engine into a temporary prefix, builds a tiny model outside the tree with
# qun_add_model_driver from the installed package, and runs it through both loops the step
# driver reaches: the single-step dialogue and the legacy real-time loop.
. "$(dirname "$0")/lib.sh" "$@"
set -e

build_installed "qun_add_model_driver(tiny-step tiny.cpp)"

logo='QUN mono-threaded engine. Version: Engines: d20101124'
actual=$(echo 0 | "$work/project/build/tiny-step" --interactive)
expected="$logo"$'\nList of legal connectors are : \nEnter connector number (Hit 0 to exit) : Exiting ...'
if [ "$actual" != "$expected" ]; then
  fail "unexpected single-step dialogue of the installed driver:"; echo "$actual"
fi
actual=$("$work/project/build/tiny-step" | sed 's/^time : [0-9]*\.[0-9]\{6\}$/time : T/')
expected="$logo"$'\nscheduler [l: 0ms, r: 0ms] deadlock!\ntime : T'
if [ "$actual" != "$expected" ]; then
  fail "unexpected legacy-loop output of the installed driver:"; echo "$actual"
fi
finish "installed package builds and runs a model with the step driver"
