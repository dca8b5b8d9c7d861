#!/usr/bin/python3
"""The read-and-hash of "listQuillet" in Python over the tree that list_quillet_bench builds
(5,000 script files of 2 KiB), for comparison. Builds the tree when it is missing. With --once:
one run, its time in milliseconds (agent_list_quillet_bench interleaves it with the agent's)."""
import glob
import os
import sys
import tempfile
import time

ROOT = os.path.join(tempfile.gettempdir(), "orx_list_quillet_bench")


def build():
    if os.path.exists(os.path.join(ROOT, "done")):
        return
    for f in range(50):
        sub = os.path.join(ROOT, f"folder_{f}")
        os.makedirs(sub, exist_ok=True)
        for m in range(100):
            text, n = "", 0
            while len(text) < 2048:
                text += f"step {n} of file {m}\r\n"
                n += 1
            with open(os.path.join(sub, f"script_{m}.script"), "wb") as out:
                out.write(text[:2048].encode())
    open(os.path.join(ROOT, "done"), "w").close()


def crc(text):
    h = 0
    for ch in text:
        c = ord(ch)
        if c > 127:
            continue
        if c == 10:
            h = (31 * h + 13) % 33554432
        h = (31 * h + c) % 33554432
    return h


def list_quillet(path):
    records = []
    for name in glob.glob(path + "/**/*.script", recursive=True):
        with open(name, encoding="utf-8") as f:
            text = f.read()
        rel = os.path.relpath(name, path).replace(os.sep, "/")
        records.append({"scriptFile": rel, "contents": text, "hash": crc(text)})
    return records


def main():
    build()
    if "--once" in sys.argv:
        # One timed run, for a benchmark that interleaves it with its own runs.
        start = time.perf_counter()
        records = list_quillet(ROOT)
        print(f"{(time.perf_counter() - start) * 1000:.1f} ms for {len(records)} files")
        return
    runs = 3
    start = time.perf_counter()
    for _ in range(runs):
        records = list_quillet(ROOT)
    elapsed = (time.perf_counter() - start) / runs
    print(f"python listQuillet: {elapsed * 1000:.1f} ms for {len(records)} files")


if __name__ == "__main__":
    main()
