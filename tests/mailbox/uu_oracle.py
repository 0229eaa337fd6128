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
import random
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
    yield from generated(random.Random(75), 150)


def generated(rng, count):
    """Blocks as other encoders write them (other line widths, "`" or blank
    for zero), with the begin and end lines peers meet, damaged here and
    there: a line cut, grown, with a character changed or its count
    changed, blanks eaten at its end, a blank line, the block cut short."""
    begins = [b'begin 644 report.pdf', b'begin 0644 report.pdf', b'begin 0o600 report.pdf', b'begin +644 x',
              b'begin 644', b'begin  644 x', b'begin 999 x', b'begin 644\treport.pdf', b'Begin 644 x', b'begin -1 x']
    ends = [b'end', b'end ', b' end', b'\tend', b'END', b'end\x0c', b'ends', None]
    printable = [c for c in range(128) if c not in (10, 13)]
    for n in range(count):
        data = bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 2, 3, 44, 45, 46, 100, 301])))
        width = rng.choice([45, 45, 1, 2, 3, 30, 31, 44])
        body = [binascii.b2a_uu(data[i:i + width], backtick=rng.random() < 0.3).rstrip(b'\n')
                for i in range(0, len(data), width)] + [b'`' if rng.random() < 0.5 else b' ']
        for _ in range(rng.choice([0, 0, 1, 1, 2])):
            i = rng.randrange(len(body))
            line = body[i]
            kind = rng.randrange(8)
            if kind == 0 and line:
                body[i] = line[:rng.randrange(len(line))]
            elif kind == 1:
                body[i] = line + bytes(rng.choice(b' `AZ!~{') for _ in range(rng.randrange(1, 4)))
            elif kind == 2 and len(line) > 2:
                j = rng.randrange(1, len(line))
                body[i] = line[:j] + bytes([rng.choice(printable)]) + line[j + 1:]
            elif kind == 3:
                body.insert(i, b'')
            elif kind == 4:
                body = body[:i]
            elif kind == 5 and line:
                body[i] = bytes([rng.randrange(32, 97)]) + line[1:]
            elif kind == 6:
                body[i] = line.rstrip(b' ')
        begin = rng.choice(begins) if rng.random() < 0.3 else begins[0]
        end = rng.choice(ends) if rng.random() < 0.3 else b'end'
        before = [b'Some text', b''] if rng.random() < 0.2 else []
        after = [b'after the end'] if rng.random() < 0.2 else []
        yield 'gen%03d' % n, before + block(body, begin=begin, end=end) + after


def decoded_to_end(body):
    """Whether the decoder, as the package's reads it, met an end line after
    its begin line."""
    begun = False
    for line in body:
        if not begun:
            mode = line[6:].partition(b' ')[0] if line.startswith(b'begin ') else b''
            try:
                int(mode, 8)
                begun = True
            except ValueError:
                pass
        elif line.strip(b' \t\r\n\f') == b'end':
            return True
    return False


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
        elif not decoded_to_end(body):
            outcome = 'noend'
        else:
            outcome = 'ok'
        print(name, outcome, got.hex() if outcome != 'fail' and got else '-')


if __name__ == '__main__':
    main(sys.argv[1])
