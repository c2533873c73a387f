#!/usr/bin/env bash
# Installs the engine into a temporary prefix, builds a tiny model project outside the tree
# against it with find_package(qun) and qun_add_model, and runs the model.
. "$(dirname "$0")/lib.sh" "$@"
set -e

build_installed "qun_add_model(tiny tiny.cpp)"

actual=$("$work/project/build/tiny")
expected=$'QUN mono-threaded engine. Version: Engines: d20101124\nscheduler [0ms] deadlock!'
if [ "$actual" != "$expected" ]; then
  fail "unexpected output of the installed-package model:"
  echo "$actual"
fi
finish "installed package builds and runs a model"
