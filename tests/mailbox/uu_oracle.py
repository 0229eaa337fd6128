#!/usr/bin/env python3
"""Messages with an x-uuencode attachment, and what Python's email package
makes of each.

Writes NAME.eml into the folder given and prints one line per message:

NAME ok|fail|noend <hex of the bytes get_payload(decode=True) gives, "-" when none>

"fail" when the package could not decode the block (it then gives the part
as sent); "noend" when it decoded a block that has no "end" line.
"""
import binascii
import email
import os
import sys

DATA = bytes((i * 37 + 11) % 256 for i in range(900))


def lines(data, backtick=False):
    out = [binascii.b2a_uu(data[i:i + 45], backtick=backtick).rstrip(b'\n') for i in range(0, len(data), 45)]
    return out + [binascii.b2a_uu(b'', backtick=backtick).rstrip(b'\n')]


def block(body, begin=b'begin 644 report.pdf', end=b'end'):
    return [begin] + body + ([end] if end is not None else [])


def cases():
    std = lines(DATA)
    yield 'standard', block(std)
    yield 'backtick', block(lines(DATA, backtick=True))
    yield 'preamble', [b'Here is the file:', b'begin abc notoctal', b''] + block(std)
    yield 'octal_prefix', block(std, begin=b'begin 0o600 report.pdf')
    # Padding and garbage after what a line needs.
    yield 'trailing_blanks', block([l + b'   ' for l in std])
    yield 'trailing_garbage', block(std[:3] + [std[3] + b'XY'] + std[4:])
    # A line shorter than its count: the rest read as zeros.
    yield 'short_line', block(std[:-2] + [std[-2][:-4]] + std[-1:])
    yield 'end_blanks', block(std, end=b'end  ')
    yield 'small', block(lines(b'hi\r\n\x00\xff'))
    # What does not decode.
    yield 'no_begin', std + [b'end']
    yield 'blank_inside', block(std[:5] + [b''] + std[5:])
    yield 'illegal_char', block(std[:2] + [std[2][:10] + b'{' + std[2][11:]] + std[3:])
    yield 'no_end', block(std, end=None)


def main(folder):
    for name, body in cases():
        payload = b'\r\n'.join(body) + b'\r\n'
        text = (b'From: Uu Sender <uu@example.org>\r\nTo: me@example.org\r\nSubject: ' + name.encode() +
                b'\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b1"\r\n\r\n'
                b'--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nThe report.\r\n'
                b'--b1\r\nContent-Type: application/pdf; name="report.pdf"\r\n'
                b'Content-Disposition: attachment; filename="report.pdf"\r\n'
                b'Content-Transfer-Encoding: x-uuencode\r\n\r\n' + payload + b'--b1--\r\n')
        with open(os.path.join(folder, name + '.eml'), 'wb') as f:
            f.write(text)
        msg = email.message_from_bytes(text)
        part = [p for p in msg.walk() if p.get_filename()][0]
        got = part.get_payload(decode=True)
        raw = part.get_payload().encode('ascii')
        if got == raw:
            outcome = 'fail'
        elif not any(line.strip(b' \t\r\n\f') == b'end' for line in body):
            outcome = 'noend'
        else:
            outcome = 'ok'
        print(name, outcome, got.hex() if outcome != 'fail' and got else '-')


if __name__ == '__main__':
    main(sys.argv[1])
