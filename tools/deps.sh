#!/bin/sh
# Installs the build and test tools when they are missing (Debian packages).
# The compiler, CMake, Ninja and GoogleTest are required; ImageMagick (the
# writer tests open pictures with its identify, and skip without it) is
# installed when possible.  ORTIX_WANT_EXTRAS=1 also asks for clang, which
# the fuzz targets need.
set -e
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v ninja >/dev/null 2>&1 || need="$need ninja-build"
command -v g++ >/dev/null 2>&1 || need="$need g++"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev googletest"
if [ -n "$ORTIX_WANT_EXTRAS" ]; then
  command -v clang++ >/dev/null 2>&1 || need="$need clang libclang-rt-dev"
fi
want=""
command -v identify >/dev/null 2>&1 || want="imagemagick"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ -n "$need$want" ]; then
  echo "installing:$need $want"
  $SUDO apt-get update -qq || true
fi
if [ -n "$need" ]; then
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need
fi
if [ -n "$want" ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $want ||
    echo "imagemagick could not be installed: the tests that open pictures with it skip"
fi
# The preview comparison (tools/compare_preview.py, and the tests that run it,
# which skip without them) wants exiftool and Pillow for /usr/bin/python3.
extras=""
command -v exiftool >/dev/null 2>&1 || extras="libimage-exiftool-perl"
/usr/bin/python3 -c "import PIL" >/dev/null 2>&1 || extras="$extras python3-pil"
if [ -n "$extras" ]; then
  echo "installing:$extras"
  $SUDO apt-get update -qq || true
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $extras ||
    echo "$extras could not be installed: the preview comparison tests skip"
fi
