#!/usr/bin/python3
# The tokens a standard HTML parser reads in a page: html5lib's tokenizer as
# its own tree builder drives it (the tree says when a style, script or
# textarea's content is raw text, and when SVG or MathML allow CDATA),
# with scripting on, as in a browser. The oracle of the program's tag reader.
#
#   html_token_oracle.py tokens LIST   for each page (UTF-8) whose path is
#       a line of the file LIST: a line
#       "#page N", then one line a token, each text in hex of its UTF-8:
#       T text (runs of text joined) | S name selfclosing name=value... |
#       E name | C data | D name public system ("-" where there is none)
#   html_token_oracle.py pages OUT SOURCE...   writes the HTML pages that
#       SOURCE files hold (the text/html parts of messages, pages as they
#       are, the first field of a NUL-separated fuzz seed) to OUT as
#       N.htm, UTF-8, and prints how many it wrote.
import email
import email.policy
import os
import sys

import html5lib
from html5lib import _tokenizer
from html5lib.constants import specialElements, tokenTypes


# Where html5lib 1.1 falls behind the standard (and the web engine the
# program shows pages in), the oracle follows the standard:
# - a NUL just after "<!--" or "<!---" goes on in the comment (html5lib stays
#   in the comment's start, so a ">" then ends it);
def _nul_goes_on(state, dash):
    def reading(self):
        c = self.stream.char()
        if c == '\u0000':
            self.currentToken['data'] += ('-' if dash else '') + '\uFFFD'
            self.state = self.commentState
            return True
        self.stream.unget(c)
        return state(self)
    return reading


_tokenizer.HTMLTokenizer.commentStartState = _nul_goes_on(_tokenizer.HTMLTokenizer.commentStartState, False)
_tokenizer.HTMLTokenizer.commentStartDashState = _nul_goes_on(_tokenizer.HTMLTokenizer.commentStartDashState, True)

# - an end tag "p" or "br" in SVG or MathML leaves it, as a start tag of an
#   HTML element does.
def _foreign_end_tag(former):
    def processEndTag(self, token):
        if token['name'] in ('p', 'br'):
            tree, parser = self.tree, self.parser
            while (tree.openElements[-1].namespace != tree.defaultNamespace and
                   not parser.isHTMLIntegrationPoint(tree.openElements[-1]) and
                   not parser.isMathMLTextIntegrationPoint(tree.openElements[-1])):
                tree.openElements.pop()
            return parser.phase.processEndTag(token)
        return former(self, token)
    return processEndTag


# - an end tag of another name closes only an HTML element of its name, not
#   an SVG or MathML one (html5lib closes an SVG title on "</title>").
def _end_tag_other(self, token):
    tree = self.tree
    for node in tree.openElements[::-1]:
        if node.name == token['name'] and node.namespace == tree.defaultNamespace:
            tree.generateImpliedEndTags(exclude=token['name'])
            while tree.openElements.pop() != node:
                pass
            return
        if node.nameTuple in specialElements:
            return


recorded = []
_iterate = _tokenizer.HTMLTokenizer.__iter__


def _recording(self):
    for token in _iterate(self):
        recorded.append(_canonical(token))
        yield token


_tokenizer.HTMLTokenizer.__iter__ = _recording


def hx(text):
    return (text or '').encode('utf-8', 'surrogatepass').hex() or '-'


def _canonical(token):
    kind = token['type']
    if kind in (tokenTypes['Characters'], tokenTypes['SpaceCharacters']):
        return ('T', token['data'])
    if kind == tokenTypes['StartTag']:
        attrs = ' '.join('%s=%s' % (hx(n), hx(v)) for n, v in token['data'].items())
        return ('S', '%s %d %s' % (hx(token['name']), 1 if token['selfClosing'] else 0, attrs))
    if kind == tokenTypes['EndTag']:
        return ('E', hx(token['name']))
    if kind == tokenTypes['Comment']:
        return ('C', hx(token['data']))
    if kind == tokenTypes['Doctype']:
        return ('D', '%s %s %s' % (hx(token['name']),
                                   '-' if token['publicId'] is None else 'p' + hx(token['publicId']),
                                   '-' if token['systemId'] is None else 's' + hx(token['systemId'])))
    return None


def tokens(page):
    del recorded[:]
    parser = html5lib.HTMLParser(namespaceHTMLElements=False)
    foreign = type(parser.phases['inForeignContent'])
    if not getattr(foreign, 'breaksOut', False):
        foreign.processEndTag = _foreign_end_tag(foreign.processEndTag)
        foreign.breaksOut = True
        vars(type(parser.phases['inBody']))['endTagHandler'].default = _end_tag_other
    parser.parse(page, scripting=True)
    out, text = [], ''
    for t in recorded:
        if t is None:
            continue
        if t[0] == 'T':
            text += t[1]
            continue
        if text:
            out.append('T ' + hx(text))
            text = ''
        out.append('%s %s' % t)
    if text:
        out.append('T ' + hx(text))
    return out


def pages_of(path):
    with open(path, 'rb') as f:
        raw = f.read()
    name = path.lower()
    if name.endswith(('.htm', '.html', '.xhtml', '.svg')):
        return [raw.decode('utf-8', 'replace')]
    head = raw[:4096]
    if b'\nContent-Type:' in head or head.lower().startswith((b'content-type:', b'from:', b'received:',
                                                                 b'return-path:', b'mime-version:',
                                                                 b'message-id:', b'subject:', b'to:', b'date:')):
        message = email.message_from_bytes(raw, policy=email.policy.default)
        found = []
        for part in message.walk():
            if part.get_content_type() == 'text/html':
                try:
                    found.append(part.get_content())
                except (LookupError, UnicodeError, ValueError, AssertionError):
                    payload = part.get_payload(decode=True) or b''
                    found.append(payload.decode('utf-8', 'replace'))
        return found
    # A fuzz seed: the page is its first NUL-separated field.
    return [raw.split(b'\0')[0].decode('utf-8', 'replace')]


def main():
    if sys.argv[1] == 'tokens':
        with open(sys.argv[2], encoding='utf-8') as f:
            paths = f.read().splitlines()
        for n, path in enumerate(paths):
            with open(path, 'rb') as f:
                page = f.read().decode('utf-8')
            sys.stdout.write('#page %d\n' % n)
            for line in tokens(page):
                sys.stdout.write(line + '\n')
        return 0
    if sys.argv[1] == 'pages':
        out, count = sys.argv[2], 0
        for path in sys.argv[3:]:
            for page in pages_of(path):
                if '<' not in page:
                    continue
                with open(os.path.join(out, '%d.htm' % count), 'wb') as f:
                    f.write(page.encode('utf-8', 'surrogatepass'))
                count += 1
        print(count)
        return 0
    return 2


if __name__ == '__main__':
    sys.exit(main())
