"""Prints how many colours the 8-bit RGB or RGBA PNG file named by the argument holds."""
import struct
import sys
import zlib


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


data = open(sys.argv[1], "rb").read()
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
colours = set()
for row in range(height):
    kind = raw[row * (stride + 1)]
    line = bytearray(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
    for i in range(stride):
        left = line[i - step] if i >= step else 0
        up = previous[i]
        corner = previous[i - step] if i >= step else 0
        predictor = [0, left, up, (left + up) // 2, paeth(left, up, corner)][kind]
        line[i] = (line[i] + predictor) & 0xff
    colours.update(bytes(line[i:i + step]) for i in range(0, stride, step))
    previous = line
print(len(colours))
