#!/usr/bin/env python3
"""Renders the application icon from src/assets/icons/icon.svg into the files the package and the
build use, next to the SVG:

  32x32.png, 128x128.png, 128x128@2x.png   bundle icons
  icon.ico                                 Windows icon group: 32, 16, 24, 48, 64, 256, each a
                                           32-bit PNG; the first image is also the window icon
  icon.icns                                macOS icon family, PNG entries

The outputs are committed, so a build needs no renderer; run this after editing the SVG.
Needs rsvg-convert (librsvg2-bin)."""

import pathlib
import struct
import subprocess
import sys
import tempfile

ICONS = pathlib.Path(__file__).resolve().parent.parent / "src" / "assets" / "icons"
SVG = ICONS / "icon.svg"

# The window icon is the first image, so 32 comes first.
ICO_SIZES = [32, 16, 24, 48, 64, 256]
BUNDLE_PNGS = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256}
ICNS_ENTRIES = [("icp4", 16), ("icp5", 32), ("ic11", 32), ("ic12", 64), ("ic07", 128),
                ("ic13", 256), ("ic08", 256), ("ic14", 512), ("ic09", 512)]

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def render(size: int, tmp: pathlib.Path) -> bytes:
    out = tmp / f"{size}.png"
    if not out.exists():
        subprocess.run(["rsvg-convert", "--width", str(size), "--height", str(size),
                        "--format", "png", "--output", str(out), str(SVG)], check=True)
    data = out.read_bytes()
    # IHDR: width, height, bit depth 8, colour type 6 (RGBA) -> 32 bits per pixel.
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if not data.startswith(PNG_SIGNATURE) or (width, height, depth, colour) != (size, size, 8, 6):
        sys.exit(f"unexpected PNG for size {size}: {width}x{height}, depth {depth}, colour {colour}")
    return data


def ico(images: list[tuple[int, bytes]]) -> bytes:
    header = struct.pack("<HHH", 0, 1, len(images))  # reserved, type 1 = icon, count
    offset = len(header) + 16 * len(images)
    directory, payload = b"", b""
    for size, png in images:
        dim = 0 if size >= 256 else size  # 0 means 256
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset)
        payload += png
        offset += len(png)
    return header + directory + payload


def icns(entries: list[tuple[str, bytes]]) -> bytes:
    body = b"".join(kind.encode("ascii") + struct.pack(">I", 8 + len(data)) + data
                    for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp_name:
        tmp = pathlib.Path(tmp_name)
        for name, size in BUNDLE_PNGS.items():
            (ICONS / name).write_bytes(render(size, tmp))
        (ICONS / "icon.ico").write_bytes(ico([(s, render(s, tmp)) for s in ICO_SIZES]))
        (ICONS / "icon.icns").write_bytes(icns([(k, render(s, tmp)) for k, s in ICNS_ENTRIES]))
    print("wrote", ", ".join(sorted(p.name for p in ICONS.iterdir() if p.suffix != ".svg")))


if __name__ == "__main__":
    main()
