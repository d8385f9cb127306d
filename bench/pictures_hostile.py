#!/usr/bin/env python3
"""Writes the hostile pictures that pictures_hostile.sh checks into the folder given: small files
that announce pictures at the decoders' limits, a picture tiled with QR finder patterns, and a
progressive JPEG of endless scans (the last two need cjpeg from libjpeg-turbo-progs)."""
import os, struct, subprocess, sys, zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def png(name, width, height, rows):
    """A PNG, grey (colour type 0) or RGB (2) by the row length, from a function of the row."""
    first = rows(0)
    colour = 0 if len(first) == width else 2
    comp = zlib.compressobj(1)
    data = bytearray()
    for y in range(height):
        data += comp.compress(b"\0" + rows(y))
    data += comp.flush()

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path(name), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)))
        f.write(chunk(b"IDAT", bytes(data)))
        f.write(chunk(b"IEND", b""))


# 2000 × 2000 tiled with 7 × 7 finder patterns one pixel apart.
cell = bytes(0 if (x % 8 < 7 and y < 7 and (max(abs(x % 8 - 3), abs(y - 3)) in (0, 1, 3))) else 255
             for y in range(8) for x in range(2000))
png("finder-tiles.png", 2000, 2000, lambda y: cell[(y % 8) * 2000:(y % 8 + 1) * 2000])

# 11000 × 11000 RGB, one colour: the largest kind of plain PNG.
row = bytes([200, 180, 160]) * 11000
png("plain-11000.png", 11000, 11000, lambda y: row)

# An RLE8 bitmap of 12000 × 11184 that ends at once: GdkPixbuf fills 512 MiB of RGBA.
w, h = 12000, 11184
pixels = b"\x00\x01"  # end of bitmap
info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 1, len(pixels), 2835, 2835, 2, 0)
palette = b"\0\0\0\0\xff\xff\xff\0"
head = b"BM" + struct.pack("<IHHI", 14 + 40 + 8 + len(pixels), 0, 0, 14 + 40 + 8)
open(path("rle8-bomb.bmp"), "wb").write(head + info + palette + pixels)

# A GIF whose screen is 11585 pixels square with one 1 × 1 image.
gif = b"GIF89a" + struct.pack("<HH", 11585, 11585) + b"\x80\x00\x00" + b"\0\0\0\xff\xff\xff"
gif += b"," + struct.pack("<HHHH", 0, 0, 1, 1) + b"\x00" + b"\x02\x02\x44\x01\x00" + b";"
open(path("screen-bomb.gif"), "wb").write(gif)

# An animated WebP whose canvas is 11585 pixels square, its one frame a lossless 1 × 1.
png("dot.png", 1, 1, lambda y: b"\0\0\0")
subprocess.run(["cwebp", "-quiet", "-lossless", path("dot.png"), "-o", path("dot.webp")], check=True)
dot = open(path("dot.webp"), "rb").read()
vp8l = dot[12:]  # the VP8L chunk
side = 11585 - 1
vp8x = b"VP8X" + struct.pack("<I", 10) + bytes([0x02, 0, 0, 0]) + side.to_bytes(3, "little") * 2
anim = b"ANIM" + struct.pack("<I", 6) + b"\0\0\0\0\0\0"
frame = bytes(6) + bytes(3) + bytes(3) + (100).to_bytes(3, "little") + b"\0" + vp8l
anmf = b"ANMF" + struct.pack("<I", len(frame)) + frame + (b"\0" if len(frame) % 2 else b"")
body = b"WEBP" + vp8x + anim + anmf
open(path("canvas-bomb.webp"), "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
os.remove(path("dot.png")), os.remove(path("dot.webp"))


def ppm_into_cjpeg(name, width, height, args):
    p = subprocess.Popen(["cjpeg"] + args + ["-outfile", path(name)], stdin=subprocess.PIPE)
    p.stdin.write(b"P6 %d %d 255\n" % (width, height))
    line = bytes((x * 7 + y) % 256 for y in range(3) for x in range(width))
    for y in range(height):
        p.stdin.write(line[(y % 3) * width:(y % 3 + 1) * width] * 3)
    p.stdin.close()
    if p.wait() != 0:
        sys.exit("cjpeg failed")


# 12000 × 12000 baseline: the largest JPEG taken.
ppm_into_cjpeg("largest.jpg", 12000, 12000, ["-quality", "50"])
# 8000 × 8000 progressive with a scan for each AC coefficient, 100 scans in all: the most the
# check takes (cjpeg writes no more either).
scans = path("scans.txt")
with open(scans, "w") as f:
    f.write("0,1,2: 0-0, 0, 0;\n")
    for c, k in [(c, k) for c in range(3) for k in range(1, 64)][:99]:
        f.write("%d: %d-%d, 0, 0;\n" % (c, k, k))
ppm_into_cjpeg("many-scans.jpg", 8000, 8000, ["-quality", "50", "-scans", scans])
os.remove(scans)
