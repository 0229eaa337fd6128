#!/usr/bin/env python3
"""A second reader of thesaurus files, written apart from the C++ one from
the file layout alone, and a reader of the WordNet data the build compiles
them from, so that both can be held against the C++ reader.

Output is Windows-1252 bytes, one line per word.

  lxtread.py LXT dump      every word of the tree, spelt by walking down
                           from the root, in the tree's order, followed by
                           its contexts: TAB context word, kind, kind name
                           and the four lists (words joined by "|"), the
                           fields of a context separated by US (0x1f)
  lxtread.py LXT check     checks the promises the layout leaves to its
                           writer and prints the name and the counts
  lxtread.py wordnet DIR   the meanings a headword may show: for every
                           one-word headword, one line per meaning (synset)
                           that keeps a word, in the order the compiler
                           gives them: "headword TAB kind TAB words" (the
                           headword, the synset's words, then similar,
                           see-also and generic terms; no antonyms, phrases
                           only in a meaning without another word, or the
                           synset's own where it has no other word of its
                           own)
"""
import struct
import sys

HEADER = 165
ENDS_WORD, HAS_TAIL, HAS_PARENT, ONE_CHILD = 1 << 23, 1 << 22, 1 << 21, 1 << 20
US = b"\x1f"


class Lxt:
    def __init__(self, data):
        self.d = data
        p = HEADER
        self.name, p = self.text(p)
        self.kinds = []
        for _ in range(5):
            k, p = self.text(p)
            self.kinds.append(k)
        (self.n,) = struct.unpack_from("<I", data, p)
        self.words = struct.unpack_from("<%dI" % self.n, data, p + 4)
        p += 4 + 4 * self.n
        (size,) = struct.unpack_from("<I", data, p)
        self.links = data[p + 4:p + 4 + size]
        p += 4 + size
        (self.m,) = struct.unpack_from("<H", data, p)
        self.master = [struct.unpack_from("<5HI", data, p + 2 + 14 * e) for e in range(self.m)]
        p += 2 + 14 * self.m
        (size,) = struct.unpack_from("<I", data, p)
        self.index = data[p + 4:p + 4 + size]
        if len(self.index) != size:
            raise ValueError("index data cut short")

    def text(self, p):
        n = self.d[p]
        return self.d[p + 1:p + 1 + n], p + 1 + n

    def u16(self, p):
        return struct.unpack_from("<H", self.links, p)[0]

    def node(self, i):
        """(character, flags, children, parent or None, links)"""
        v = self.words[i]
        p = v & 0xFFFFF
        if v & ONE_CHILD:
            kids = [self.u16(p)]
            p += 2
        else:
            c = self.links[p]
            kids = [self.u16(p + 1 + 2 * k) for k in range(c)]
            p += 1 + 2 * c
        parent = None
        if v & HAS_PARENT:
            parent = self.u16(p)
            p += 2
        links = []
        if v & (ENDS_WORD | HAS_TAIL):
            c = self.links[p]
            links = [self.u16(p + 1 + 2 * k) for k in range(c)]
        return v >> 24, v & 0xF00000, kids, parent, links

    def tail(self, i):
        out = bytearray()
        kids = self.node(i)[2]
        while kids:
            ch, flags, k, _, _ = self.node(kids[0])
            out.append(ch)
            kids = k if flags & ONE_CHILD else []
        return bytes(out)

    def walk(self):
        """(word, node) for every word, depth first from the root."""
        stack = [(0, b"")]
        while stack:
            i, prefix = stack.pop()
            ch, flags, kids, _, _ = self.node(i)
            word = prefix + bytes([ch]) if i else b""
            if flags & HAS_TAIL:
                yield word + self.tail(i), i
                continue
            if flags & ENDS_WORD:
                yield word, i
            for k in reversed(kids):
                stack.append((k, word))

    def entry(self, link, spelt):
        head, *counts, offset = self.master[link // 5]
        lists, p = [], offset
        for c in counts:
            lists.append(b"|".join(spelt[struct.unpack_from("<H", self.index, p + 2 * j)[0]] for j in range(c)))
            p += 2 * c
        kind = link % 5
        return US.join([spelt[head], str(kind).encode(), self.kinds[kind]] + lists)


def load(name):
    with open(name, "rb") as f:
        return Lxt(f.read())


def dump(t, out):
    found = list(t.walk())
    spelt = {i: w for w, i in found}
    for w, i in found:
        out.write(b"\t".join([w] + [t.entry(l, spelt) for l in t.node(i)[4]]) + b"\n")


def check(t, out):
    """The writer's side of the layout: a tail node ends no word itself,
    every node spelt from below the first level names its parent, the first
    level does not, and every list and headword names a word's node."""
    found = list(t.walk())
    spelt = {i: w for w, i in found}

    def fail(why):
        raise SystemExit("check failed: " + why)

    def depth_ok(i, word):
        ch, flags, _, parent, _ = t.node(i)
        if flags & ENDS_WORD and flags & HAS_TAIL:
            fail("node %d both ends a word and has a tail" % i)
        # climb the parents; they must spell the word's head
        head = bytearray([ch])
        seen = 0
        while parent not in (None, 0):
            seen += 1
            if seen > 300:
                fail("parent chain of node %d does not end" % i)
            ch, _, _, parent, _ = t.node(parent)
            head[0:0] = bytes([ch])
        tail = t.tail(i) if flags & HAS_TAIL else b""
        if bytes(head) + tail != word:
            fail("node %d spells %r upwards, %r downwards" % (i, bytes(head) + tail, word))

    for w, i in found:
        depth_ok(i, w)
    for head, *_ in t.master:
        if head not in spelt:
            fail("a headword names node %d, which ends no word" % head)
    for e in range(t.m):
        offset, count = t.master[e][5], sum(t.master[e][1:5])
        for j in range(count):
            if struct.unpack_from("<H", t.index, offset + 2 * j)[0] not in spelt:
                fail("entry %d lists a node that ends no word" % e)
    out.write(b"%s %d %d %d\n" % (t.name, t.n, t.m, len(found)))


PARTS = [("noun", "n"), ("verb", "v"), ("adj", "a"), ("adv", "r")]


def cp1252(s):
    try:
        return s.encode("cp1252")
    except UnicodeEncodeError:
        return None


def wordnet(folder):
    """(headword, [(kind, [headword, words...])]) for every one-word headword
    with a meaning that keeps a word; a headword's parts of speech by their
    tagged senses (most first), each in the index's order."""
    data = {}
    for name, letter in PARTS:
        with open("%s/data.%s" % (folder, name), "rb") as f:
            data[letter] = f.read()

    def synset(letter, offset):
        d = data["a" if letter == "s" else letter]
        line = d[offset:d.index(b"\n", offset)].split(b" | ")[0].decode("utf-8").split()
        assert int(line[0]) == offset, (letter, offset)
        count = int(line[3], 16)
        words = []
        for i in range(count):
            w = line[4 + 2 * i]
            if "(" in w:
                w = w[:w.index("(")]
            words.append(w.replace("_", " "))
        at = 4 + 2 * count
        pointers = [(line[at + 1 + 4 * k], line[at + 3 + 4 * k], int(line[at + 2 + 4 * k]))
                    for k in range(int(line[at]))]
        return words, pointers

    heads = {}
    for part, (name, letter) in enumerate(PARTS):
        with open("%s/index.%s" % (folder, name), encoding="utf-8") as f:
            for line in f:
                if line.startswith(" "):
                    continue
                fields = line.split()
                lemma = fields[0]
                if "_" in lemma:
                    continue
                first = 4 + int(fields[3]) + 2
                for k in range(int(fields[2])):
                    words, pointers = synset(letter, int(fields[first + k]))
                    spelt = lemma
                    for w in words:
                        if w.lower() == lemma:
                            spelt = w
                    head = cp1252(spelt)
                    if head is None:
                        continue
                    entry = heads.setdefault(spelt, ([0, 0, 0, 0], []))
                    entry[0][part] = int(fields[first - 1])
                    terms = list(words)
                    for symbol in ("&", "^", "@", "@i"):
                        for sym, pos, offset in pointers:
                            if sym == symbol:
                                terms += synset(pos, offset)[0]
                    kept = [head]

                    def keep(source, phrases):
                        for t in source:
                            b = cp1252(t) if t and (phrases or " " not in t) else None
                            if b is not None and b not in kept:
                                kept.append(b)

                    keep(terms, False)
                    if len(kept) == 1:
                        keep(terms, True)
                    elif not any(" " not in w and cp1252(w) not in (None, head) for w in words):
                        keep(words, True)
                    if len(kept) > 1:
                        entry[1].append((part + 1, kept))
    out = []
    for spelt, (tagged, meanings) in heads.items():
        if meanings:
            meanings.sort(key=lambda m: -tagged[m[0] - 1])
            out.append((cp1252(spelt), meanings))
    return out


def expected(folder, out):
    for head, meanings in wordnet(folder):
        for kind, words in meanings:
            out.write(b"%s\t%d\t%s\n" % (head, kind, b"|".join(words)))


def main():
    out = sys.stdout.buffer
    if len(sys.argv) == 3 and sys.argv[1] == "wordnet":
        expected(sys.argv[2], out)
    elif len(sys.argv) == 3 and sys.argv[2] == "dump":
        dump(load(sys.argv[1]), out)
    elif len(sys.argv) == 3 and sys.argv[2] == "check":
        check(load(sys.argv[1]), out)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
