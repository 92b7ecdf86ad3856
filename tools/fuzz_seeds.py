#!/usr/bin/python3
"""Seed corpora of the fuzz targets (fuzz/), one folder per target.

usage: fuzz_seeds.py --out <dir> [--make-practice <make_practice binary>]

Seeds come from these places, all made or taken at run time so that no binary
corpus is kept in the repository:
- the sample practice of tools/make_practice (its patient blocks and the
  pictures it writes), when the generator is given, once as it is and once
  with every picture made small enough for a seed (--seed-sized), so that
  every layout of its catalogue is among the seeds;
- small pictures written by libtiff's ppm2tiff and tiffcp and small JPEG
  streams written by libjpeg-turbo's cjpeg, in the layouts the reader meets;
- a few TIFF files built byte by byte here for the directory cases the tools
  do not write (two images, a looping chain, texts, strips out of the file,
  each of the eight orientations);
- fax strips written by libtiff's fax encoder, called through ctypes.
- for the differential target, also the damaged pictures of
  tests/fixtures/damaged-pictures.
Only the standard library of /usr/bin/python3 is used.
"""
import argparse
import ctypes
import ctypes.util
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

MAX_SEED_BYTES = 64 * 1024
PATIENT_BYTES = 0x198 + 3  # a block up to the birth date: all the decoder reads
PATIENT_BLOCK = 1024


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def gray_pgm(w, h, maxval=255):
    width = w * (2 if maxval > 255 else 1)
    pixels = bytes((x * 37 + y * 11) & 255 for y in range(h) for x in range(width))
    return b"P5\n%d %d\n%d\n" % (w, h, maxval) + pixels


def colour_ppm(w, h):
    pixels = bytes((x * 37 + y * 11 + c * 80) & 255 for y in range(h) for x in range(w) for c in range(3))
    return b"P6\n%d %d\n255\n" % (w, h) + pixels


# --- TIFF files built byte by byte -------------------------------------------

SHORT, LONG, ASCII = 3, 4, 2


def tiff(images, first_offset=None, loop=False):
    """Little-endian TIFF: each image is (entries, strip bytes); entries are
    (tag, type, count, value) with value an int, or bytes for data stored
    outside the entry. Strip offsets and byte counts are filled in."""
    out = bytearray(b"II*\x00\x00\x00\x00\x00")
    directory_offsets = []
    for entries, strip in images:
        strip_offset = len(out)
        out += strip
        resolved = []
        for tag, typ, count, value in entries + [(273, LONG, 1, strip_offset), (279, LONG, 1, len(strip))]:
            if isinstance(value, bytes):
                if len(out) % 2:
                    out += b"\x00"
                resolved.append((tag, typ, count, len(out)))
                out += value
            else:
                resolved.append((tag, typ, count, value))
        if len(out) % 2:
            out += b"\x00"
        directory_offsets.append(len(out))
        resolved.sort()
        out += struct.pack("<H", len(resolved))
        for tag, typ, count, value in resolved:
            out += struct.pack("<HHII", tag, typ, count, value)
        out += b"\x00\x00\x00\x00"
    struct.pack_into("<I", out, 4, directory_offsets[0] if first_offset is None else first_offset)
    for k in range(len(directory_offsets) - 1):
        struct.pack_into("<I", out, directory_offsets[k] + 2 + 12 * struct.unpack_from("<H", out, directory_offsets[k])[0], directory_offsets[k + 1])
    if loop:
        last = directory_offsets[-1]
        struct.pack_into("<I", out, last + 2 + 12 * struct.unpack_from("<H", out, last)[0], directory_offsets[0])
    return bytes(out)


def gray_entries(w, h, subfile=0, bits=8, photometric=1):
    return [(254, LONG, 1, subfile), (256, LONG, 1, w), (257, LONG, 1, h), (258, SHORT, 1, bits),
            (259, SHORT, 1, 1), (262, SHORT, 1, photometric), (277, SHORT, 1, 1), (278, LONG, 1, h)]


def colour_entries(w, h, subfile=0):
    return [(254, LONG, 1, subfile), (256, LONG, 1, w), (257, LONG, 1, h),
            (258, SHORT, 3, struct.pack("<HHH", 8, 8, 8)), (259, SHORT, 1, 1), (262, SHORT, 1, 2),
            (277, SHORT, 1, 3), (278, LONG, 1, h)]


def handmade_tiffs():
    seeds = {}
    g = bytes(range(12))
    seeds["two_images.tif"] = tiff([(gray_entries(4, 3), g), (gray_entries(2, 1, subfile=1), g[:2])])
    seeds["loop.tif"] = tiff([(gray_entries(4, 3), g), (gray_entries(4, 3), g)], loop=True)
    description = b"D" * 400 + b"\x00"
    seeds["description.tif"] = tiff([(gray_entries(4, 3) + [(270, ASCII, len(description), description)], g)])
    model = b"AB1234\x00"
    seeds["model.tif"] = tiff([(colour_entries(2, 2) + [(272, ASCII, len(model), model)], bytes(range(12)))])
    short_text = b"abc\x00"
    seeds["short_text.tif"] = tiff([(gray_entries(4, 3) + [(270, ASCII, 4, struct.unpack("<I", short_text)[0])], g)])
    seeds["gray16.tif"] = tiff([(gray_entries(2, 3, bits=16), bytes(12))])
    seeds["gray6.tif"] = tiff([(gray_entries(12, 1, bits=6), bytes(12))])
    seeds["white_is_zero.tif"] = tiff([(gray_entries(4, 3, photometric=0), g)])
    seeds["no_directory.tif"] = b"II*\x00\x00\x00\x00\x00"
    seeds["directory_past_end.tif"] = tiff([(gray_entries(4, 3), g)], first_offset=0x10000)
    cut = tiff([(gray_entries(64, 64), bytes(4096))])
    seeds["strip_past_end.tif"] = cut[:100] + cut[-200:]

    # Pages: several, pages of a document after a first page, thumbnails
    # between them, a chain that loops, a damaged page in the middle, a
    # chain of hundreds of pages.
    seeds["three_pages.tif"] = tiff([(gray_entries(4, 3), g), (gray_entries(3, 2), g[:6]), (gray_entries(2, 2), g[:4])])
    seeds["document_pages.tif"] = tiff([(gray_entries(4, 3), g), (gray_entries(4, 3, subfile=2), g),
                                        (gray_entries(4, 3, subfile=2), g)])
    seeds["page_thumbnails.tif"] = tiff([(gray_entries(4, 3), g), (gray_entries(2, 1, subfile=1), g[:2]),
                                         (gray_entries(4, 3), g), (gray_entries(2, 1, subfile=1), g[:2])])
    seeds["mask_page.tif"] = tiff([(gray_entries(4, 3), g), (gray_entries(4, 3, subfile=4, bits=1), g[:3])])
    seeds["page_loop.tif"] = tiff([(gray_entries(4, 3), g), (gray_entries(4, 3), g), (gray_entries(4, 3), g)], loop=True)
    seeds["damaged_middle_page.tif"] = tiff([(gray_entries(4, 3), g), (gray_entries(64, 64), g), (gray_entries(4, 3), g)])
    seeds["many_pages.tif"] = tiff([(gray_entries(1, 1), b"\x80")] * 400)

    # Every Orientation, on a picture wider than tall whose pixels all differ.
    for orientation in range(1, 9):
        seeds["gray_orientation%d.tif" % orientation] = tiff(
            [(gray_entries(5, 3) + [(274, SHORT, 1, orientation)], bytes(range(7, 7 + 15 * 11, 11)))])
        seeds["colour_orientation%d.tif" % orientation] = tiff(
            [(colour_entries(5, 3) + [(274, SHORT, 1, orientation)], bytes((i * 37 + 5) & 255 for i in range(45)))])

    # Pixel layouts of the planned reader.
    def layout(w, h, bits, photometric, samples=1, extra=None):
        entries = [(254, LONG, 1, 0), (256, LONG, 1, w), (257, LONG, 1, h), (259, SHORT, 1, 1),
                   (262, SHORT, 1, photometric), (277, SHORT, 1, samples), (278, LONG, 1, h)]
        entries.append((258, SHORT, samples, bits if samples <= 2 else struct.pack("<" + "H" * samples, *([bits] * samples))))
        if samples == 2:
            entries[-1] = (258, SHORT, 2, bits | bits << 16)
        for tag, typ, count, value in extra or []:
            entries.append((tag, typ, count, value))
        row = (w * samples * bits + 7) // 8
        return entries, bytes((i * 37 + 11) & 255 for i in range(row * h))
    def colormap(bits, gray=False):
        n = 1 << bits
        red = [i * 65535 // (n - 1) for i in range(n)]
        other = red if gray else [65535 - v for v in red]
        return (320, SHORT, 3 * n, struct.pack("<%dH" % (3 * n), *(red + other + red)))
    for bits in (1, 2, 4):
        seeds["gray%d.tif" % bits] = tiff([layout(13, 5, bits, 1)])
        seeds["gray%d_white.tif" % bits] = tiff([layout(13, 5, bits, 0, extra=[(266, SHORT, 1, 2)])])
    for bits in (1, 2, 4, 8):
        seeds["palette%d.tif" % bits] = tiff([layout(9, 4, bits, 3, extra=[colormap(bits)])])
    seeds["palette4_gray.tif"] = tiff([layout(9, 4, 4, 3, extra=[colormap(4, gray=True)])])
    short_map = colormap(8)
    seeds["palette8_short_map.tif"] = tiff([layout(9, 4, 8, 3, extra=[(320, SHORT, 3 * 16, short_map[3][:96])])])
    seeds["rgb16.tif"] = tiff([layout(5, 3, 16, 2, samples=3)])
    seeds["gray16_white.tif"] = tiff([layout(5, 3, 16, 0)])
    seeds["cmyk.tif"] = tiff([layout(5, 3, 8, 5, samples=4)])
    seeds["rgba_unassociated.tif"] = tiff([layout(5, 3, 8, 2, samples=4, extra=[(338, SHORT, 1, 2)])])
    seeds["rgba_associated.tif"] = tiff([layout(5, 3, 8, 2, samples=4, extra=[(338, SHORT, 1, 1)])])
    seeds["gray_alpha.tif"] = tiff([layout(5, 3, 8, 1, samples=2, extra=[(338, SHORT, 1, 2)])])
    seeds["float.tif"] = tiff([layout(2, 2, 32, 1, extra=[(339, SHORT, 1, 3)])])
    seeds["signed16.tif"] = tiff([layout(2, 2, 16, 1, extra=[(339, SHORT, 1, 2)])])
    return seeds


# --- Seeds made with libtiff and libjpeg-turbo ------------------------------

def tool_pictures(work):
    """Pictures written by ppm2tiff and tiffcp in every layout the reader
    takes or must refuse, and baseline JPEG streams by cjpeg."""
    tiffs, jpegs = {}, {}
    sources = {"gray": gray_pgm(23, 17), "colour": colour_ppm(23, 17), "gray16": gray_pgm(9, 5, 65535),
               "tiny": gray_pgm(1, 1), "wide": colour_ppm(67, 3),
               "bilevel": b"P4\n37 21\n" + bytes((y * 29 + x * 7) & 255 for y in range(21) for x in range(5))}
    for name, data in sources.items():
        pnm = os.path.join(work, name + (".ppm" if data.startswith(b"P6") else ".pgm"))
        with open(pnm, "wb") as f:
            f.write(data)
        for label, options in (("none", ["-c", "none"]), ("lzw", ["-c", "lzw"]), ("lzw2", ["-c", "lzw:2"]),
                               ("strips", ["-c", "lzw:2", "-r", "4"]), ("packbits", ["-c", "packbits"])):
            out = os.path.join(work, "%s_%s.tif" % (name, label))
            try:
                run("ppm2tiff", *options, pnm, out)
            except subprocess.CalledProcessError:
                continue  # e.g. a predictor on 1-bit samples
            with open(out, "rb") as f:
                tiffs[os.path.basename(out)] = f.read()
        plain = os.path.join(work, "%s_none.tif" % name)
        for label, options in (("bigendian", ["-B", "-c", "lzw"]), ("jpeg", ["-c", "jpeg", "-r", "16"]),
                               ("jpegrgb", ["-c", "jpeg:r", "-r", "16"]), ("zip", ["-c", "zip"]),
                               ("zip2", ["-c", "zip:2", "-r", "5"]), ("bigzip2", ["-B", "-c", "zip:2"]),
                               ("tiles", ["-t", "-w", "16", "-l", "16", "-c", "lzw:2"]),
                               ("tileszip", ["-t", "-w", "16", "-l", "32", "-c", "zip"]),
                               ("separate", ["-p", "separate", "-c", "packbits", "-r", "6"]),
                               ("separatetiles", ["-p", "separate", "-t", "-w", "16", "-l", "16"]),
                               ("jpegtiles", ["-c", "jpeg", "-t", "-w", "16", "-l", "16"]),
                               ("onerow", ["-r", "1"]), ("g4", ["-c", "g4"]), ("g3", ["-c", "g3"]),
                               ("g3_2d", ["-c", "g3:2d:fill"]), ("lsb", ["-f", "lsb2msb", "-c", "packbits"])):
            out = os.path.join(work, "%s_%s.tif" % (name, label))
            try:
                run("tiffcp", *options, plain, out)
            except subprocess.CalledProcessError:
                continue  # e.g. JPEG of a 16-bit picture
            with open(out, "rb") as f:
                tiffs[os.path.basename(out)] = f.read()
        if name in ("gray16", "bilevel"):
            continue
        for label, options in (("gray", ["-grayscale"]), ("h2v1", ["-sample", "2x1,1x1,1x1"]),
                               ("h2v2", ["-sample", "2x2,1x1,1x1"]), ("q100", ["-quality", "100"]),
                               ("q5", ["-quality", "5"]), ("optimized", ["-optimize"]),
                               ("restart", ["-restart", "1"]), ("progressive", ["-progressive"])):
            out = os.path.join(work, "%s_%s.jpg" % (name, label))
            try:
                run("cjpeg", *options, "-outfile", out, pnm)
            except subprocess.CalledProcessError:
                continue
            with open(out, "rb") as f:
                jpegs[os.path.basename(out)] = f.read()
    # Several pages joined by tiffcp: gray and colour, and a fax letter.
    for label, names in (("pages", ["gray_lzw", "colour_zip", "tiny_none"]),
                         ("fax_pages", ["bilevel_g4", "bilevel_g3_2d", "bilevel_g4"])):
        parts = [os.path.join(work, n + ".tif") for n in names]
        if all(os.path.exists(p) for p in parts):
            out = os.path.join(work, label + ".tif")
            run("tiffcp", *parts, out)
            with open(out, "rb") as f:
                tiffs[os.path.basename(out)] = f.read()
    return tiffs, jpegs


def lzw_strips(tiffs):
    """Strips of the LZW pictures, each with its decoded size in front as the
    LZW target reads its input: capacity (16 bits, little-endian), strip."""
    strips = {}
    for name, data in tiffs.items():
        try:
            strips.update(lzw_strips_of(name, data))
        except (struct.error, KeyError):
            pass  # a damaged seed
    return strips


def lzw_strips_of(name, data):
    if not data.startswith(b"II"):
        return {}
    offset = struct.unpack_from("<I", data, 4)[0]
    tags = {}
    for i in range(struct.unpack_from("<H", data, offset)[0]):
        tag, typ, n, value = struct.unpack_from("<HHII", data, offset + 2 + 12 * i)
        tags[tag] = (typ, n, value & 0xFFFF if typ == SHORT and n == 1 else value)
    if tags.get(259, (0, 0, 0))[2] != 5:
        return {}

    def values(tag):
        typ, n, value = tags[tag]
        size = 2 if typ == SHORT else 4
        raw = struct.pack("<I", value) if n * size <= 4 else data[value:value + n * size]
        return list(struct.unpack("<%d%s" % (n, "H" if size == 2 else "I"), raw[:n * size]))

    width, height = tags[256][2], tags[257][2]
    rows = tags.get(278, (0, 0, height))[2]
    pixel_bytes = sum((bits + 7) // 8 for bits in values(258)) if 258 in tags else 1
    strips = {}
    for k, (at, length) in enumerate(zip(values(273), values(279))):
        capacity = min(rows, height - k * rows) * width * pixel_bytes
        strips["%s_%d.lzw" % (name, k)] = struct.pack("<H", min(capacity, 0xFFFF)) + data[at:at + length]
    return strips


def bilevel_page(width, height, seed):
    """Rows packed 1 bit a pixel, 1 for black: blocks of text-like strokes,
    rules and a band of random speckles."""
    rng = random.Random(seed)
    row_bytes = (width + 7) // 8
    page = bytearray(row_bytes * height)

    def dot(x, y):
        if 0 <= x < width and 0 <= y < height:
            page[y * row_bytes + x // 8] |= 0x80 >> (x % 8)

    for y in range(height):
        if y % 16 < 10 and y < height * 2 // 3:  # a text line
            for x in range(width // 16, width - width // 16):
                if (x * 7 + y * 3 + rng.randrange(4)) % 11 < 3:
                    dot(x, y)
        elif y % 16 == 12:  # a rule
            for x in range(width):
                dot(x, y)
        elif y >= height * 2 // 3:
            for x in range(width):
                if rng.randrange(100) < 30:
                    dot(x, y)
    return bytes(page)


def fax_strips():
    """Strips written by libtiff's fax encoder in every layout, each behind
    the five bytes the fax target reads first (layout, width - 1, rows - 1).
    libtiff is called through ctypes: tiffcp cannot write Modified Huffman."""
    name = ctypes.util.find_library("tiff")
    if not name:
        print("fuzz_seeds: no libtiff, no fax seeds", file=sys.stderr)
        return {}
    lib = ctypes.CDLL(name)
    lib.TIFFOpen.restype = ctypes.c_void_p
    lib.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.TIFFClose.argtypes = [ctypes.c_void_p]
    lib.TIFFWriteEncodedStrip.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_int64]
    lib.TIFFWriteEncodedStrip.restype = ctypes.c_int64
    lib.TIFFRawStripSize.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
    lib.TIFFRawStripSize.restype = ctypes.c_int64
    lib.TIFFReadRawStrip.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_int64]
    lib.TIFFReadRawStrip.restype = ctypes.c_int64
    lib.TIFFSetWarningHandler(None)

    def set_field(tif, tag, value):
        lib.TIFFSetField(ctypes.c_void_p(tif), ctypes.c_uint32(tag), ctypes.c_uint32(value))

    # (name, layout byte, Compression, T4Options); fill order 2 adds 16 to the layout byte.
    layouts = [("mh", 0, 2, None), ("g3", 1, 3, 0), ("g3_2d", 5, 3, 1), ("g3_fill", 9, 3, 4),
               ("g3_2d_fill", 13, 3, 5), ("g4", 2, 4, None)]
    strips = {}
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "fax.tif").encode()
        for width, height in ((1, 20), (7, 30), (61, 40), (203, 48), (1728, 32)):
            page = bilevel_page(width, height, width)
            for label, layout, compression, t4 in layouts:
                for fill_order in (1, 2):
                    tif = lib.TIFFOpen(path, b"w")
                    for tag, value in ((256, width), (257, height), (258, 1), (277, 1), (262, 0), (284, 1),
                                       (266, fill_order), (278, height), (259, compression)):
                        set_field(tif, tag, value)
                    if t4 is not None:
                        set_field(tif, 292, t4)
                    lib.TIFFWriteEncodedStrip(tif, 0, page, len(page))
                    lib.TIFFClose(tif)
                    tif = lib.TIFFOpen(path, b"r")
                    size = lib.TIFFRawStripSize(tif, 0)
                    raw = ctypes.create_string_buffer(max(size, 1))
                    got = lib.TIFFReadRawStrip(tif, 0, raw, size)
                    lib.TIFFClose(tif)
                    if got <= 0:
                        continue
                    head = struct.pack("<BHH", layout | (16 if fill_order == 2 else 0), width - 1, height - 1)
                    strips["%s_%d_fo%d" % (label, width, fill_order)] = head + raw.raw[:got]
    # Strings of code choices (layout bit 6), a start for the fuzzer to build on.
    rng = random.Random(5)
    for label, layout, _, _ in layouts:
        for width in (16, 300):
            choices = bytes(rng.randrange(256) for _ in range(120))
            strips["choices_%s_%d" % (label, width)] = struct.pack("<BHH", layout | 64, width - 1, 3) + choices
    return strips


def practice_seeds(make_practice, work):
    """Patient blocks and pictures of a generated sample practice."""
    root = os.path.join(work, "practice")
    run(make_practice, "--out", root, "--patients", "24", "--tricky")
    # The same pictures again, small enough for a seed whatever their size in
    # the practice: every layout of the catalogue reaches the corpora.
    small = os.path.join(work, "practice-small")
    run(make_practice, "--out", small, "--patients", "24", "--seed-sized")
    blocks = {}
    with open(os.path.join(root, "TAVROW", "DATAS", "CLIENTS.DAT"), "rb") as f:
        data = f.read()
    patients = [data[k:k + PATIENT_BYTES] for k in range(PATIENT_BLOCK, len(data), PATIENT_BLOCK)]
    for k, block in enumerate(patients):
        blocks["patient_%03d" % k] = block
    for k in range(0, len(patients), 8):
        blocks["patients_%03d_group" % k] = b"".join(patients[k:k + 8])
    pictures = {}
    for label, tree in (("practice", root), ("practice_small", small)):
        for folder, _, names in os.walk(os.path.join(tree, "TAVROW")):
            for name in names:
                path = os.path.join(folder, name)
                if name.lower().endswith((".tif", ".tiff")) and os.path.getsize(path) <= MAX_SEED_BYTES:
                    with open(path, "rb") as f:
                        pictures["%s_%s_%s" % (label, os.path.basename(folder), name)] = f.read()
    return blocks, pictures


def shape_descriptions():
    """Seeds of the conversion target's generated pictures (fuzz/fuzz_convert.cpp):
    "S", width and height selectors, pixels, compression and predictor, rows
    per strip, then the pixel bytes. Selectors below 0x80 index its table of
    extreme sides: 0 is 1 pixel, 1 is 2, 23 is 24000, 26 is 65535, 27 is
    65536, 29 is 2^20, 30 is 2^20 + 1, 32 is 2^31 - 1."""
    pixels = bytes(range(7, 256, 11))
    seeds = {}
    # (name, width selector, height selector, kind | coding << 3 | predictor << 5, rows per strip)
    for name, w, h, kind, rows in [
        ("shape_1x24000_gray", 0, 23, 0, 0),
        ("shape_1x24000_gray_lzw", 0, 23, 0 | 1 << 3 | 1 << 5, 0),
        ("shape_1x24000_bilevel_g4", 0, 23, 2 | 2 << 3, 0),
        ("shape_24000x1_colour_lzw", 23, 0, 1 | 1 << 3, 0),
        ("shape_2x65535_colour", 1, 26, 1, 16),
        ("shape_65535x2_gray_lzw", 26, 1, 0 | 1 << 3, 1),
        ("shape_1x65536_gray", 0, 27, 0, 0),
        ("shape_1048576x2_bilevel_g4", 29, 1, 2 | 2 << 3, 1),
        ("shape_1048577x1_bilevel_g4", 30, 0, 3 | 2 << 3, 0),
        ("shape_2147483647x1_gray", 32, 0, 0, 0),
        ("shape_1x8191_gray16", 0, 18, 4, 0),
        ("shape_1x1_colour_input_lzw", 0, 0, 1 | 3 << 3, 0),
    ]:
        seeds[name] = b"S" + bytes([w, 0, h, 0, kind, rows]) + pixels
    return seeds


def damaged_pictures():
    """The damaged pictures of the tests' fixtures: pictures another reader
    refuses or reads differently."""
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "damaged-pictures")
    pictures = {}
    if os.path.isdir(folder):
        for name in sorted(os.listdir(folder)):
            if name.endswith(".tif"):
                with open(os.path.join(folder, name), "rb") as f:
                    pictures["damaged_" + name] = f.read()
    else:
        print("fuzz_seeds: no %s" % folder, file=sys.stderr)
    return pictures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--make-practice")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as work:
        tiffs, jpegs = tool_pictures(work)
        tiffs.update(handmade_tiffs())
        blocks = {}
        if options.make_practice:
            blocks, pictures = practice_seeds(options.make_practice, work)
            tiffs.update(pictures)
        else:
            print("fuzz_seeds: no make_practice, seeds from the tools only", file=sys.stderr)

    corpora = {
        "tiff_reader": tiffs,
        "convert": dict(tiffs, **shape_descriptions()),
        "libtiff_diff": dict(tiffs, **damaged_pictures()),
        "lzw": lzw_strips(tiffs),
        "ccitt": fax_strips(),
        "jpeg": jpegs,
        "patients": blocks or {"one_patient": b"\x00" * 5 + b"\x80\x01" + b"\x00" * 5 + b"\x7b\x00\x00\x00"
                               + b"Mme" + b"DUPONT".ljust(20) + b"Anne".ljust(20)},
    }
    shutil.rmtree(options.out, ignore_errors=True)
    for target, seeds in corpora.items():
        for name, data in seeds.items():
            if len(data) <= MAX_SEED_BYTES:
                write(os.path.join(options.out, target), name, data)
        print("%-12s %4d seeds" % (target, len(os.listdir(os.path.join(options.out, target)))))


if __name__ == "__main__":
    main()
