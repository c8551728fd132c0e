#!/usr/bin/env python3
"""Writes starloom.ico, the program's icon, from the pixel table below:
one 32 x 32 image in 16 colours (a loom whose threads carry stars).

    python3 windows/make_icon.py windows/starloom.ico

Each character of the table is a palette index in hex; '.' is transparent.
"""
import struct
import sys

# The 16 colours of the classic Windows palette, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]

# 3 olive: the wooden frame; 4 navy: the night between the threads;
# 8 grey: the warp; E aqua: the weft; 9 red: the shuttle; B, F: stars.
PIXELS = [
    "................................",
    "33333333333333333333333333333333",
    "33333333333333333333333333333333",
    ".334484448444844484448444844433.",
    ".334484448444844484448444844433.",
    ".3344844484448444844B8444844433.",
    ".33448444B444844484BFB444844433.",
    ".33448444B4448444844B8444844433.",
    ".334484BBFBB4844484448444844433.",
    ".33448444B444844484448444844433.",
    ".33448444B444844484448444844433.",
    ".3344844484448444844484B4844433.",
    ".3344844484448444844484B4844433.",
    ".33448444844484448444BBFBB44433.",
    ".334484448444B444844484B4844433.",
    ".33448444844BFB44844484B4844433.",
    ".334484448444B44484448444844433.",
    ".334484448444844484448444844433.",
    ".334484448444844484448444844433.",
    ".334484448449999984448444844433.",
    ".33EEEEEEEE9FFFFF9EEEEEEEEEEE33.",
    ".334484448449999984448444844433.",
    ".334484448444844484448444B44433.",
    ".334484B4844484448B44844BFB4433.",
    ".33448BFB844484448B448444B44433.",
    ".334484B48444844BBFBB8444844433.",
    ".33448444844484448B448444844433.",
    ".33448444844484448B448444844433.",
    ".334484448444844484448444844433.",
    "33333333333333333333333333333333",
    "33333333333333333333333333333333",
    "................................",
]

SIZE = 32


def icon_bytes():
    assert len(PIXELS) == SIZE and all(len(row) == SIZE for row in PIXELS)
    colour_rows = []
    mask_rows = []
    for row in reversed(PIXELS):  # bitmaps run bottom-up
        indices = [0 if c == "." else int(c, 16) for c in row]
        colour_rows.append(bytes((indices[i] << 4) | indices[i + 1] for i in range(0, SIZE, 2)))
        mask = 0
        for c in row:
            mask = (mask << 1) | (1 if c == "." else 0)
        mask_rows.append(mask.to_bytes(SIZE // 8, "big"))  # rows are 4 bytes, already aligned
    colours = b"".join(colour_rows)
    masks = b"".join(mask_rows)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    # BITMAPINFOHEADER; the height counts the colour bitmap and the mask.
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0, len(colours) + len(masks), 0, 0, 16, 0)
    image = header + palette + colours + masks
    # ICONDIR and its one ICONDIRENTRY.
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as out:
        out.write(icon_bytes())


if __name__ == "__main__":
    main()
