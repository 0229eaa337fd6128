#!/usr/bin/env python3
"""How many of the commonest English content words a thesaurus file finds.

  thesaurus_coverage.py [--lookup LXTLOOKUP] LXT MYTHES [FREQUENCIES [N]]

Words are looked up as the program does, by lxtlookup (default: the one in
build/tools/lxtcompile/): a word that is no headword finds its base form's
meanings ("priced": "price"). Without lxtlookup only headwords count, and
the output says so.

Always: the 200 everyday words of mail below (our own list: the words of
today's mail, "email" and "website" among them), how many the file finds
and how many the MyThes data (a peer, the yardstick) has as headwords, and
the median number of meanings a found word shows in each; then the office
words of tests/data/thesaurus/: office-words-blind.txt, picked blind from
another dictionary (its figure is the one that counts), office-words.txt,
partly fitted (the everyday list took in words it missed), and
office-words-dev.txt, the list the compiler's choice of entries was tuned
on.

FREQUENCIES is a word list in order of frequency, commonest first: one word
a line (a first column of a TSV is taken), or a JSON array of {"word": ...}
(as the SUBTLEX-US word frequencies are published). The N (default 1,000)
commonest lower-case words that are no function words and that the MyThes
data knows as headwords are looked up as the program would (the word, else
its lower-case form); the share found is printed, with the misses.
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
READER = os.path.join(HERE, "..", "..", "tests", "spell", "lxtread.py")
OFFICE_DIR = os.path.join(HERE, "..", "..", "tests", "data", "thesaurus")
OFFICE_LISTS = (("office-words-blind.txt", "blind, the figure that counts"),
                ("office-words.txt", "partly fitted"),
                ("office-words-dev.txt", "tuned on"))
LOOKUP = os.path.join(HERE, "..", "..", "build", "tools", "lxtcompile", "lxtlookup")

FUNCTION_WORDS = set("""
a about above after again against all also am an and any are aren as at be because been before being below
between both but by can cannot could couldn d did didn do does doesn doing don down during each either
few for from further had hadn has hasn have haven having he her here hers herself him himself his how i if
in into is isn it its itself just ll m me mine more most mustn my myself neither no nor not now o of off on
once only or other our ours ourselves out over own re s same shan she should shouldn so some such t than that
the their theirs them themselves then there these they this those through to too under until up upon us ve
very was wasn we were weren what when where which while who whom whose why will with won would wouldn y you
your yours yourself yourselves
""".split())


EVERYDAY = """
hello email website internet online laptop deadline download app blog phone meeting call message attachment
password account computer file folder document update upgrade schedule calendar appointment lunch dinner
weekend holiday trip flight hotel ticket train car bus office work job team manager colleague client
customer project report budget invoice payment price cost order delivery parcel address home house family
friend child baby school teacher student lesson exam test question answer problem issue solution idea plan
goal task list note reminder event party birthday wedding gift present thanks sorry welcome help support
service contact reply send receive forward share post video photo picture camera music song film movie
game book news paper magazine weather rain coffee tea water food shop store market bank money card cash
loan bill tax insurance doctor hospital health tired busy free late early soon today tomorrow yesterday
morning evening night week month year time date hour minute start finish stop begin end open close check
confirm cancel change move buy sell pay spend save print scan copy paste type write read search find link
page screen keyboard mouse printer network server software program data backup error bug fix install
login user profile chat text mobile battery
""".split()


def meanings_of(name):
    """Headword -> number of meanings, from a MyThes data file."""
    out = {}
    with open(name, encoding="utf-8") as f:
        f.readline()
        for line in f:
            head, n = line.rstrip("\n").rsplit("|", 1)
            for _ in range(int(n)):
                f.readline()
            out[head] = int(n)
    return out


def median(values):
    v = sorted(values)
    if not v:
        return 0
    return v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2


def everyday(lxt_meanings, peer_meanings, lxt):
    found = [w for w in EVERYDAY if w in lxt_meanings]
    peer = [w for w in EVERYDAY if w in peer_meanings]
    print("%s: %d of %d everyday words found, median %s meanings; MyThes: %d found, median %s meanings"
          % (os.path.basename(lxt), len(found), len(EVERYDAY), median([lxt_meanings[w] for w in found]),
             len(peer), median([peer_meanings[w] for w in peer])))
    both = [w for w in found if w in peer_meanings]
    print("words both find: %d meanings here against MyThes's %d (%.0f%%)"
          % (sum(lxt_meanings[w] for w in both), sum(peer_meanings[w] for w in both),
             100.0 * sum(lxt_meanings[w] for w in both) / max(1, sum(peer_meanings[w] for w in both))))
    print("not found:", " ".join(w for w in EVERYDAY if w not in lxt_meanings))


def frequencies(name):
    with open(name, encoding="utf-8") as f:
        text = f.read()
    if text.lstrip().startswith("["):
        return [e["word"] for e in json.loads(text)]
    return [line.split("\t")[0].strip() for line in text.splitlines() if line.strip()]


def office(lxt_meanings, peer_meanings, lxt, headwords):
    """The office words of the tests' lists (from other sources than the
    thesaurus's), found here and in MyThes."""
    for name, what in OFFICE_LISTS:
        with open(os.path.join(OFFICE_DIR, name), encoding="utf-8") as f:
            words = [w.strip() for w in f if w.strip() and not w.startswith("#")]
        bases = sum(w in lxt_meanings and w not in headwords for w in words)
        print("%s: %d of %d office words of %s (%s) found, %d of them by their base form (missing: %s); MyThes: %d found"
              % (os.path.basename(lxt), sum(w in lxt_meanings for w in words), len(words), name, what, bases,
                 " ".join(w for w in words if w not in lxt_meanings) or "none",
                 sum(w in peer_meanings for w in words)))


def looked_up(lxt, words, tool):
    """Word -> number of meanings the program's look-up shows, for the
    words it finds."""
    out = subprocess.run([tool, lxt], input="\n".join(words) + "\n", check=True, capture_output=True,
                         text=True).stdout
    found = {}
    for line in out.splitlines():
        word, _, n = line.split("\t")
        if int(n):
            found[word] = int(n)
    return found


def office_words():
    words = []
    for name, _ in OFFICE_LISTS:
        with open(os.path.join(OFFICE_DIR, name), encoding="utf-8") as f:
            words += [w.strip() for w in f if w.strip() and not w.startswith("#")]
    return words


def main():
    args = sys.argv[1:]
    tool = LOOKUP
    if args[:1] == ["--lookup"] and len(args) > 1:
        tool, args = args[1], args[2:]
    if len(args) not in (2, 3, 4):
        sys.exit(__doc__)
    lxt, data = args[:2]
    peer = meanings_of(data)
    known = set(peer)
    dump = subprocess.run([sys.executable, READER, lxt, "dump"], check=True, capture_output=True).stdout
    headwords = {}
    for line in dump.splitlines():
        if b"\t" in line:
            headwords[line.split(b"\t")[0].decode("cp1252")] = line.count(b"\t")
    freq_words = []
    if len(args) > 2:
        n = int(args[3]) if len(args) == 4 else 1000
        for w in frequencies(args[2]):
            if w == w.lower() and w.isalpha() and w not in FUNCTION_WORDS and w in known and w not in freq_words:
                freq_words.append(w)
            if len(freq_words) == n:
                break
    if os.access(tool, os.X_OK):
        ours = looked_up(lxt, sorted(set(EVERYDAY) | set(office_words()) | set(freq_words)), tool)
    else:
        print("(no lxtlookup at %s: headwords only, no base forms)" % tool)
        ours = headwords
    everyday(ours, peer, lxt)
    office(ours, peer, lxt, headwords)
    if len(args) == 2:
        return
    words = freq_words
    found = set(ours)
    misses = [w for w in words if w not in found]
    print("%s: %d of the %d commonest content words MyThes knows are found (%.1f%%)"
          % (os.path.basename(lxt), len(words) - len(misses), len(words), 100.0 * (len(words) - len(misses)) / len(words)))
    print("not found:", " ".join(misses))


if __name__ == "__main__":
    main()
