#!/usr/bin/python3
"""The peer of bench_spamcheck: the same spam and white lists over the same
rows, in Python.

  alternation  every line of a list compiled into one regular expression
               (masks translated to expressions the program's way: "*" any
               run within a line, "?" one character), one search per field
  fnmatch      the masks translated once each by fnmatch.translate, the
               expressions compiled once each, every line tried in turn

A row is white when a white line finds its From ("#" lines: its To); else
spam when a spam line finds one of its fields on its own: Subject, To and
first lines as they are and cleaned of punctuation, and From. Letter case
is not significant.

Usage: spamcheck_python.py FOLDER ROWS MODE BUDGET
FOLDER holds kwpop3spam.txt and kwpop3white.txt; ROWS the rows (From, To,
Subject, first lines, each a little-endian 32-bit length and its UTF-8).
Rows are checked until BUDGET seconds have gone; prints one JSON line:
the load (read and compile) and check times, rows checked, rows marked,
and lines Python's re would not take.
"""
import fnmatch
import json
import re
import struct
import sys
import time

FLAGS = re.IGNORECASE | re.MULTILINE


def read_rows(path):
    with open(path, 'rb') as f:
        data = f.read()
    rows, i = [], 0
    while i < len(data):
        fields = []
        for _ in range(4):
            (n,) = struct.unpack_from('<I', data, i)
            i += 4
            fields.append(data[i:i + n].decode('utf-8', 'surrogateescape'))
            i += n
        rows.append(fields)
    return rows


def read_list(path):
    try:
        with open(path, 'rb') as f:
            text = f.read().decode('utf-8')
    except FileNotFoundError:
        return []
    return [line.strip() for line in text.lstrip('\ufeff').splitlines() if line.strip()]


def cleaned(field):
    out = []
    for c in field:
        if c.isascii() and c.isalnum() or not c.isascii():
            out.append(c)
        elif c.isspace() or ord(c) < 33:
            out.append(' ')
    return ''.join(out).replace('  ', ' ').strip()


def glob_expression(glob):
    return ''.join('.*?' if c == '*' else '.' if c == '?' else re.escape(c) for c in glob.lstrip('*'))


def split_kinds(lines, white):
    """(pattern, is_expression, to_field) for each line."""
    out = []
    for line in lines:
        to_field = white and line.startswith('#')
        # Leading "*"s ask nothing of a search; the marker is looked for after them.
        p = (line[1:].strip() if to_field else line).lstrip('*')
        if p.lower().startswith('kwre:'):
            out.append((p[5:], True, to_field))
        else:
            out.append((p, False, to_field))
    return out


def compiles(expression):
    try:
        re.compile(expression, FLAGS)
        return True
    except re.error:
        return False


class Alternation:
    def __init__(self, lines):
        self.skipped = 0
        parts = []
        for p, expression, _ in lines:
            e = p if expression else glob_expression(p)
            if expression and not compiles(e):
                self.skipped += 1
                continue
            parts.append('(?:%s)' % e)
        self.re = re.compile('|'.join(parts), FLAGS) if parts else None

    def hits(self, fields):
        return self.re is not None and any(self.re.search(f) for f in fields if f)


class LineByLine:
    def __init__(self, lines):
        self.skipped = 0
        self.patterns = []
        for p, expression, _ in lines:
            if expression:
                if not compiles(p):
                    self.skipped += 1
                    continue
                self.patterns.append(re.compile(p, FLAGS).search)
            else:
                self.patterns.append(re.compile(fnmatch.translate('*' + p + '*'), re.IGNORECASE).match)

    def hits(self, fields):
        for find in self.patterns:
            for f in fields:
                if f and find(f):
                    return True
        return False


def main():
    folder, rows_path, mode, budget = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    rows = read_rows(rows_path)
    kind = Alternation if mode == 'alternation' else LineByLine
    t0 = time.perf_counter()
    spam_lines = split_kinds(read_list(folder + '/kwpop3spam.txt'), False)
    white_lines = split_kinds(read_list(folder + '/kwpop3white.txt'), True)
    spam = kind(spam_lines)
    white_from = kind([x for x in white_lines if not x[2]])
    white_to = kind([x for x in white_lines if x[2]])
    load = time.perf_counter() - t0
    t0 = time.perf_counter()
    done = marked = white = 0
    for frm, to, subject, first in rows:
        if white_from.hits([frm]) or white_to.hits([to]):
            white += 1
        else:
            subject, to_trimmed = subject.strip(), to.strip()
            fields = [subject, to_trimmed, first]
            fields += [c for c in (cleaned(subject), cleaned(to_trimmed), cleaned(first)) if c not in fields]
            fields.append(frm.strip())
            if not (subject or to_trimmed or first) or spam.hits(fields):
                marked += 1
        done += 1
        if time.perf_counter() - t0 > budget:
            break
    print(json.dumps({'load': load, 'seconds': time.perf_counter() - t0, 'rows': done, 'marked': marked,
                      'white': white, 'skipped': spam.skipped + white_from.skipped + white_to.skipped}))


if __name__ == '__main__':
    main()
