#!/usr/bin/env bash
# Installs the engine into a temporary prefix, builds a tiny model project outside the tree
# against it with find_package(qun) and qun_add_model, and runs the model.
. "$(dirname "$0")/lib.sh" "$@"
set -e

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"

flags=$(sed -n 's/^CMAKE_CXX_FLAGS:STRING=//p' "$build/CMakeCache.txt")
ldflags=$(sed -n 's/^CMAKE_EXE_LINKER_FLAGS:STRING=//p' "$build/CMakeCache.txt")

mkdir -p "$work/project"
cat > "$work/project/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.20)
project(tiny LANGUAGES CXX)
find_package(qun 0.1 REQUIRED)
qun_add_model(tiny tiny.cpp)
CM
cat > "$work/project/tiny.cpp" <<'CPP'
#include "qun.hpp"

// The smallest model there is: a root compound with nothing inside.
Compound* Compound::Create(int, char**) { return new Compound("top", nullptr); }
CPP

cmake -S "$work/project" -B "$work/project/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" > "$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/project/build" > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }

actual=$("$work/project/build/tiny")
expected=$'QUN mono-threaded engine. Version: Engines: d20101124\nscheduler [0ms] deadlock!'
if [ "$actual" != "$expected" ]; then
  fail "unexpected output of the installed-package model:"
  echo "$actual"
fi
finish "installed package builds and runs a model"
