#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build and test tools when they are missing (Debian packages).
# The compiler, CMake, Ninja, GoogleTest, pkg-config, the DNG codec
# libraries, libtiff and lcms2 are required; ImageMagick (the writer tests
# open pictures with its identify, and skip without it), djpeg, djxl, the
# reference JPEG codec (jpeg), Pillow,
# groff and man are installed when possible.
# ORTIX_WANT_EXTRAS=1 also asks for clang, which the fuzz targets need.
set -e
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v ninja >/dev/null 2>&1 || need="$need ninja-build"
command -v g++ >/dev/null 2>&1 || need="$need g++"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev googletest"
# The install check builds the examples with pkg-config; the batch recipe
# runs GNU parallel.
command -v pkg-config >/dev/null 2>&1 || need="$need pkgconf"
command -v parallel >/dev/null 2>&1 || need="$need parallel"
# The DNG tile codecs, found through pkg-config.
[ -f /usr/include/libdeflate.h ] || need="$need libdeflate-dev"
pkg-config --exists libjpeg 2>/dev/null || need="$need libjpeg-dev"
[ -f /usr/include/jxl/decode.h ] || need="$need libjxl-dev"
# TIFF output: libtiff writes the files, lcms2 builds their color profiles.
pkg-config --exists libtiff-4 2>/dev/null || need="$need libtiff-dev"
pkg-config --exists lcms2 2>/dev/null || need="$need liblcms2-dev"
if [ -n "$ORTIX_WANT_EXTRAS" ]; then
  command -v clang++ >/dev/null 2>&1 || need="$need clang libclang-rt-dev"
fi
want=""
command -v identify >/dev/null 2>&1 || want="imagemagick"
# The lossy DNG tile tests compare with the codecs' own tools, and skip
# without them.
command -v djpeg >/dev/null 2>&1 || want="$want libjpeg-turbo-progs"
command -v djxl >/dev/null 2>&1 || want="$want libjxl-tools"
# The 12-bit lossy tiles are made and checked with the reference JPEG codec.
command -v jpeg >/dev/null 2>&1 || want="$want libjpeg-tools"
# The TIFF tests open the files with Pillow too, and the manual page test
# renders the page with groff; each skips without its tool.
/usr/bin/python3 -c "import PIL" >/dev/null 2>&1 || want="$want python3-pil"
command -v groff >/dev/null 2>&1 || want="$want groff-base"
command -v man >/dev/null 2>&1 || want="$want man-db"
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
  for pkg in $want; do
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$pkg" ||
      echo "$pkg could not be installed: the tests that use it skip"
  done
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
