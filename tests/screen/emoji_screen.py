#!/usr/bin/python3
"""The viewer's emoji window as a person uses it: the real program on an X
server of its own (Xvfb), driven by real clicks and keys (xdotool). A line
typed into the composer's body is previewed in the viewer in edit mode; a
click puts the caret after it; the viewer's Emoji button opens the emoji
page in place of the document, which must show in the frame buffer and in a
dump of the screen (xwd -root); a click on the first smiley closes it, the
document shows again with the smiley at the caret, and "Save to Composer"
writes the page with the smiley after the typed words.

Usage: emoji_screen.py PROGRAM DATA_DIR OUT_DIR
The emoji page is taken from beside PROGRAM. Captures are saved as
OUT_DIR/screen-emoji-*.png.
"""
import os
import sys

from PIL import ImageChops

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen_test import Failure, Session, main, wait_for, xwd_root  # noqa: E402

# Places in the main window and the composer (their client areas).
COMPOSE = (735, 56)
BODY = (300, 350)
PREVIEW_BUTTON = (281, 173)
TYPED = 'Dear Sir'
GRINNING = '\U0001F600'


def yellow(p):
    return p[0] >= 200 and p[1] >= 150 and p[2] <= 90


def yellow_points(img):
    px = img.load()
    w, h = img.size
    return [(x, y) for y in range(h) for x in range(w) if yellow(px[x, y])]


def page_box(session, wid, page_top):
    """Where the viewer's page is drawn, below its bars (PAGE_TOP in the
    window) and above its status line."""
    x, y, w, h = session.geometry(wid)
    return (x, y + page_top, w, h - page_top - 30)


def caret_blinks(session, label, box):
    """Waits until a caret blinks in BOX: a thin upright mark is all that
    changes between two grabs."""
    last = [session.screen.grab(box).convert('L')]

    def blinked():
        now = session.screen.grab(box).convert('L')
        changed = ImageChops.difference(last[0], now).getbbox()
        last[0] = now
        return changed and changed[2] - changed[0] <= 4 and changed[3] - changed[1] >= 10
    try:
        wait_for(label + ': a caret blinking', blinked)
    except Failure:
        path = session.save(label + '-FAILED', last[0])
        raise Failure('%s: no caret blinks; see %s' % (label, path))


def typed_preview(session, label):
    """A large line typed over the template's placeholder in a new
    composer's body and previewed in the viewer, ready for editing:
    (composer, viewer, its bar's buttons, the top of its page)."""
    composer = session.opens(label + '-composer', lambda: session.click(session.main, *COMPOSE),
                             ['Send an HTML Email'], None, None)
    session.click(composer, *BODY)
    session.click_passed_on(composer)
    session.xdo('type', '--delay', 20, '<p style="font-size:40px">%s</p>' % TYPED)
    viewer = session.opens(label + '-viewer', lambda: session.click(composer, *PREVIEW_BUTTON), ['Viewer'], None, None)
    buttons, page_top = session.viewer_bar(label, viewer)
    # The page may show before the viewer has finished loading it and turned
    # on editing, which puts the caret at its start: a click or a key before
    # that is undone. Editing is on once the page's caret blinks.
    caret_blinks(session, label + '-page-caret', page_box(session, viewer, page_top))
    return composer, viewer, buttons, page_top


class EmojiSession(Session):

    needs = ('kwem_emojisrc.htm',)

    def run(self):
        self.start_program()
        composer, viewer, buttons, page_top = typed_preview(self, 'emoji')
        box = page_box(self, viewer, page_top)

        def text_shown():
            img = self.screen.grab(box)
            dark = [(x, y) for (x, y), v in zip(((x, y) for y in range(img.size[1]) for x in range(img.size[0])),
                                               img.convert('L').getdata()) if v < 100]
            return dark if len(dark) >= 300 else None
        try:
            dark = wait_for('the typed line in the viewer', text_shown)
        except Failure:
            path = self.save('emoji-viewer-page-FAILED', self.screen.grab(box))
            raise Failure('the typed line does not show in the viewer; see %s' % path)
        # The caret after the line: a click right of its last letter.
        right = max(x for x, _ in dark)
        middle = (min(y for _, y in dark) + max(y for _, y in dark)) // 2
        self.click(viewer, right + 30, page_top + middle)

        # The emoji window, opened by its button.
        self.click(viewer, *buttons['Emoji'])
        try:
            wait_for('the emoji page', lambda: len(yellow_points(self.screen.grab(box))) >= 2000)
        except Failure:
            path = self.save('emoji-open-FAILED', self.screen.grab(box))
            raise Failure('the emoji page does not show after the Emoji button; see %s' % path)
        whole = xwd_root(self.display, self.geometry(viewer))
        self.save('emoji-open', whole)
        dumped = whole.crop((0, page_top, box[2], page_top + box[3]))
        smileys = yellow_points(dumped)
        if len(smileys) < 2000:
            raise Failure('the emoji page is missing from a dump of the screen')
        print('ok: the emoji window shows (%d yellow pixels)' % len(smileys))

        # The first smiley of the page: the top left of its yellow pixels.
        top = min(y for _, y in smileys)
        first_row = [(x, y) for x, y in smileys if y < top + 30]
        left = min(x for x, _ in first_row)
        glyph = [(x, y) for x, y in first_row if x < left + 20]
        gx = sum(x for x, _ in glyph) // len(glyph)
        gy = sum(y for _, y in glyph) // len(glyph)
        self.click(viewer, gx, page_top + gy)

        # The document again, with the smiley where the caret was: a few
        # yellow pixels right of the typed line, not a page of them.
        def picked():
            pts = yellow_points(self.screen.grab(box))
            return pts if 50 <= len(pts) < 2000 and min(x for x, _ in pts) > right - 5 else None
        try:
            wait_for('the smiley in the document', picked)
        except Failure:
            path = self.save('emoji-picked-FAILED', self.screen.grab(box))
            raise Failure('the pick did not show in the document; see %s' % path)
        self.save('emoji-picked', xwd_root(self.display, self.geometry(viewer)))
        print('ok: the pick shows in the document')

        saved = os.path.join(self.folder, 'kwemailprvw.htm')
        before = os.path.getmtime(saved) if os.path.exists(saved) else None
        self.click(viewer, *buttons['Save to Composer'])
        wait_for('the page saved', lambda: os.path.exists(saved) and os.path.getmtime(saved) != before)

        def text():
            with open(saved, encoding='utf-8', errors='replace') as f:
                return f.read()
        try:
            wait_for('the saved page', lambda: TYPED + GRINNING in text())
        except Failure:
            raise Failure('the saved page does not hold %r: %r' % (TYPED + GRINNING, text()[-300:]))
        print('ok: the saved page holds the pick after the typed words')
        self.checked += 1


if __name__ == '__main__':
    sys.exit(main(EmojiSession))
