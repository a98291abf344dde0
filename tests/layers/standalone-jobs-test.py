#!/usr/bin/env python3
"""The check that each source compiles on its own starts no more compilers
than the CPUs the run may use: bound to one CPU (as a taskset or a CI
limit binds it) on a machine with more, it runs one at a time.

Usage: standalone-jobs-test.py <source folder>
"""
import importlib.util
import os
import sys

script = os.path.join(sys.argv[1], "scripts", "check-standalone.py")
spec = importlib.util.spec_from_file_location("check_standalone", script)
check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check)

allowed = sorted(os.sched_getaffinity(0))
for cpus in ({allowed[0]}, set(allowed[:2])):
    os.sched_setaffinity(0, cpus)
    if check.usable_cpus() != len(cpus):
        print(f"bound to CPUs {sorted(cpus)} of {os.cpu_count()}, the check would run "
              f"{check.usable_cpus()} compilers at once")
        sys.exit(1)
print("the compilers follow the CPUs the run may use")
