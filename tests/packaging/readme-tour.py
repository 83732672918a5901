#!/usr/bin/python3
"""Runs the README's short tour with a given marigold and compares its output.

The tour is the first code block after the heading "A short tour": a session
as it appears on the terminal. Each line right after a "Ready" line was typed;
the rest is what marigold writes. The typed lines go to the program's standard
input, and its standard output must be the block without them, byte for byte.
"""
import subprocess
import sys


def tour(readme):
    lines = open(readme, encoding="utf-8").read().split("\n")
    start = lines.index("## A short tour")
    opening = next(i for i in range(start, len(lines)) if lines[i].startswith("```"))
    closing = next(i for i in range(opening + 1, len(lines)) if lines[i].startswith("```"))
    session = lines[opening + 1:closing]
    typed, written = [], []
    for i, line in enumerate(session):
        if i > 0 and session[i - 1] == "Ready":
            typed.append(line)
        else:
            written.append(line)
    return "".join(t + "\n" for t in typed), "".join(w + "\n" for w in written)


def main(readme, program):
    typed, expected = tour(readme)
    if not typed:
        print(f"{readme}: no typed lines found in the tour")
        return 1
    result = subprocess.run([program], input=typed.encode(), capture_output=True, timeout=60)
    out = result.stdout.decode("latin-1")
    if out != expected or result.returncode != 0 or result.stderr:
        print(f"{program} does not give the README's tour")
        print(f"typed:\n{typed}\nexpected:\n{expected!r}\ngot (status {result.returncode}):\n{out!r}")
        print(f"standard error: {result.stderr!r}")
        return 1
    print(f"{program}: the README's tour, {len(typed.splitlines())} typed lines, matches")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
