#!/usr/bin/env python3
"""The rule-launcher check (cmake/Launchers.cmake) configured for real: small
trees whose launchers are one string or a list, and whether configuring
accepts them or refuses them with the check's words. A launcher given as a
list once printed the builder's whole environment into the build log.

  LaunchersTest.py --source-tree DIR --work DIR
"""
import argparse
import os
import shutil
import subprocess
import sys

# name, lines that set launchers, a piece of what configuring says (None:
# accepted)
CASES = [
    ("a launcher given as one string",
     ['set_property(DIRECTORY sub PROPERTY RULE_LAUNCH_CUSTOM "${CMAKE_COMMAND} -E env A=1")'],
     None),
    ("a folder's custom launcher given as a list",
     ["set_property(DIRECTORY sub PROPERTY RULE_LAUNCH_CUSTOM ${CMAKE_COMMAND} -E env A=1)"],
     "RULE_LAUNCH_CUSTOM of DIRECTORY"),
    ("a target's compile launcher given as a list",
     ["set_property(TARGET tool PROPERTY RULE_LAUNCH_COMPILE env A=1)"],
     "RULE_LAUNCH_COMPILE of TARGET tool"),
    ("the global link launcher given as a list",
     ["set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK env A=1)"],
     "RULE_LAUNCH_LINK of GLOBAL"),
]


def Configure(source_tree, work, lines):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "src", "sub"))
    with open(os.path.join(work, "src", "sub", "CMakeLists.txt"), "w") as f:
        f.write("add_custom_target(stamp COMMAND ${CMAKE_COMMAND} -E true)\n")
    with open(os.path.join(work, "src", "tool.c"), "w") as f:
        f.write("int main(void) { return 0; }\n")
    with open(os.path.join(work, "src", "CMakeLists.txt"), "w") as f:
        f.write("cmake_minimum_required(VERSION 3.25)\nproject(launchers C)\n")
        f.write("include(%s)\n" % os.path.join(source_tree, "cmake", "Launchers.cmake"))
        f.write("add_subdirectory(sub)\nadd_executable(tool tool.c)\n")
        f.write("\n".join(lines) + "\ncalvorix_check_rule_launchers()\n")
    return subprocess.run(["cmake", "-S", os.path.join(work, "src"), "-B", os.path.join(work, "build"),
                           "-G", "Ninja"], capture_output=True, text=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-tree", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    failures = 0
    for name, lines, says in CASES:
        run = Configure(args.source_tree, os.path.join(args.work, "case"), lines)
        output = run.stdout + run.stderr
        if says is None:
            ok = run.returncode == 0
        else:
            ok = run.returncode != 0 and says in output
        print("%s: %s" % ("ok" if ok else "FAILED", name))
        if not ok:
            failures += 1
            print(output)
    shutil.rmtree(args.work, ignore_errors=True)
    print("%d passed, %d failed" % (len(CASES) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
