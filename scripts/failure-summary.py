#!/usr/bin/env python3
"""Prints, for every failed test in the given CTest trees, the lines of its
output that say why (assertion messages and the lines after them, sanitizer
reports), so that the end of a long run shows the cause."""
import re
import sys

MAX_LINES = 40


def sections(text):
    # Each test's record runs from "N/M Testing: name" to its "Test Failed."
    # or "Test Passed." line.
    for m in re.finditer(r'^\d+/\d+ Testing: (\S+)[^\n]*\n(.*?)^Test (Passed|Failed)',
                         text, re.M | re.S):
        yield m.group(1), m.group(2), m.group(3)


def why(body):
    out = body.split('Output:\n', 1)[-1]
    lines = out.splitlines()
    keep = []
    taken = set()
    for i, line in enumerate(lines):
        if re.search(r'Failure|FAILED|ERROR: \w+Sanitizer|runtime error|Timeout', line):
            for j in range(i, min(i + 8, len(lines))):
                if j not in taken:
                    taken.add(j)
                    keep.append(lines[j])
    if not keep:
        keep = lines[-MAX_LINES:]
    return keep[:MAX_LINES]


def main():
    for tree in sys.argv[1:]:
        try:
            text = open(f'{tree}/Testing/Temporary/LastTest.log', errors='replace').read()
        except OSError:
            continue
        for name, body, result in sections(text):
            if result != 'Failed':
                continue
            print(f'--- failed in {tree}: {name}')
            for line in why(body):
                print('    ' + line[:300])


main()
