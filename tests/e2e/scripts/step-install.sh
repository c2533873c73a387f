#!/usr/bin/env bash
# Installs the engine into a temporary prefix, builds a tiny model outside the tree with
# qun_add_model_driver from the installed package, and runs it through both loops the step
# driver reaches: the single-step dialogue and the legacy real-time loop.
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
qun_add_model_driver(tiny-step tiny.cpp)
CM
cat > "$work/project/tiny.cpp" <<'CPP'
#include "qun.hpp"

// A root compound with nothing inside.
Compound* Compound::Create(int, char**) { return new Compound("top", nullptr); }
CPP

cmake -S "$work/project" -B "$work/project/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" > "$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/project/build" > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }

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
