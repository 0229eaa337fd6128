#!/usr/bin/python3
"""Boxes as a desktop shows them, as a person meets them: the real program on
an X server of its own (Xvfb) under a window manager, driven by real clicks
and keys (xdotool), on a desktop whose opener finds nothing to open a PDF
with and a computer without a printer (as the tell test's).

- The viewer's Print (its print preview) says the preview could not be
  shown, that it was made and kept as a PDF, and that a right click on Print
  prints; its right click, with no printer, says nothing was printed and
  that a click on Print makes the PDF preview. Each says it once.
- Both boxes open over the viewer (the window they are about: transient for
  it, their middle on it), carry the error icon (its red drawn left of the
  text) and tell the window manager they are dialogs with a close button
  only (neither minimise nor maximise among their functions).
- Quitting the composer with text typed asks whether to keep it: the
  question carries the question icon (its blue), and is a dialog with a
  close button only too.

Usage: boxes_screen.py PROGRAM DATA_DIR OUT_DIR [--wm openbox] [--size WxH]
Captures are saved as OUT_DIR/screen-boxes-*.png.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen_test import Failure, main, wait_for, xwd_root  # noqa: E402
from tell_screen import GET_EMAILS, VIEWER_PRINT, VIEWER_TOGGLE, COMPOSE, TellSession  # noqa: E402

# The composer's body.
BODY = (300, 350)
# Motif hints: the functions' field holds these bits for minimise and maximise.
MWM_FUNC_MINIMIZE, MWM_FUNC_MAXIMIZE = 0x08, 0x10


def red(p):
    return p[0] >= 170 and p[1] <= 90 and p[2] <= 90


def blue(p):
    return p[2] >= 150 and p[0] <= 110 and p[2] - p[1] >= 40


class BoxesSession(TellSession):
    size = (1280, 800)

    def hints(self, wid):
        """(transient for, motif functions or None, window types) the window tells the manager."""
        out = self.run_x(['xprop', '-id', str(wid), 'WM_TRANSIENT_FOR', '_MOTIF_WM_HINTS', '_NET_WM_WINDOW_TYPE'])
        owner = re.search(r'WM_TRANSIENT_FOR\(WINDOW\): window id # (0x[0-9a-f]+)', out)
        motif = re.search(r'_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (0x[0-9a-f]+), (0x[0-9a-f]+)', out)
        functions = int(motif.group(2), 16) if motif and int(motif.group(1), 16) & 1 else None
        types = re.findall(r'_NET_WM_WINDOW_TYPE_(\w+)', out)
        return (int(owner.group(1), 16) if owner else None), functions, types

    def as_box(self, label, box, over, icon, least=60):
        """BOX is a dialog with a close button only, over window OVER, its
        icon's colour (ICON tells a pixel of it) drawn left of its text."""
        owner, functions, types = self.hints(box)
        if owner != int(over):
            raise Failure('%s opens over window %s, not over the window it is about (%s)' % (label, owner, over))
        x, y, w, h = self.client(box)
        ox, oy, ow, oh = self.client(over, frame=True)
        if not (ox <= x + w // 2 <= ox + ow and oy <= y + h // 2 <= oy + oh):
            raise Failure('%s at %r has its middle off the window it is about at %r; see %s'
                          % (label, (x, y, w, h), (ox, oy, ow, oh), self.whole_screen(label + '-FAILED')))
        if not types or types[0] != 'DIALOG':
            raise Failure('%s tells the window manager it is a %s window, not a dialog' % (label, types))
        if functions is None or functions & (MWM_FUNC_MINIMIZE | MWM_FUNC_MAXIMIZE):
            raise Failure('%s offers its window manager more than a close button (functions %r)' % (label, functions))
        img = xwd_root(self.display, (x, y, min(w, 90), h))
        self.save(label + '-icon', img)
        marked = sum(1 for p in img.getdata() if icon(p))
        if marked < least:
            raise Failure('%s shows no icon of its kind left of its text (%d pixels of its colour); see %s'
                          % (label, marked, self.save(label + '-icon-FAILED', xwd_root(self.display, (x, y, w, h)))))
        print('ok: %s: a dialog over its window, close only, its icon drawn (%d pixels)' % (label, marked))

    def told_over(self, label, action, over, icon, *parts):
        """ACTION opens a box over OVER that says every one of PARTS, each once."""
        box = self.new_window(label, action, ['Pelliwox'])
        self.as_box(label, box, over, icon)
        text = ' '.join(self.box_text(label, box).split())
        for p in parts:
            if text.count(p) != 1:
                raise Failure('%s: the box says %r %d times, not once: %r' % (label, p, text.count(p), text))
        print('ok: %s: %r' % (label, text))
        return text

    def print_boxes(self):
        m = self.main
        viewer = self.new_window('boxes-viewer', lambda: self.click(m, *VIEWER_TOGGLE), ['Message'])
        self.check_page_shown('boxes-viewer', viewer)
        h = self.viewer_in_one_row(viewer)
        at = (VIEWER_PRINT[0], h - VIEWER_PRINT[1])
        text = self.told_over('boxes-print-preview', lambda: self.click(viewer, *at), viewer, red,
                              'The print preview could not be shown', 'The preview was made as a PDF and kept as',
                              'A right click on Print prints the page on a printer.')
        if 'Print prints it' in text:
            raise Failure('the preview\'s box still says Print prints it: %r' % text)
        dialog = self.new_window('boxes-print-dialog', lambda: self.click(viewer, *at, button=3), ['Print'])
        self.focused('boxes-print-dialog', dialog)
        self.told_over('boxes-no-printer', lambda: self.xdo('key', 'Return'), viewer, red,
                       'There is no printer set up on this computer, so nothing was printed.',
                       'A click on Print makes a PDF preview of the page instead.')
        self.click(m, *VIEWER_TOGGLE)
        wait_for('the viewer hidden', lambda: viewer not in self.windows())

    def question(self):
        composer = self.new_window('boxes-composer', lambda: self.click(self.main, *COMPOSE), ['Send an HTML Email'])
        self.click(composer, *BODY)
        self.click_passed_on(composer)
        self.xdo('type', '--delay', 20, 'A few words')
        present = self.windows()
        self.xdo('windowactivate', '--sync', composer)
        self.xdo('key', 'alt+F4')
        box = wait_for('the question', lambda: [w for w in self.windows() - present if self.name(w)])[0]
        self.check_window('boxes-question', box, ['Pelliwox'])
        # The question mark alone is blue.
        self.as_box('boxes-question', box, composer, blue, least=30)
        # No: the text goes, the composer with it.
        self.focused('boxes-question', box)
        self.xdo('key', 'n')
        wait_for('the question answered', lambda: box not in self.windows())

    def run(self):
        self.viewer = None
        self.composer = None
        self.start_program()
        self.take_headers(self.main, GET_EMAILS)
        self.run_steps([self.print_boxes, self.question])

    def after_failure(self, step):
        self.escape_windows(lambda w: w != self.main and 'Message' not in self.name(w))


if __name__ == '__main__':
    sys.exit(main(BoxesSession, wm='openbox'))
