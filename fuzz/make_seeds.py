#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes candidate seed inputs for every fuzz target into OUT/<target>/.

tools/fuzz.sh seeds minimises them (libFuzzer -merge=1) into fuzz/seeds/.
The candidates are cut from the camera samples (when the folder is there)
and built here the way the test fixtures build files: small TIFF/DNG
directories, lossless JPEG streams, and for the decoder targets a 16-byte
configuration followed by raw data (see fuzz/fuzz_decoder.h).

usage: make_seeds.py OUT [SAMPLES]
"""
import os
import random
import struct
import sys

HEAD = 65536  # the fuzzers' -max_len


def write(out, target, name, data):
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data[:HEAD])


def sample(samples, name, start=0, length=HEAD):
    p = os.path.join(samples, name)
    if not os.path.isfile(p):
        return None
    with open(p, "rb") as f:
        f.seek(start)
        return f.read(length)


def options_tail(rng):
    # The setting byte, then the options byte (fuzz_pipeline.h).
    return bytes([rng.randrange(256), rng.randrange(256)])


# --- TIFF, as tests/parsers/tiff_fixture builds it -------------------------

SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 7: 1}


def ifd(entries, at, little, marks):
    """A directory laid out from file offset at, its out-of-line values after
    it.  entries are (tag, type, values): ints for types 1, 3 and 4, bytes
    for 2 and 7; a value that is a key of marks is replaced by its offset."""
    e = "<" if little else ">"
    ool_at = at + 2 + 12 * len(entries) + 4
    body, ool = struct.pack(e + "H", len(entries)), b""
    for tag, typ, values in sorted(entries, key=lambda x: x[0]):
        if isinstance(values, bytes):
            packed = values
        else:
            vals = [marks.get(v, 0) if isinstance(v, str) else v for v in values]
            packed = struct.pack(e + {1: "B", 3: "H", 4: "I"}[typ] * len(vals), *vals)
        count = len(packed) // SIZES[typ]
        if len(packed) <= 4:
            body += struct.pack(e + "HHI", tag, typ, count) + packed.ljust(4, b"\0")
        else:
            body += struct.pack(e + "HHII", tag, typ, count, ool_at)
            packed += b"\0" * (len(packed) % 2)
            ool += packed
            ool_at += len(packed)
    return body + struct.pack(e + "I", 0) + ool


def tiff(directories, little=True, data=b""):
    """A TIFF whose IFD0 is directories[0], the others placed after it in
    order; "IFD1", "IFD2" ... in a value are their offsets, "DATA" that of
    data, appended at the end."""
    marks = {}
    for _ in range(2):  # the second pass knows every offset
        at, blobs = 8, []
        for i, entries in enumerate(directories):
            marks["IFD%d" % i] = at
            blob = ifd(entries, at, little, marks)
            blobs.append(blob)
            at += len(blob)
        marks["DATA"] = at
    header = (b"II*\0" if little else b"MM\0*") + struct.pack("<I" if little else ">I", 8)
    return header + b"".join(blobs) + data


def dng(width, height, compression, data, little=True, spp=1, bits=16):
    raw = [
        (254, 4, [0]), (256, 4, [width]), (257, 4, [height]), (258, 3, [bits] * spp),
        (259, 3, [compression]), (262, 3, [32803]), (277, 3, [spp]),
        (273 if compression == 1 else 324, 4, ["DATA"]),
        (279 if compression == 1 else 325, 4, [len(data)]),
        (33421, 3, [2, 2]), (33422, 1, [0, 1, 1, 2]), (50717, 4, [(1 << bits) - 1]),
    ]
    ifd0 = [(271, 2, b"Test\0"), (272, 2, b"Cam\0"), (330, 4, ["IFD1"]),
            (50706, 1, [1, 1, 0, 0])]
    return tiff([ifd0, raw], little, data)


# --- lossless JPEG, as tests/ljpeg_encoder builds it -----------------------

class bits_out:
    def __init__(self):
        self.acc, self.n, self.out = 0, 0, bytearray()

    def put(self, v, n):
        for i in range(n - 1, -1, -1):
            self.acc = self.acc << 1 | (v >> i & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)
                self.acc, self.n = 0, 0

    def finish(self):
        while self.n:
            self.put(1, 1)
        return bytes(self.out)


def ljpeg(width, height, components=1, precision=12, rng=None):
    """Predictor 1 (the left neighbour; the first column from the sample
    above, the first sample from half the range), one code table for all
    components."""
    counts = [0] * 16
    counts[1], counts[2], counts[3], counts[4] = 2, 3, 4, 8  # lengths 0..16
    symbols = list(range(17))
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            codes[symbols[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    rng = rng or random.Random(1)
    top = (1 << precision) - 1
    b = bits_out()
    above = [1 << (precision - 1)] * components
    for y in range(height):
        left = list(above)
        for x in range(width):
            for c in range(components):
                pred = left[c]
                v = max(0, min(top, pred + rng.randrange(-40, 41)))
                d = v - pred
                n = abs(d).bit_length()
                cd, ln = codes[n]
                b.put(cd, ln)
                if n:
                    b.put(d if d > 0 else d + (1 << n) - 1, n)
                left[c] = v
                if x == 0:
                    above[c] = v
    dht = bytes([0]) + bytes(counts) + bytes(symbols)
    sof = bytes([precision]) + struct.pack(">HH", height, width) + bytes([components])
    for c in range(components):
        sof += bytes([c + 1, 0x11, 0])
    sos = bytes([components])
    for c in range(components):
        sos += bytes([c + 1, 0])
    sos += bytes([1, 0, 0])  # predictor 1

    def seg(marker, body):
        return struct.pack(">HH", marker, len(body) + 2) + body

    return (b"\xff\xd8" + seg(0xFFC4, dht) + seg(0xFFC3, sof) + seg(0xFFDA, sos) + b.finish() +
            b"\xff\xd9")


# --- decoder targets -------------------------------------------------------

def config(loader, width=64, height=32, pattern=0, little=True, margin=(0, 0, 0, 0), bits=12,
           c9=0, c10=0, c11=0, make=0, model=0, black=0, curve=0):
    c = [loader, (width - 1) % 256, (height - 1) % 256, pattern | (8 if little else 0),
         margin[0], margin[1], margin[2], margin[3], bits, c9, c10, c11, make, model, black, curve]
    return bytes(c)


def decoder_seeds(out, samples, rng):
    def noise(n):
        return bytes(rng.randrange(256) for _ in range(n))

    def put(target, name, data):
        write(out, target, name, data + options_tail(rng))

    # Plain decoders: every layout over noise, a few over real 12-bit rows.
    for i in range(13):
        for little in (True, False):
            put("plain_decoder_fuzzer", f"plain-{i}-{int(little)}",
                config(i, little=little, margin=(3, 2, 1, 1), bits=12) + noise(9000))
    d1 = sample(samples, "Nikon_D1_sample_full.nef", 59642, 12000)
    if d1:
        put("plain_decoder_fuzzer", "plain-d1", config(8, 63, 31, make=6, model=6) + d1)

    # Lossless JPEG and DNG: a stream at data_start, a tile list, plain rows.
    for comps in (1, 2, 4):
        s = ljpeg(64 // comps, 32, comps, 12, rng)
        put("ljpeg_dng_decoder_fuzzer", f"ljpeg-{comps}", config(0) + s)
        put("ljpeg_dng_decoder_fuzzer", f"dng-tile-{comps}",
            config(1, c9=0x10) + struct.pack("<I", 20) + s)
    put("ljpeg_dng_decoder_fuzzer", "cr2-slices", config(0, c11=0x23, c10=7) + ljpeg(32, 64))
    for bits in (8, 10, 12, 16):
        put("ljpeg_dng_decoder_fuzzer", f"dng-nc-{bits}",
            config(2, bits=bits, c9=0x14) + noise(64 * 32 * 2 + 64))
    eos = sample(samples, "Canon_EOS-1D_real.tif", 288912, 16000)
    if eos:
        put("ljpeg_dng_decoder_fuzzer", "eos1d", config(0, make=0) + eos)

    # Canon CRW: the decoder reads from offset 540 of the whole input.
    for name in ("Canon_PowerShotG2_CRW_0304.crw", "Canon_PowerShotS40_CRW_0101.crw"):
        crw = sample(samples, name, 0, 24000)
        if crw:
            for t in range(3):
                put("canon_crw_decoder_fuzzer", f"{name[:-4]}-{t}",
                    config(0, 64, 32, curve=t) + crw[16:])
    put("canon_crw_decoder_fuzzer", "noise", config(0, curve=1) + noise(6000))

    # Kodak: DC50 (DC40 coder) and DC120 data from the samples, noise for the rest.
    dc50 = sample(samples, "Kodak_DC50_DC0010S.kdc", 19712, 20000)
    if dc50:
        put("kodak_decoder_fuzzer", "dc50", config(0, make=2, model=7) + dc50)
    dc120 = sample(samples, "Kodak_DC120_P003908.kdc", 15680, 20000)
    if dc120:
        put("kodak_decoder_fuzzer", "dc120", config(1, make=2, model=2) + dc120)
    for i in range(5):
        put("kodak_decoder_fuzzer", f"kodak-{i}", config(i, make=2, model=3) + noise(8000))

    for target, loaders, make in (("nikon_decoder_fuzzer", 1, 1), ("sony_decoder_fuzzer", 1, 5),
                                  ("smal_decoder_fuzzer", 2, 8),
                                  ("powershot600_decoder_fuzzer", 1, 0),
                                  ("fuji_phase_leaf_decoder_fuzzer", 4, 4)):
        for i in range(loaders):
            for little in (True, False):
                put(target, f"{target.split('_')[0]}-{i}-{int(little)}",
                    config(i, little=little, make=make, bits=12, margin=(4, 4, 2, 2), curve=2) +
                    noise(9000))


def container_seeds(out, samples, rng):
    tiff_targets = ("tiff_fuzzer", "tiff_walk_fuzzer")
    # Small DNGs and TIFF raws of both byte orders.
    rows = bytes(rng.randrange(256) for _ in range(32 * 24 * 2))
    for little in (True, False):
        for t in tiff_targets:
            write(out, t, f"dng-nc-{int(little)}", dng(32, 24, 1, rows, little) +
                  options_tail(rng))
            write(out, t, f"dng-ljpeg-{int(little)}", dng(32, 24, 7, ljpeg(32, 24), little, 1, 12) +
                  options_tail(rng))
    if not samples or not os.path.isdir(samples):
        return
    families = {
        "tiff_fuzzer": (".dng", ".nef", ".cr2", ".arw", ".pef", ".tif", ".orf", ".rw2", ".kdc"),
        "tiff_walk_fuzzer": (".dng", ".nef", ".cr2", ".arw", ".pef", ".tif", ".orf", ".rw2",
                             ".kdc"),
        "ciff_fuzzer": (".crw",),
        "mrw_rollei_fuzzer": (".mrw",),
        "headers_fuzzer": (".iiq", ".raf", ".raw"),
        "x3f_fuzzer": (".x3f",),
    }
    # The walk reads directories, which sit in the first kilobytes; the
    # pipeline gets enough data for the decoders to start.
    lengths = {"tiff_walk_fuzzer": 16384, "tiff_fuzzer": 32768}
    for name in sorted(os.listdir(samples)):
        for target, exts in families.items():
            if name.lower().endswith(exts):
                data = sample(samples, name, 0, lengths.get(target, HEAD))
                write(out, target, name, data)


def main():
    out = sys.argv[1]
    samples = sys.argv[2] if len(sys.argv) > 2 else ""
    rng = random.Random(17)
    decoder_seeds(out, samples, rng)
    container_seeds(out, samples, rng)


if __name__ == "__main__":
    main()
