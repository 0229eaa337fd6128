#!/usr/bin/python3
# Pages in thirteen character sets written from text nobody here wrote: the
# translations of the system's own package manager (apt's message
# catalogues, read with Python's gettext), each page in its language's set,
# declared the ways pages declare it (a META charset, an http-equiv
# Content-Type, only an XML declaration, a declaration behind a long
# comment), with its text in paragraphs, a title, a table, attribute values,
# a comment and a script string, and the word "word" once, for an edit.
# Usage: heldout_pages.py OUT_FOLDER
# Writes OUT_FOLDER/NAME.htm for each page and prints one line a page:
# NAME, the set it is written in, and a text of that set the edit puts in
# place of "word", tab-separated (UTF-8).
import gettext
import html
import os
import sys
import unicodedata

# (language, set, how the page declares it)
PAGES = [
    ('pl', 'iso-8859-2', 'meta'),
    ('cs', 'windows-1250', 'http-equiv'),
    ('ru', 'windows-1251', 'xml'),
    ('uk', 'koi8-u', 'meta'),
    ('bg', 'iso-8859-5', 'far'),
    ('el', 'windows-1253', 'http-equiv'),
    ('tr', 'windows-1254', 'meta'),
    ('ar', 'windows-1256', 'meta'),
    ('th', 'windows-874', 'http-equiv'),
    ('vi', 'windows-1258', 'meta'),
    ('ko', 'euc-kr', 'meta'),
    ('zh_CN', 'gb18030', 'xml'),
    ('zh_TW', 'big5', 'http-equiv'),
]
CATALOGUES = ['apt', 'dpkg', 'coreutils', 'bash', 'diffutils', 'findutils', 'grep']


def texts(language):
    """The catalogue's translations, in the order of their originals."""
    for domain in CATALOGUES:
        path = '/usr/share/locale/%s/LC_MESSAGES/%s.mo' % (language, domain)
        if not os.path.exists(path):
            continue
        with open(path, 'rb') as f:
            catalogue = gettext.GNUTranslations(f)
        found = []
        for key in sorted(catalogue._catalog, key=str):
            value = catalogue._catalog[key]
            original = key[1] if isinstance(key, tuple) else key
            if not original or not isinstance(value, str):
                continue
            line = ' '.join(value.split())
            if len(line) > 12 and not line.isascii():
                found.append(line)
        if len(found) >= 30:
            return found
    return []


def written(text, charset):
    """Text in the set, or None. Vietnamese goes as its set writes it: a
    letter the set does not hold whole as its base and tone mark."""
    charset = {'windows-874': 'cp874'}.get(charset, charset)
    try:
        return text.encode(charset)
    except UnicodeEncodeError:
        if charset != 'windows-1258':
            return None
    out = b''
    for c in text:
        try:
            out += c.encode(charset)
            continue
        except UnicodeEncodeError:
            pass
        d = unicodedata.normalize('NFD', c)
        for attempt in (unicodedata.normalize('NFC', d[:2]) + d[2:], unicodedata.normalize('NFC', d[:-1]) + d[-1:], d):
            try:
                out += attempt.encode(charset)
                break
            except UnicodeEncodeError:
                continue
        else:
            return None
    return out


def page(language, charset, declared, lines):
    body = []
    body.append('<h1 title="%s">%s</h1>' % (html.escape(lines[0]), html.escape(lines[1])))
    body.append('<p>%s word %s</p>' % (html.escape(lines[2]), html.escape(lines[3])))
    body.append('<!-- %s -->' % lines[4].replace('--', ' '))
    body.append('<table border="1"><tr><td>%s</td><td lang="%s">%s</td></tr></table>'
                % (html.escape(lines[5]), language, html.escape(lines[6])))
    body.append('<script>var s = "%s";</script>' % lines[7].replace('\\', ' ').replace('"', ' ').replace('</', '< /'))
    for line in lines[8:]:
        body.append('<p>%s</p>' % html.escape(line))
    head = ''
    if declared == 'meta':
        head = '<meta charset="%s">' % charset
    elif declared == 'http-equiv':
        head = '<meta http-equiv="Content-Type" content="text/html; charset=%s">' % charset
    elif declared == 'far':
        head = '<!-- %s -->\n<meta charset="%s">' % ('. ' * 800, charset)
    head += '<title>%s</title>' % html.escape(lines[-1])
    text = '<html><head>%s</head>\n<body>\n%s\n</body></html>\n' % (head, '\n'.join(body))
    prolog = '<?xml version="1.0" encoding="%s"?>\n' % charset if declared == 'xml' else ''
    return written(prolog + '<!DOCTYPE html>\n' + text if not prolog else prolog + text, charset)


def main():
    out = sys.argv[1]
    for language, charset, declared in PAGES:
        lines = [l for l in texts(language) if written(l, charset) is not None][:40]
        if len(lines) < 12:
            print('too few texts for %s in %s' % (language, charset), file=sys.stderr)
            return 1
        name = '%s-%s' % (language, charset)
        with open(os.path.join(out, name + '.htm'), 'wb') as f:
            f.write(page(language, charset, declared, lines))
        # The edit puts in letters of the page's own text.
        letters = ''.join(c for c in lines[0] if c.isalpha() and not c.isascii())[:3]
        print('%s\t%s\t%s' % (name, charset, letters))
    return 0


if __name__ == '__main__':
    sys.exit(main())
