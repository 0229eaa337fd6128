#!/usr/bin/python3
"""What Python's email package reads under each character-set label: for
every label, the characters the composer wrote under it and the bytes it
wrote them as; each is read back as a text part declaring that label is
read (the part's declared charset, bytes.decode with it), and compared
with the character written, composed forms alike. Under a label Python
does not know, only ASCII bytes (the character's composed form) read as
written.

Usage: label_oracle.py WRITTEN.json
WRITTEN.json: {"label": [[code point, "hex bytes"], ...], ...}
Prints one line per character read otherwise, then "checked N"."""
import base64
import email
import email.policy
import json
import sys
import unicodedata


def declared(label):
    """The charset a text part declaring LABEL gives its reader."""
    raw = ('Content-Type: text/plain; charset="%s"\r\nContent-Transfer-Encoding: base64\r\n'
           'MIME-Version: 1.0\r\n\r\n%s' % (label, base64.b64encode(b'x').decode())).encode()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    return msg.get_param('charset')


def main():
    with open(sys.argv[1], encoding='utf-8') as f:
        written = json.load(f)
    checked = 0
    for label, chars in written.items():
        charset = declared(label)
        for cp, hexbytes in chars:
            checked += 1
            want = unicodedata.normalize('NFC', chr(cp))
            raw = bytes.fromhex(hexbytes)
            try:
                got = raw.decode(charset, errors='replace')
            except LookupError:
                # No reader knows the label: only ASCII reads as written.
                if raw.isascii() and raw.decode('ascii') == want:
                    continue
                print('%s: U+%04X written as %s, but no reader knows the label' % (label, cp, hexbytes))
                continue
            if unicodedata.normalize('NFC', got) != want:
                print('%s: U+%04X written as %s reads as %s' % (label, cp, hexbytes,
                                                               ' '.join('U+%04X' % ord(c) for c in got)))
    print('checked %d' % checked)


if __name__ == '__main__':
    main()
