"""Reads an 8-bit RGB or RGBA PNG file, the first argument. Alone, prints how many colours it
holds; with --ink Y0 Y1, the first and the last column with a pixel that is not white in rows Y0
to Y1 - 1 ("none" where there is none), to tell whether something drawn stays inside the width."""
import struct
import sys
import zlib


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def pixel_rows(path):
    """The rows of the image, each a list of pixels as bytes."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    assert depth == 8 and colour in (2, 6), f"bit depth {depth}, colour type {colour}"
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * step
    previous = bytearray(stride)
    rows = []
    for row in range(height):
        kind = raw[row * (stride + 1)]
        line = bytearray(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            predictor = [0, left, up, (left + up) // 2, paeth(left, up, corner)][kind]
            line[i] = (line[i] + predictor) & 0xff
        rows.append([bytes(line[i:i + step]) for i in range(0, stride, step)])
        previous = line
    return rows


def inked(pixel):
    """Whether a pixel is not white: drawn on, after any transparency over white."""
    alpha = pixel[3] if len(pixel) == 4 else 255
    return alpha > 0 and min(pixel[:3]) < 250


rows = pixel_rows(sys.argv[1])
if len(sys.argv) == 5 and sys.argv[2] == "--ink":
    columns = [x for row in rows[int(sys.argv[3]):int(sys.argv[4])]
               for x, pixel in enumerate(row) if inked(pixel)]
    print(f"{min(columns)} {max(columns)}" if columns else "none")
else:
    print(len({pixel for row in rows for pixel in row}))
