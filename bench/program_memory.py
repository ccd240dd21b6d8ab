#!/usr/bin/env python3
"""The memory of one program made of several processes, one row per process.

    program_memory.py PID

PID is the program's first process; every process below it counts too.

Columns, in MB: PSS, its anonymous and file-backed parts (from
/proc/PID/smaps_rollup), RSS, and "alone": the PSS the program would have if
nothing else on the machine mapped its pages, that is each resident page
divided only among the program's own processes that map it. PSS divides a
shared page among every process on the machine, so it falls when another
WebKit program runs beside this one; "alone" does not, and its total is the
program's whole footprint, each page counted once. It reads physical page
numbers from /proc/PID/pagemap, which needs root; otherwise it shows "n/a".
"""
import array
import os
import sys
from collections import Counter

PAGE = os.sysconf("SC_PAGE_SIZE")
PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1
CHUNK_PAGES = 1 << 20


def descendants(root):
    """`root` and every process below it, parents first."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                # The name in parentheses may hold spaces: the fields start after the last ")".
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    order, queue = [], [root]
    while queue:
        pid = queue.pop(0)
        order.append(pid)
        queue.extend(sorted(children.get(pid, [])))
    return order


def rollup(pid):
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                fields[parts[0][:-1]] = int(parts[1])
    return fields


def resident_ranges(pid):
    """The address ranges of the mappings that have resident pages."""
    ranges, current = [], None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            first = line.split(None, 1)[0]
            if "-" in first and not first.endswith(":"):
                start, end = first.split("-")
                current = (int(start, 16), int(end, 16))
            elif first == "Rss:" and int(line.split()[1]) > 0:
                ranges.append(current)
    return ranges


def physical_pages(pid):
    pages = set()
    fd = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
    try:
        for start, end in resident_ranges(pid):
            page = start // PAGE
            last = end // PAGE
            while page < last:
                count = min(CHUNK_PAGES, last - page)
                data = os.pread(fd, count * 8, page * 8)
                if not data:
                    break
                entries = array.array("Q")
                entries.frombytes(data[: len(data) // 8 * 8])
                pages.update(e & PFN_MASK for e in entries if e & PRESENT)
                page += len(entries)
    finally:
        os.close(fd)
    return pages


def main(pids):
    rows = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            rows.append((pid, name, rollup(pid), physical_pages(pid)))
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            continue
    # Without root the kernel hides page numbers: every page reads as 0.
    known = any(pages - {0} for *_, pages in rows)
    sharers = Counter(pfn for *_, pages in rows for pfn in pages)

    def mb(kb):
        return kb / 1024

    print(f"{'pid':<8} {'process':<20} {'PSS':>8} {'anon':>8} {'file':>8} {'RSS':>8} {'alone':>8}   (MB)")
    totals = [0.0] * 5
    for pid, name, fields, pages in rows:
        alone = sum(1 / sharers[p] for p in pages) * PAGE / 1024 / 1024 if known else None
        values = [mb(fields.get(k, 0)) for k in ("Pss", "Pss_Anon", "Pss_File", "Rss")]
        for i, v in enumerate(values):
            totals[i] += v
        if alone is not None:
            totals[4] += alone
        cells = " ".join(f"{v:8.1f}" for v in values)
        print(f"{pid:<8} {name:<20} {cells} {alone:8.1f}" if known else f"{pid:<8} {name:<20} {cells} {'n/a':>8}")
    cells = " ".join(f"{v:8.1f}" for v in totals[:4])
    print(f"{'':<8} {'total':<20} {cells} " + (f"{totals[4]:8.1f}" if known else f"{'n/a':>8}"))


if __name__ == "__main__":
    main(descendants(int(sys.argv[1])))
