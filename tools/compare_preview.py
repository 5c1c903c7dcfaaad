#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks a decoded picture against what else is known about its raw file.

  compare_preview.py RAW PICTURE [--check] [thresholds]
      Compares PICTURE (the 8-bit PPM ortix wrote for RAW) with the preview
      or thumbnail embedded in RAW (the largest of PreviewImage, JpgFromRaw
      and ThumbnailImage, extracted with exiftool and turned by the file's
      orientation).  Both are reduced to a common small size; the figures
      are the relative difference of their aspect ratios, the correlation of
      their luminance and the color cast (the difference of their mean red
      and blue shares of their mean colors).  With --check the status is 1 when a figure
      is beyond its threshold.

  compare_preview.py --stats PICTURE [--linear PPM16] [--psd PSD]
      For files without a preview: figures that tell a photograph from a
      flat, noisy or broken picture (luminance spread, clipped and black
      shares, correlation of neighbouring pixels, color cast against
      neutral), the size and depth ImageMagick's identify reads, and, given
      the 16-bit outputs of the same file, whether they hold the same
      picture: every 16-bit value maps to one 8-bit value and the mapping
      never goes down, and the PSD's planes hold the 16-bit PPM's samples
      scaled to put its maximum at 65535.

Output is one line of name=value figures.  Status: 0 done (and within the
thresholds), 1 a threshold was exceeded, 2 bad usage or unreadable input,
3 RAW has no preview, 4 a tool (Pillow, exiftool) is missing.
"""
import argparse
import io
import math
import shutil
import subprocess
import sys

try:
    from PIL import Image
except ImportError:
    Image = None

SMALL = 64  # the longer side of the reduced pictures
PREVIEW_TAGS = ("PreviewImage", "JpgFromRaw", "ThumbnailImage")


class Unreadable(Exception):
    pass


def extract_preview(raw):
    """The largest embedded preview that Pillow opens, with its tag, or None."""
    best = None
    for tag in PREVIEW_TAGS:
        data = subprocess.run(["exiftool", "-b", "-" + tag, raw],
                              capture_output=True, check=False).stdout
        if len(data) < 64:
            continue
        try:
            im = Image.open(io.BytesIO(data))
            im.load()
        except Exception:  # not a picture Pillow reads (raw strips, stubs)
            continue
        if best is None or im.width * im.height > best[1].width * best[1].height:
            best = (tag, im)
    return best


def orientation(raw):
    out = subprocess.run(["exiftool", "-n", "-s3", "-Orientation", raw],
                         capture_output=True, text=True, check=False).stdout.strip()
    return int(out) if out.isdigit() else 1


def orient(im, code):
    turn = {3: Image.Transpose.ROTATE_180, 6: Image.Transpose.ROTATE_270,
            8: Image.Transpose.ROTATE_90}
    return im.transpose(turn[code]) if code in turn else im


def read_pnm(path):
    """(width, height, maxval, pixel bytes) of a binary P6 file."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while pos < len(data) and data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while pos < len(data) and data[pos] != 0x0A:
                pos += 1
            continue
        start = pos
        while pos < len(data) and not data[pos:pos + 1].isspace():
            pos += 1
        if start == pos:
            raise Unreadable(path + ": short header")
        fields.append(data[start:pos])
    if fields[0] != b"P6":
        raise Unreadable(path + ": not a binary PPM")
    width, height, maxval = (int(x) for x in fields[1:])
    pixels = data[pos + 1:]
    need = width * height * 3 * (2 if maxval > 255 else 1)
    if len(pixels) != need:
        raise Unreadable(f"{path}: {len(pixels)} bytes of samples, the header asks for {need}")
    return width, height, maxval, pixels


def small_rgb(im, size):
    return im.convert("RGB").resize(size, Image.Resampling.BOX)


def luminance(im):
    return [0.299 * r + 0.587 * g + 0.114 * b for r, g, b in im.getdata()]


def correlation(a, b):
    n = len(a)
    ma, mb = sum(a) / n, sum(b) / n
    sab = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    saa = sum((x - ma) ** 2 for x in a)
    sbb = sum((y - mb) ** 2 for y in b)
    if saa == 0 or sbb == 0:
        return 0.0  # a flat picture correlates with nothing
    return sab / math.sqrt(saa * sbb)


def chromaticity(im):
    """Red and blue shares of the picture's mean color."""
    sums = [0, 0, 0]
    for px in im.getdata():
        for k in range(3):
            sums[k] += px[k]
    total = sum(sums)
    if total == 0:
        return 1 / 3, 1 / 3
    return sums[0] / total, sums[2] / total


def figure(value):
    return f"{value:+.3f}" if isinstance(value, float) else str(value)


def compare(args):
    code = orientation(args.raw)
    found = extract_preview(args.raw)
    if found is None:
        print(f"{args.raw}: no preview")
        return 3
    tag, preview = found
    preview = orient(preview, code)
    picture = Image.open(args.picture)
    aspect_p = picture.width / picture.height
    aspect_v = preview.width / preview.height
    aspect = abs(aspect_p - aspect_v) / aspect_v
    scale = SMALL / max(preview.width, preview.height)
    size = (max(1, round(preview.width * scale)), max(1, round(preview.height * scale)))
    a, b = small_rgb(picture, size), small_rgb(preview, size)
    corr = correlation(luminance(a), luminance(b))
    (ra, ba), (rb, bb) = chromaticity(a), chromaticity(b)
    cast_r, cast_b = ra - rb, ba - bb
    verdict = []
    if aspect > args.max_aspect:
        verdict.append("aspect")
    if corr < args.min_corr:
        verdict.append("correlation")
    if max(abs(cast_r), abs(cast_b)) > args.max_cast:
        verdict.append("cast")
    print(f"preview={tag} {preview.width}x{preview.height} "
          f"picture={picture.width}x{picture.height} aspect_diff={aspect:.3f} "
          f"corr={corr:.3f} cast_r={figure(cast_r)} cast_b={figure(cast_b)} "
          f"verdict={'off:' + ','.join(verdict) if verdict else 'ok'}")
    return 1 if args.check and verdict else 0


def identify(path):
    if not shutil.which("identify"):
        return "-"
    out = subprocess.run(["identify", "-format", "%wx%h/%z", path],
                         capture_output=True, text=True, check=False)
    return out.stdout.strip() or "unreadable"


def linear_agrees(ppm8, ppm16):
    """Whether the 8-bit picture is a non-decreasing function of the 16-bit one."""
    w8, h8, _, p8 = read_pnm(ppm8)
    w16, h16, _, p16 = read_pnm(ppm16)
    if (w8, h8) != (w16, h16):
        return f"size {w16}x{h16}"
    size = (w8 * 3, h8)
    hi = Image.frombytes("L", size, p16[0::2])
    lo = Image.frombytes("L", size, p16[1::2])
    v8 = Image.frombytes("L", size, p8)
    pairs = Image.merge("RGB", (hi, lo, v8)).getcolors(maxcolors=1 << 24)
    mapped = {}
    for _, (h, l, v) in pairs:
        level = h << 8 | l
        if mapped.setdefault(level, v) != v:
            return f"level {level} gives {mapped[level]} and {v}"
    last = -1
    for level in sorted(mapped):
        if mapped[level] < last:
            return f"falls at level {level}"
        last = mapped[level]
    return "yes"


def psd_agrees(psd, ppm16):
    w, h, maxval, p16 = read_pnm(ppm16)
    with open(psd, "rb") as f:
        data = f.read()
    if data[:4] != b"8BPS" or len(data) < 40:
        return "header"
    if int.from_bytes(data[14:18], "big") != h or int.from_bytes(data[18:22], "big") != w:
        return "dimensions"
    # The image resources (the profile) come before the planes.
    start = 34 + int.from_bytes(data[30:34], "big") + 6
    if len(data) != start + 6 * w * h:
        return "size"
    # The PSD puts the PPM's maximum at 65535, rounding.
    scaled = [min(65535, (v * 65535 + maxval // 2) // maxval) for v in range(65536)]
    plane = 2 * w * h
    for c in range(3):
        samples = data[start + c * plane:start + (c + 1) * plane]
        want = bytearray(plane)
        for i in range(w * h):
            v = scaled[p16[6 * i + 2 * c] << 8 | p16[6 * i + 2 * c + 1]]
            want[2 * i] = v >> 8
            want[2 * i + 1] = v & 255
        if samples != bytes(want):
            return f"channel {c}"
    return "yes"


def stats(args):
    width, height, maxval, _ = read_pnm(args.picture)
    if maxval != 255:
        raise Unreadable(args.picture + ": --stats takes the 8-bit picture")
    picture = Image.open(args.picture)
    scale = 256 / max(width, height)
    size = (max(2, round(width * scale)), max(2, round(height * scale)))
    small = small_rgb(picture, size)
    lum = luminance(small)
    n = len(lum)
    mean = sum(lum) / n
    spread = math.sqrt(sum((v - mean) ** 2 for v in lum) / n)
    clipped = sum(1 for px in small.getdata() if max(px) >= 254) / n
    black = sum(1 for v in lum if v < 2) / n
    w = size[0]
    left = [lum[i] for i in range(n) if (i + 1) % w]
    right = [lum[i + 1] for i in range(n) if (i + 1) % w]
    neighbours = correlation(left, right)
    red, blue = chromaticity(small)
    line = (f"picture={width}x{height} identify={identify(args.picture)} mean={mean:.1f} "
            f"spread={spread:.1f} clipped={clipped:.3f} black={black:.3f} "
            f"neighbour_corr={neighbours:.3f} cast_r={figure(red - 1 / 3)} "
            f"cast_b={figure(blue - 1 / 3)}")
    if args.linear:
        line += f" linear_agrees={linear_agrees(args.picture, args.linear)}"
        if args.psd:
            line += f" psd_agrees={psd_agrees(args.psd, args.linear)}"
    print(line)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("raw", nargs="?", help="the raw file (compare mode)")
    parser.add_argument("picture", nargs="?", help="the 8-bit PPM ortix wrote")
    parser.add_argument("--check", action="store_true", help="status 1 beyond a threshold")
    parser.add_argument("--min-corr", type=float, default=0.9)
    parser.add_argument("--max-aspect", type=float, default=0.02)
    parser.add_argument("--max-cast", type=float, default=0.05)
    parser.add_argument("--stats", metavar="PICTURE", help="figures of a picture alone")
    parser.add_argument("--linear", metavar="PPM16", help="the 16-bit PPM of the same file")
    parser.add_argument("--psd", metavar="PSD", help="the PSD of the same file")
    args = parser.parse_args()
    if Image is None:
        print("Pillow is missing", file=sys.stderr)
        return 4
    try:
        if args.stats:
            args.picture = args.stats
            return stats(args)
        if not args.raw or not args.picture:
            parser.print_usage(sys.stderr)
            return 2
        if not shutil.which("exiftool"):
            print("exiftool is missing", file=sys.stderr)
            return 4
        return compare(args)
    except (OSError, Unreadable) as e:
        print(e, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
