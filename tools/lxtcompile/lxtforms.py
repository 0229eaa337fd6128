#!/usr/bin/env python3
"""Writes spell/lx3thesaurusforms.inc, the irregular forms the thesaurus
look-up and lxtcompile know, from WordNet's lists of them (the .exc files of
Debian's wordnet-base):

  lxtforms.py [WORDNET_DIR] > spell/lx3thesaurusforms.inc

One row per one-word form, sorted by its bytes: the form and its base forms
in the lists' order (nouns, verbs, adjectives, adverbs), blank-separated.
Phrases are left out (a look-up is of one word), and so is a form that is
its own base.
"""
import os
import sys

NOTICE = """\
// Written by tools/lxtcompile/lxtforms.py from WordNet's lists of irregular
// forms; do not edit. test_thesaurus holds it against the lists.
//
// WordNet 3.0 Copyright 2006 by Princeton University. All rights reserved.
//
// THIS SOFTWARE AND DATABASE IS PROVIDED "AS IS" AND PRINCETON UNIVERSITY
// MAKES NO REPRESENTATIONS OR WARRANTIES, EXPRESS OR IMPLIED. BY WAY OF
// EXAMPLE, BUT NOT LIMITATION, PRINCETON UNIVERSITY MAKES NO REPRESENTATIONS
// OR WARRANTIES OF MERCHANTABILITY OR FITNESS FOR ANY PARTICULAR PURPOSE OR
// THAT THE USE OF THE LICENSED SOFTWARE, DATABASE OR DOCUMENTATION WILL NOT
// INFRINGE ANY THIRD PARTY PATENTS, COPYRIGHTS, TRADEMARKS OR OTHER RIGHTS.
//
// The name of Princeton University or Princeton may not be used in
// advertising or publicity pertaining to distribution of the software and/or
// database. Title to copyright in this software, database and any associated
// documentation shall at all times remain with Princeton University and
// LICENSEE agrees to preserve same.
"""


def forms(folder):
    bases = {}
    for part in ("noun", "verb", "adj", "adv"):
        with open(os.path.join(folder, part + ".exc"), encoding="ascii") as f:
            for line in f:
                fields = line.split()
                if len(fields) < 2 or "_" in fields[0]:
                    continue
                known = bases.setdefault(fields[0], [])
                known.extend(b for b in fields[1:] if b != fields[0] and "_" not in b and b not in known)
    return {form: b for form, b in bases.items() if b}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/wordnet"
    out = [NOTICE]
    for form, b in sorted(forms(folder).items(), key=lambda item: item[0].encode()):
        out.append('{"%s", "%s"},\n' % (form, " ".join(b)))
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()
