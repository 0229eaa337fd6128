#!/usr/bin/env python3
"""Writes office-words-dev.txt: 200 words of office mail for tuning how the
thesaurus compiler chooses its entries, from a source that neither the
compiler nor the other two lists use.

  office-words-dev.py [DACCO_FOLDER] > office-words-dev.txt

The source is the English-Catalan half of Debian's dacco-common
(/usr/share/dacco-common/dictionaries/engcat), whose translations carry a
category: the one-word, lower-case headwords with a translation in the
categories "financial", "work", "work-job", "legal", "telephone" or
"computers-internet", less the words the thesaurus is built or measured
with (tools/lxtcompile/everyday-english.txt, the everyday words of
bench/spell/thesaurus_coverage.py, office-words.txt), 200 of them drawn
with a fixed seed. The list of office words that judges the compiler
(office-words-blind.txt) is not read.
"""
import glob
import os
import random
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
CATEGORIES = {"financial", "work", "work-job", "legal", "telephone", "computers-internet"}


def used_words():
    used = set()
    with open(os.path.join(ROOT, "tools", "lxtcompile", "everyday-english.txt"), encoding="utf-8") as f:
        used.update(line.split("|")[0].strip() for line in f)
    with open(os.path.join(HERE, "office-words.txt"), encoding="utf-8") as f:
        used.update(line.strip() for line in f if not line.startswith("#"))
    with open(os.path.join(ROOT, "bench", "spell", "thesaurus_coverage.py"), encoding="utf-8") as f:
        bench = f.read()
    used.update(bench.split('EVERYDAY = """')[1].split('"""')[0].split())
    return used


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/dacco-common/dictionaries/engcat"
    words = set()
    for name in sorted(glob.glob(os.path.join(folder, "*.dic"))):
        with open(name, encoding="utf-8") as f:
            text = f.read()
        for entry in re.finditer(r"<Entry[^>]*>([^<]*)(.*?)</Entry>", text, re.S):
            head = entry.group(1).strip()
            if re.fullmatch(r"[a-z]+", head) and CATEGORIES & set(re.findall(r'catagory="([^"]*)"', entry.group(2))):
                words.add(head)
    words -= used_words()
    if len(words) < 200:
        sys.exit("office-words-dev.py: only %d words" % len(words))
    picked = sorted(random.Random(1).sample(sorted(words), 200))
    print("# Two hundred words of office mail for tuning the thesaurus compiler's")
    print("# choice of entries, written by office-words-dev.py (see its head): drawn")
    print("# from the categories of Debian's English-Catalan dictionary (dacco-common).")
    print("\n".join(picked))


if __name__ == "__main__":
    main()
