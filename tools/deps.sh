#!/bin/sh
# Installs the build and test tools when they are missing (Debian packages).
set -e
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v ninja >/dev/null 2>&1 || need="$need ninja-build"
command -v g++ >/dev/null 2>&1 || need="$need g++"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev googletest"
# The writer tests open the pictures with ImageMagick's identify.
command -v identify >/dev/null 2>&1 || need="$need imagemagick"
if [ -n "$ORTIX_WANT_EXTRAS" ]; then
  command -v clang++ >/dev/null 2>&1 || need="$need clang"
fi
if [ -n "$need" ]; then
  echo "installing:$need"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need
fi
