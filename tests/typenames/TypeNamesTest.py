#!/usr/bin/env python3
"""scripts/check-type-names on small libraries built for the purpose: a
table of trees, each compiled with debugging information into a static
library, and whether the check accepts it or names the clashing types.

  TypeNamesTest.py --source-tree DIR --work DIR [--compiler CXX]
"""
import argparse
import os
import shutil
import subprocess
import sys

# Two headers and a source using each; the same name in both is the trap.
BASE = {
    "first/Record.h": "struct FirstRecord { int a; };\nnamespace rows { struct Row { int a; }; }\n",
    "second/Record.h": "struct SecondRecord { double b; };\nnamespace rows { struct Cell { char c; }; }\n",
    "first/Use.cpp": '#include "Record.h"\nint First(FirstRecord* r, rows::Row* w) { return r->a + w->a; }\n',
    "second/Use.cpp": '#include "Record.h"\nint Second(SecondRecord* r, rows::Cell* c) { return int(r->b) + c->c; }\n',
}

# name, changes to BASE, the lines the check prints (None: it accepts)
CASES = [
    ("distinct names", {}, None),
    ("one global name, two layouts",
     {"second/Record.h": "struct FirstRecord { double b; };\nnamespace rows { struct Cell { char c; }; }\n",
      "second/Use.cpp": '#include "Record.h"\nint Second(FirstRecord* r, rows::Cell* c) { return int(r->b) + c->c; }\n'},
     ["type FirstRecord is defined at first/Record.h:1, second/Record.h:1"]),
    ("one name in one namespace, two layouts",
     {"second/Record.h": "struct SecondRecord { double b; };\nnamespace rows { struct Row { char c; }; }\n",
      "second/Use.cpp": '#include "Record.h"\nint Second(SecondRecord* r, rows::Row* c) { return int(r->b) + c->c; }\n'},
     ["type rows::Row is defined at first/Record.h:2, second/Record.h:2"]),
    # Names without linkage are no trap.
    ("one name in two anonymous namespaces",
     {"first/Use.cpp": 'namespace { struct Local { int a; }; }\nint First(void* p) { return static_cast<Local*>(p)->a; }\n',
      "second/Use.cpp": 'namespace { struct Local { double b; }; }\nint Second(void* p) { return int(static_cast<Local*>(p)->b); }\n'},
     None),
]


def build(tree, compiler):
    objects = []
    for path in sorted(tree):
        if path.endswith(".cpp"):
            out = path.replace("/", "_") + ".o"
            subprocess.run([compiler, "-g", "-O1", "-c", path, "-o", out], check=True)
            objects.append(out)
    subprocess.run(["ar", "rcs", "libcases.a"] + objects, check=True)
    return "libcases.a"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-tree", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--compiler", default="c++")
    args = parser.parse_args()
    check = os.path.join(os.path.realpath(args.source_tree), "scripts", "check-type-names")
    failures = 0
    for index, (name, changes, expected) in enumerate(CASES):
        folder = os.path.join(os.path.realpath(args.work), f"case{index}")
        shutil.rmtree(folder, ignore_errors=True)
        tree = dict(BASE, **changes)
        for path, text in tree.items():
            os.makedirs(os.path.join(folder, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(folder, path), "w") as out:
                out.write(text)
        os.chdir(folder)
        library = build(tree, args.compiler)
        # From another folder: the libraries name their files relative to the tree.
        result = subprocess.run([sys.executable, check, "--source", folder, os.path.join(folder, library)],
                                capture_output=True, text=True, cwd=os.path.dirname(folder))
        lines = [line for line in result.stdout.splitlines() if line.startswith("type ")]
        if expected is None:
            ok = result.returncode == 0 and not lines
        else:
            ok = result.returncode == 1 and lines == expected
        print(f"{'ok  ' if ok else 'FAIL'} {name}")
        if not ok:
            failures += 1
            print(result.stdout + result.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
