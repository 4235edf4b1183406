#!/usr/bin/env python3
"""The picture peer of bench/receipt_image.sh: a minimal GS v 0 writer.

Reads a binary PBM (P4, as `convert ... -monochrome pbm:-` writes it) on
standard input and sends it to a raw TCP printer as an ESC/POS receipt:
ESC @, GS v 0 bands of 256 rows, ESC d 4, GS V 0.

    convert IN -resize 576x -dither FloydSteinberg -monochrome pbm:- | gsv0_print.py PORT
"""
import socket
import sys


def main():
    data = sys.stdin.buffer.read()
    fields, pos = [], 0
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    if fields[0] != b"P4":
        sys.exit("not a binary PBM")
    width, height = int(fields[1]), int(fields[2])
    row = (width + 7) // 8
    out = bytearray(b"\x1b@")
    for y in range(0, height, 256):
        n = min(256, height - y)
        out += b"\x1dv0\x00" + bytes([row & 255, row >> 8, n & 255, n >> 8])
        out += data[pos + y * row:pos + (y + n) * row]
    out += b"\x1bd\x04\x1dV\x00"
    with socket.create_connection(("127.0.0.1", int(sys.argv[1]))) as s:
        s.sendall(out)


main()
