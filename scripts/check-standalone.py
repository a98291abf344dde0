#!/usr/bin/env python3
"""Each source file of the tree compiles on its own, as a build without
unity units (-DCMAKE_UNITY_BUILD=OFF, an IDE's or a developer's) compiles it.

The test build joins a target's files into unity units, where a file that
leans on an include of the file before it in its unit still compiles. This
check takes each unit's command from the build's compile_commands.json (its
include paths, definitions, options and the target's precompiled header,
which a build without unity units force-includes the same way) and runs the
compiler's front end (-fsyntax-only) over each file of the unit alone.

Usage: scripts/check-standalone.py BUILD [SOURCE_ROOT]
Exit 1 and the failing files with their first errors; 2 when BUILD has no
compile_commands.json.
"""
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

UNIT = re.compile(r"/Unity/unity_\d+_cxx\.cxx$")
INCLUDED = re.compile(r'^#include "([^"]+)"\s*$')


def unit_sources(unit_path):
    """The source files a unity unit includes, in its order."""
    with open(unit_path, encoding="utf-8", errors="surrogateescape") as unit:
        return [m.group(1) for m in map(INCLUDED.match, unit) if m]


def standalone_command(arguments, unit_path, source):
    """The unit's compiler arguments with SOURCE in its place, front end only:
    no object, no dependency file."""
    result = []
    skip_next = False
    for argument in arguments:
        if skip_next:
            skip_next = False
            continue
        if argument in ("-o", "-MT", "-MF", "-MQ"):
            skip_next = True
            continue
        if argument in ("-c", "-MD", "-MMD"):
            continue
        result.append(source if argument == unit_path else argument)
    return result + ["-fsyntax-only", "-w"]


def usable_cpus():
    """The CPUs this process may run on (a taskset, a container's or CI's
    limit), not the machine's count: one compiler per CPU at most."""
    try:
        return max(len(os.sched_getaffinity(0)), 1)
    except (AttributeError, OSError):
        return os.cpu_count() or 2


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    root = os.path.realpath(sys.argv[2] if len(sys.argv) > 2 else
                            os.path.join(os.path.dirname(__file__), ".."))
    database = os.path.join(build, "compile_commands.json")
    if not os.path.isfile(database):
        print(f"{database} is missing: configure and build {build} first", file=sys.stderr)
        return 2
    with open(database, encoding="utf-8") as f:
        entries = json.load(f)

    jobs = []
    seen = set()
    for entry in entries:
        unit_path = entry["file"]
        if not UNIT.search(unit_path):
            continue  # compiled alone by the build itself
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        # The first file of a unit sees nothing before it but the target's
        # precompiled header, as it would alone: the build has checked it.
        # A file that two targets compile is checked once.
        for source in unit_sources(unit_path)[1:]:
            real = os.path.realpath(source)
            # Only the tree's own files; a unit never holds others.
            if real.startswith(root + os.sep) and real not in seen:
                seen.add(real)
                jobs.append((entry["directory"], standalone_command(arguments, unit_path, source), source))

    def check(job):
        directory, command, source = job
        run = subprocess.run(command, cwd=directory, capture_output=True, text=True, errors="replace")
        if run.returncode == 0:
            return None
        errors = [line for line in run.stderr.splitlines() if "error:" in line][:3]
        return source, errors or run.stderr.splitlines()[:3]

    with ThreadPoolExecutor(max_workers=usable_cpus()) as pool:
        failed = [f for f in pool.map(check, jobs) if f]
    if failed:
        print("Files that do not compile on their own (each needs its own includes):")
        for source, errors in sorted(failed):
            print(os.path.relpath(source, root))
            for line in errors:
                print("    " + line)
        return 1
    print(f"{len(jobs)} files compile on their own (and the first of each unit in the build)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
