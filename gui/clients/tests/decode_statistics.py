#!/usr/bin/env python3
"""Decoder of the engine's statistics form, written apart from the client's
C++ reader so that the two can be checked against each other.

  decode_statistics.py FILE   prints a summary of the form in FILE
  decode_statistics.py --fresh  writes the form of a record with every
                               field zero and every text and list empty

The form: 93 fields in order, little-endian, no padding. i: 32-bit integer,
f: 32-bit float, d: 64-bit float, q: 64 bits, t: text (u32 count of UTF-16
units, then the units), G: list of file groups (text, i, q), S: list of
selected files (text, q, i, i).
"""
import struct
import sys

LAYOUT = (
    "i d t t t t t t t d i d d "      # 1-13
    "i i q q d d f f f f "            # 14-23
    "i i q i q i i q i f f "          # 24-34
    "i i i q i f i i q i f i i q f i "  # 35-50
    "i q f i i q i i f i i q i q "    # 51-64
    "i q i q i q i q "                # 65-72
    "d q q G S i i i d d "            # 73-82
    "i i i i i i i i i i i"           # 83-93
).split()
assert len(LAYOUT) == 93, len(LAYOUT)



class Form:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.at + size > len(self.data):
            raise ValueError("the form ends early at byte %d" % self.at)
        value = struct.unpack_from(fmt, self.data, self.at)[0]
        self.at += size
        return value

    def text(self):
        count = self.take("<I")
        if self.at + 2 * count > len(self.data):
            raise ValueError("a text runs past the end")
        value = self.data[self.at:self.at + 2 * count].decode("utf-16-le")
        self.at += 2 * count
        return value

    def field(self, code):
        if code == "i":
            return self.take("<i")
        if code == "f":
            return self.take("<f")
        if code == "d":
            return self.take("<d")
        if code == "q":
            return self.take("<Q")
        if code == "t":
            return self.text()
        if code in "GS":
            count = self.take("<I")
            items = []
            for _ in range(count):
                if code == "G":
                    items.append((self.text(), self.take("<i"), self.take("<Q")))
                else:
                    items.append((self.text(), self.take("<Q"), self.take("<i"), self.take("<i")))
            return items
        raise AssertionError(code)


def fresh():
    out = bytearray()
    for code in LAYOUT:
        out += struct.pack("<" + {"i": "i", "f": "f", "d": "d", "q": "Q"}.get(code, "I"), 0)
    return bytes(out)


def number(value):
    # As the C++ side prints a double: shortest form that reads back.
    return repr(value) if value != int(value) else str(int(value))


def main():
    if sys.argv[1:] == ["--fresh"]:
        sys.stdout.buffer.write(fresh())
        return 0
    with open(sys.argv[1], "rb") as f:
        form = Form(f.read())
    values = [form.field(code) for code in LAYOUT]
    if form.at != len(form.data):
        raise ValueError("%d bytes after the last field" % (len(form.data) - form.at))
    print("kind=%d clusters=%s size=%d files=%d fragmented=%d groups=%d selected=%d free=%s volume=%s" % (
        values[0], number(values[9]), values[10], values[24], values[28], len(values[75]), len(values[76]),
        number(values[72]), values[3]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
