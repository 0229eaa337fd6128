#!/usr/bin/python3
"""Keys typed right after a click go where the click put the focus, whatever
the keys, as a person meets it: the real program on an X server of its own
(Xvfb) under a window manager, driven by real clicks and keys (xdotool). The
window manager holds each click (it is stopped, as a loaded one is slow) and
lets the keys through first, so they reach the program before the click.

- To and a subject beyond ASCII typed, then a click into the body and, while
  the click is held, "<p>AT&", Ctrl+End, Shift+Ctrl+Home, Delete and two
  lines with Return between them: the saved draft has the subject typed and
  the two lines as its body.
- With the body holding the keys and a few words typed at its end, a click
  into Subject and, while it is held, Ctrl+A, a new subject beyond ASCII and
  Return: the draft has the new subject and the body with those words.

Usage: keys_screen.py PROGRAM DATA_DIR OUT_DIR [--wm openbox] [--size WxH]
Captures are saved as OUT_DIR/screen-keys-*.png.
"""
import ctypes
import glob
import os
import signal
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen_test import Failure, Session, main, xwd_root  # noqa: E402

# Places in the main window and the composer (their client areas).
COMPOSE = (735, 56)
SUBJECT = (400, 140)
SAVE_DRAFT = (536, 173)
BODY = (300, 350)
ADDRESS = 'keys@x.test'
SUBJECT_TEXT = 'Gr\u00fc\u00dfe aus K\u00f6ln'
NEW_SUBJECT = 'Pl\u00e4ne f\u00fcr M\u00e4rz'
LINES = ['first line', 'second line']
# Typed into the body before the click into Subject: they stay there.
MORE = ' and more'


# The letters beyond ASCII typed: put on keys of their own before the
# program starts, so that xdotool finds them on the keyboard rather than
# changing the keyboard's map while it types (which a program may read late).
KEYSYMS = ['udiaeresis', 'ssharp', 'odiaeresis', 'adiaeresis']


class KeysSession(Session):
    click = Session.click_client

    def start_program(self):
        x = ctypes.CDLL('libX11.so.6')
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
        x.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                             ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
        x.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        d = x.XOpenDisplay(self.display.encode())
        low, high, per = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        x.XDisplayKeycodes(d, ctypes.byref(low), ctypes.byref(high))
        count = high.value - low.value + 1
        table = x.XGetKeyboardMapping(d, low.value, count, ctypes.byref(per))
        free = [low.value + k for k in range(count)
                if low.value + k >= 100 and not any(table[k * per.value + j] for j in range(per.value))]
        x.XFree(table)
        if len(free) < len(KEYSYMS):
            raise Failure('the keyboard has no free keys for %r' % KEYSYMS)
        for code, sym in zip(free, KEYSYMS):
            syms = (ctypes.c_ulong * 1)(x.XStringToKeysym(sym.encode()))
            x.XChangeKeyboardMapping(d, code, 1, syms, 1)
        x.XSync(d, 0)
        x.XCloseDisplay(d)
        super().start_program()

    def drafts(self):
        return set(glob.glob(os.path.join(self.folder, 'draft', '*', '*')))

    def draft(self, label):
        """A draft saved: its subject and body as the file holds them."""
        old = self.drafts()
        self.opens(label, lambda: self.click(self.composer, *SAVE_DRAFT), ['pelliwox'], None, 'Return')
        new = self.drafts() - old
        if len(new) != 1:
            raise Failure('Save Draft wrote %s' % (sorted(new) or 'no file'))
        with open(new.pop(), 'rb') as f:
            text = f.read().decode('utf-8', 'replace')
        subject = urllib.parse.unquote(text.partition('\r\nSubject: ')[2].partition('\r\n')[0])
        return subject, text.partition('</PRE>\r\n')[2]

    def held(self, place, keys):
        """A click at PLACE that the window manager holds while KEYS are typed
        ("type TEXT" or "key NAME" each)."""
        os.kill(self.wm.pid, signal.SIGSTOP)
        try:
            self.click(self.composer, *place)
            for kind, what in keys:
                if kind == 'type':
                    self.xdo('type', '--delay', 20, what)
                else:
                    self.xdo('key', what)
        finally:
            os.kill(self.wm.pid, signal.SIGCONT)
        self.click_passed_on()

    def into_body(self):
        self.click(self.composer, *SUBJECT)
        self.click_passed_on(self.composer)
        self.xdo('type', '--delay', 20, SUBJECT_TEXT)
        keys = [('type', '<p>AT&'), ('key', 'ctrl+End'), ('key', 'shift+ctrl+Home'), ('key', 'Delete'),
                ('type', LINES[0]), ('key', 'Return'), ('type', LINES[1])]
        self.held(BODY, keys)
        subject, body = self.draft('keys-into-body')
        self.save('keys-into-body', xwd_root(self.display, self.client(self.composer)))
        if subject != SUBJECT_TEXT or body != '\r\n'.join(LINES):
            raise Failure('keys typed while the click into the body was held: the subject is %r and the body %r'
                          % (subject, body))
        print('ok: every key typed after the click into the body went there, Return and Ctrl keys too')
        return body

    def into_subject(self, body):
        # The body has the keys again (Save Draft took them) and takes a few
        # at its end, then comes the held click.
        self.click(self.composer, *BODY)
        self.click_passed_on(self.composer)
        self.xdo('key', 'ctrl+End')
        self.xdo('type', '--delay', 20, MORE)
        self.held(SUBJECT, [('key', 'ctrl+a'), ('type', NEW_SUBJECT), ('key', 'Return')])
        subject, now = self.draft('keys-into-subject')
        self.save('keys-into-subject', xwd_root(self.display, self.client(self.composer)))
        body += MORE
        if subject != NEW_SUBJECT or now != body:
            raise Failure('keys typed while the click into Subject was held: the subject is %r and the body %r'
                          % (subject, now))
        print('ok: every key typed after the click into Subject went there; the body is as it was')

    def run(self):
        self.start_program()
        self.composer = self.opens('keys-composer', lambda: self.click(self.main, *COMPOSE), ['Send an HTML Email'],
                                   None, None)
        # A new composer has the caret in To.
        self.xdo('windowactivate', '--sync', self.composer)
        self.xdo('type', '--delay', 20, ADDRESS)
        body = self.into_body()
        self.checked += 1
        self.into_subject(body)
        self.checked += 1


if __name__ == '__main__':
    sys.exit(main(KeysSession, wm='openbox'))
