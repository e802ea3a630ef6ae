#!/usr/bin/env python3
"""Checks the text form of a saved statistics report on its own terms: a
UTF-16LE file with its byte-order mark, lines ended by CR LF, no leading
blank line, and tables whose lines all have one length in UTF-16 units and
are drawn with the right box characters for each kind of line."""
import sys

KINDS = {
    "\u2554": set("\u2554\u2564\u2566\u2550\u2557"),  # top border
    "\u2560": set("\u2560\u256a\u256c\u2550\u2563"),  # under the heading row
    "\u255f": set("\u255f\u253c\u256b\u2500\u2562"),  # between rows
    "\u255a": set("\u255a\u2567\u2569\u2550\u255d"),  # bottom border
}
ENDS = {"\u2554": "\u2557", "\u2560": "\u2563", "\u255f": "\u2562", "\u255a": "\u255d", "\u2551": "\u2551"}


def units(text):
    return len(text.encode("utf-16-le")) // 2


def main(path):
    data = open(path, "rb").read()
    if not data.startswith(b"\xff\xfe"):
        return "no byte-order mark"
    text = data[2:].decode("utf-16-le")
    if text.startswith("\r\n"):
        return "starts with a blank line"
    if "\n" in text.replace("\r\n", ""):
        return "a line break without CR"
    lines = text.split("\r\n")
    tables, current = [], []
    for line in lines:
        if line[:1] in ENDS:
            current.append(line)
        elif current:
            tables.append(current)
            current = []
    if current:
        tables.append(current)
    if not tables:
        return "no table"
    for table in tables:
        width = units(table[0])
        if not table[0].startswith("\u2554") or not table[-1].startswith("\u255a"):
            return "table without its borders: %r" % table[0]
        for line in table:
            if units(line) != width:
                return "line of %d units in a table of %d: %r" % (units(line), width, line)
            if not line.endswith(ENDS[line[0]]):
                return "wrong right edge: %r" % line
            if line[0] in KINDS and not set(line) <= KINDS[line[0]]:
                return "foreign character in a rule: %r" % line
            if line[0] == "\u2551":
                joints = [c for c in line[1:-1] if c in "\u2502\u2551"]
                if len(joints) + 1 != table[0].count("\u2564") + table[0].count("\u2566") + 1:
                    return "cells and columns disagree: %r" % line
    return None


if __name__ == "__main__":
    error = main(sys.argv[1])
    if error:
        print(error)
        sys.exit(1)
    print("ok")
