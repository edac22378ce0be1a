#!/usr/bin/env python3
"""The pace of WebKit's allocator in a running application and in its web
processes. Run as a program it prints, for the application and each of its
children, the process's name, whether it maps the shell's web extension, and
the allocator's scavenger period in milliseconds, read from its memory:
  allocator_pace.py PID
"""
import os
import struct
import subprocess
import sys

SYMBOL = "pas_scavenger_period_in_milliseconds"
EXTENSION = "libvesk-web-extension.so"


def processes(app):
    """(pid, name) of the application and of its children."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                name, rest = f.read().split(" (", 1)[1].rsplit(") ", 1)
        except OSError:
            continue
        if int(entry) == app or int(rest.split()[1]) == app:
            found.append((int(entry), name))
    return found


def mappings(pid):
    """(start, file offset, path) of each file mapping of the process."""
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            parts = line.split(None, 5)
            if len(parts) == 6:
                yield int(parts[0].split("-")[0], 16), int(parts[2], 16), parts[5].strip()


def period(pid):
    # The library's load address is its first mapping's start less that
    # mapping's file offset; the symbol's value is relative to it.
    library = next((path for _, _, path in mappings(pid) if "libjavascriptcoregtk" in path), None)
    if library is None:
        return None
    base = min(start - offset for start, offset, path in mappings(pid) if path == library)
    symbols = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True, text=True).stdout
    value = next((int(line.split()[0], 16) for line in symbols.splitlines() if line.endswith(" " + SYMBOL)), None)
    if value is None:
        return None
    with open(f"/proc/{pid}/mem", "rb") as mem:
        mem.seek(base + value)
        return struct.unpack("d", mem.read(8))[0]


def main():
    for pid, name in processes(int(sys.argv[1])):
        try:
            extension = any(path.endswith("/" + EXTENSION) for _, _, path in mappings(pid))
            print(name, "extension" if extension else "no-extension", period(pid))
        except OSError:
            pass  # a child that ended meanwhile


if __name__ == "__main__":
    main()
