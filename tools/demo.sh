#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds ortix and runs it on the small raw file the repository ships.
set -e
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DORTIX_TESTS=OFF >/dev/null
cmake --build build-demo --target ortix
out=$(mktemp -d)
cp demo/Kodak_DC50_DC0010S.kdc "$out/"
build-demo/ortix -i -v "$out/Kodak_DC50_DC0010S.kdc"
build-demo/ortix -v "$out/Kodak_DC50_DC0010S.kdc"
echo "picture: $out/Kodak_DC50_DC0010S.ppm"
head -c 15 "$out/Kodak_DC50_DC0010S.ppm" | head -2
