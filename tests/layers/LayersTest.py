#!/usr/bin/env python3
"""The layers' rule (cmake/Layers.txt) configured for real: a table of small
trees, each configured with the build's own layer check, and whether the
configuration is accepted or refused with the check's words.

  LayersTest.py --source-tree DIR --work DIR
"""
import argparse
import os
import shutil
import subprocess
import sys

# folder: (library, layer for calvorix_gui_library or None, links, includes,
# and optionally the libraries whose objects it takes); an include written
# "<…>" is an angle-bracket include.
BASE = {
    "engine/base": ("engine_base", None, [], []),
    "engine/volume": ("engine_volume", None, ["engine_base"], ["engine/base/Base.h"]),
    "engine/server": ("engine_server", None, ["engine_volume"], ["engine/volume/Volume.h"]),
    "engine/drives": ("engine_drives", None, ["engine_server"], []),
    "engine/operations": ("engine_operations", None, ["engine_server"], []),
    "gui/core": ("gui_core", "core", [], []),
    "gui/pages/home": ("gui_pages_home", "pages", ["gui_core"], ["gui/core/Core.h"]),
    "gui/pages/tools": ("gui_pages_tools", "pages", ["gui_core"], []),
}

# name, changes to BASE (folder: what it becomes), what configuring says
CASES = [
    ("the tree as it stands", {}, None),
    ("a page links a page",
     {"gui/pages/home": ("gui_pages_home", "pages", ["gui_core", "gui_pages_tools"], [])},
     "link gui_pages_home (gui/pages/home) -> gui_pages_tools (gui/pages/tools): same layer"),
    ("an engine layer links another of its layer",
     {"engine/operations": ("engine_operations", None, ["engine_server", "engine_drives"], [])},
     "link engine_operations (engine/operations) -> engine_drives (engine/drives): same layer"),
    ("an engine layer links a higher one",
     {"engine/volume": ("engine_volume", None, ["engine_base", "engine_server"], [])},
     "link engine_volume (engine/volume) -> engine_server (engine/server): points up"),
    ("a lower layer includes a higher one's header",
     {"engine/base": ("engine_base", None, [], ["engine/volume/Volume.h"])},
     'include engine/base/Source.cpp:1 "engine/volume/Volume.h" (engine/volume/Volume.h): points up'),
    ("a lower layer includes a higher one's header in angle brackets",
     {"engine/base": ("engine_base", None, [], ["<engine/volume/Volume.h>"])},
     'include engine/base/Source.cpp:1 <engine/volume/Volume.h> (engine/volume/Volume.h): points up'),
    ("a lower library takes a higher one's objects",
     {"engine/volume": ("engine_volume", None, ["engine_base"], [], ["engine_server"])},
     "link engine_volume (engine/volume) takes the objects of engine_server (engine/server): points up"),
    ("a page includes another page's header",
     {"gui/pages/tools": ("gui_pages_tools", "pages", ["gui_core"], ["gui/pages/home/Home.h"])},
     'include gui/pages/tools/Source.cpp:1 "gui/pages/home/Home.h" (gui/pages/home/Home.h): same layer'),
    ("a header of another folder named by its bare name",
     {"engine/server": ("engine_server", None, ["engine_volume"], ["Volume.h"])},
     'include engine/server/Source.cpp:1 "Volume.h": a tree header not named by its path from the root'),
    ("a library names another layer than its folder's",
     {"gui/pages/home": ("gui_pages_home", "core", ["gui_core"], [])},
     "gui_pages_home: LAYER core, but cmake/Layers.txt puts gui/pages/home in 'pages'"),
    ("a folder in no layer",
     {"newarea": ("newarea", None, ["engine_base"], [])},
     "link newarea (newarea) -> engine_base (engine/base): folder in no layer"),
]


def write_tree(root, folders, tree):
    os.makedirs(root)
    lines = ["cmake_minimum_required(VERSION 3.25)", "project(LayersCase LANGUAGES CXX)",
             f"include({tree}/cmake/Calvorix.cmake)", f"include({tree}/cmake/Layers.cmake)",
             f"include({tree}/cmake/Gui.cmake)"]
    for folder, (library, layer, links, includes, *taken) in sorted(folders.items()):
        path = os.path.join(root, folder)
        os.makedirs(path)
        header = os.path.basename(folder).capitalize() + ".h"
        with open(os.path.join(path, header), "w") as f:
            f.write("#pragma once\n")
        with open(os.path.join(path, "Source.cpp"), "w") as f:
            f.write("".join(f"#include {name}\n" if name.startswith("<") else f'#include "{name}"\n'
                            for name in includes) + "int " + library + "_value = 0;\n")
        with open(os.path.join(path, "CMakeLists.txt"), "w") as f:
            if layer:
                f.write(f"calvorix_gui_library({library} LAYER {layer} SOURCES Source.cpp LIBS {' '.join(links)})\n")
            else:
                f.write(f"add_library({library} STATIC Source.cpp)\n")
                if links:
                    f.write(f"target_link_libraries({library} PUBLIC {' '.join(links)})\n")
            for other in (taken[0] if taken else []):
                f.write(f"target_sources({library} PRIVATE $<TARGET_OBJECTS:{other}>)\n")
        lines.append(f"add_subdirectory({folder})")
    lines.append("calvorix_check_layers()")
    with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-tree", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    tree = os.path.abspath(args.source_tree)
    shutil.rmtree(args.work, ignore_errors=True)
    failures = []
    for number, (name, changes, expected) in enumerate(CASES, 1):
        folders = dict(BASE)
        folders.update(changes)
        source = os.path.join(args.work, f"case{number}", "src")
        write_tree(source, folders, tree)
        run = subprocess.run(["cmake", "-S", source, "-B", os.path.join(args.work, f"case{number}", "build"),
                              "-G", "Ninja"], capture_output=True, text=True)
        # CMake wraps long messages: compare the words alone.
        said = " ".join((run.stdout + run.stderr).split())
        tail = "\n".join((run.stdout + run.stderr).splitlines()[-30:])
        if expected is None and run.returncode != 0:
            failures.append(f"{name}: refused\n{tail}")
        elif expected is not None and (run.returncode == 0 or " ".join(expected.split()) not in said):
            failures.append(f"{name}: not refused with '{expected}'\n{tail}")
    shutil.rmtree(args.work, ignore_errors=True)
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"the layers' rule holds in all {len(CASES)} cases")
    return 0


if __name__ == "__main__":
    sys.exit(main())
