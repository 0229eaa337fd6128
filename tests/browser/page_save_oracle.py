#!/usr/bin/python3
# A page saved after an edit, read by html5lib (a parser of the HTML
# standard) beside the page it was before: the original decoded in the set
# it was written in, the saved file as a browser finds its set (its
# byte-order mark, else the first META declaration of its first 1,024
# bytes, else windows-1252). Both are read into trees and walked in
# document order: elements and their attributes, text (runs of white space
# as one blank), comments and the document type. They must be the same but
# for FIND replaced by WITH in the text and the declarations of the set
# (META elements with a charset, or an http-equiv Content-Type). Prints the
# set the saved file is read in; exits 1, saying what differs, when the
# trees differ otherwise.
# Usage: page_save_oracle.py ORIGINAL SAVED FIND WITH [ORIGINAL_SET]
# (without ORIGINAL_SET the original too is read as a browser finds its set).
import sys

import html5lib
from html5lib.constants import namespaces


def declares_set(node):
    if node.nodeName != 'meta':
        return False
    if node.hasAttribute('charset'):
        return True
    return node.getAttribute('http-equiv').strip().lower() == 'content-type'


def walk(node, out):
    for child in node.childNodes:
        kind = child.nodeType
        if kind == child.DOCUMENT_TYPE_NODE:
            out.append(('doctype', child.name))
        elif kind == child.COMMENT_NODE:
            out.append(('comment', child.data))
        elif kind == child.TEXT_NODE:
            # A text the parser made in pieces is one.
            if out and out[-1][0] == 'text':
                out[-1] = ('text', out[-1][1] + child.data)
            else:
                out.append(('text', child.data))
        elif kind == child.ELEMENT_NODE:
            if declares_set(child):
                continue
            attrs = sorted((child.attributes.item(i).name, child.attributes.item(i).value)
                           for i in range(child.attributes.length))
            space = child.namespaceURI if child.namespaceURI != namespaces['html'] else ''
            out.append(('element', space, child.nodeName, attrs))
            walk(child, out)
            out.append(('end', child.nodeName))


def read(raw, label=None):
    parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder('dom'))
    if label:
        document = parser.parse(raw, override_encoding=label, useChardet=False, scripting=True)
    else:
        document = parser.parse(raw, useChardet=False, scripting=True)
    items = []
    walk(document, items)
    # Runs of white space as one blank; white space alone is no text.
    items = [('text', ' '.join(i[1].split())) if i[0] == 'text' else i for i in items]
    return parser.documentEncoding, [i for i in items if i != ('text', '')]


def main():
    original, saved, find, with_ = sys.argv[1:5]
    label = sys.argv[5] if len(sys.argv) > 5 else None
    with open(original, 'rb') as f:
        _, before = read(f.read(), label)
    with open(saved, 'rb') as f:
        found, after = read(f.read())
    print(found)
    expected = [('text', t[1].replace(find, with_)) if t[0] == 'text' else t for t in before]
    if after == expected:
        return 0
    for n, (a, b) in enumerate(zip(after, expected)):
        if a != b:
            print('item %d of the saved page reads\n  %r\nexpected\n  %r' % (n, a, b))
            return 1
    print('the saved page has %d items, the original %d: %r' % (len(after), len(expected),
                                                                (after[len(expected):] or expected[len(after):])[:3]))
    return 1


if __name__ == '__main__':
    sys.exit(main())
