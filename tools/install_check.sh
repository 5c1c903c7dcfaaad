#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build in build/ into a temporary prefix, builds the examples
# against the installed library (with pkg-config, and with find_package in
# CMake) and runs them on the demo file.
set -e
cd "$(dirname "$0")/.."
build=${1:-build}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
pcdir=$(dirname "$(find "$prefix" -name ortix.pc | head -n 1)")
export PKG_CONFIG_PATH="$pcdir"
libdir=$(pkg-config --variable=libdir ortix)
c++ -std=c++17 -Wall -Werror examples/ortix_info.cpp $(pkg-config --cflags --libs ortix) \
  -o "$prefix/ortix_info"
cc -Wall -Werror examples/ortix_info_c.c $(pkg-config --cflags --libs ortix) \
  -o "$prefix/ortix_info_c"
cmake -S examples -B "$prefix/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/cmake-build" >/dev/null
demo=demo/Kodak_DC50_DC0010S.kdc
for program in "$prefix/ortix_info" "$prefix/ortix_info_c" "$prefix/cmake-build/ortix_info"; do
  LD_LIBRARY_PATH="$libdir" "$program" "$demo" >"$prefix/out.txt"
  cat "$prefix/out.txt"
  grep -q "Kodak" "$prefix/out.txt"
done
LD_LIBRARY_PATH="$libdir" "$prefix/ortix_info" "$demo" | grep -q "picture 768 x 512, 8 bits"
echo "install check passed"
