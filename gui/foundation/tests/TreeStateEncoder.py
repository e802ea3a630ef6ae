#!/usr/bin/env python3
"""An encoder of a tree view's saved state written apart from the program's,
for its tests: the state comes as JSON on the command line,
  {"expanded": NODE, "current": NODE, "horizontal": int, "vertical": int}
with NODE = [name, [NODE, ...]], and its bytes go to stdout as hex.

Bytes: u32 count of nodes (2), the two nodes, i32 horizontal, i32 vertical;
a node is u32 count of UTF-16 units, the units, u32 count of children, the
children. Little-endian throughout, no padding."""
import json
import struct
import sys


def node(name_and_children):
    name, children = name_and_children
    units = name.encode("utf-16-le")
    out = struct.pack("<I", len(units) // 2) + units + struct.pack("<I", len(children))
    for child in children:
        out += node(child)
    return out


def main():
    state = json.loads(sys.argv[1])
    out = struct.pack("<I", 2) + node(state["expanded"]) + node(state["current"])
    out += struct.pack("<ii", state["horizontal"], state["vertical"])
    sys.stdout.write(out.hex())


if __name__ == "__main__":
    main()
