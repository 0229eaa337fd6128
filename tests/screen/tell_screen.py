#!/usr/bin/python3
"""Windows that tell what failed, as a person meets them: the real program on
an X server of its own (Xvfb) under a window manager, driven by real clicks
and keys (xdotool), the screen read back from the frame buffer and from a
dump (xwd -root). The desktop's opener is a stand-in that fails as xdg-open
does with no browser or PDF reader installed ("no method available", status
3), and the computer has no printer (CUPS_SERVER names none).

- Enter on a message with the viewer closed (the desktop's browser) opens a
  box naming the message and the Viewer button.
- The summary window, and the report of Remove To Folder in the same text
  window, open with their whole bottom bar on the screen: Find, Find Again
  and Print beside the word-wrap box and Copy to Clipboard, each where it is
  drawn doing what it is for; Print, with no printer, says there is none.
- The viewer's Print (its print preview) says the preview could not be
  shown, and that a right click on Print prints the page.
- Del, Ctrl+Del, Mark and Recall on the row the viewer shows put "*Deleted* "
  into its title and take it out again at once.
- The composer's Preview of a message without a subject is titled so.
- The style designer's preview shows a background picture chosen in the
  picture dialog from another site's web folder (".../vrqs/htdocs/img/"),
  which the style names site-relative ("/img/...").

A box's text is read as a person copies it (Ctrl+A, Ctrl+C in its text).

Usage: tell_screen.py PROGRAM DATA_DIR OUT_DIR [--wm openbox] [--size WxH]
Captures are saved as OUT_DIR/screen-tell-*.png.
"""
import os
import stat
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from remove_screen import clipboard_text  # noqa: E402
from screen_test import Failure, Session, run_session, wait_for, xwd_root  # noqa: E402

# Places in the main window's client area.
GET_EMAILS = (63, 22)
MARK = (279, 56)
RECALL = (355, 56)
REMOVE = (196, 90)
SUMMARY = (463, 90)
VIEWER_TOGGLE = (559, 90)
COMPOSE = (735, 56)
FIRST_ROW = (400, 140)
# The composer's Preview and Style Designer buttons.
PREVIEW_BUTTON = (281, 173)
STYLE_BUTTON = (950, 173)
# The designer's background-picture button and its preview (client area).
PICTURE_BUTTON = (827, 298)
DESIGNER_PREVIEW = (436, 444, 558, 218)
# The text window's bottom bar: its height; the buttons' middles from the
# left; the word-wrap box and the copy button from the right.
BAR_HEIGHT = 34
FIND, FIND_AGAIN, PRINT = 38, 106, 174
COPY_FROM_RIGHT = 69
# The viewer's navigation bar (over its status bar): its Print button's
# middle, from the bottom left of the window's inner area.
VIEWER_PRINT = (208, 43)

# xdg-open as it ends on a desktop with nothing to open a page or a PDF with.
FAILING_OPENER = """#!/bin/sh
echo "xdg-open: no method available for opening '$1'" >&2
exit 3
"""


class TellSession(Session):
    click = Session.click_client
    size = (1600, 1000)

    def __init__(self, args):
        super().__init__(args)
        bin_dir = os.path.join(self.folder, 'bin')
        os.mkdir(bin_dir)
        opener = os.path.join(bin_dir, 'xdg-open')
        with open(opener, 'w') as f:
            f.write(FAILING_OPENER)
        os.chmod(opener, stat.S_IRWXU)
        self.env['PATH'] = bin_dir + os.pathsep + self.env.get('PATH', '/usr/bin:/bin')
        # A computer without a printer, whatever this one has.
        self.env['CUPS_SERVER'] = os.path.join(self.folder, 'no-cups.sock')
        # The per-user files in a folder of the session's own.
        self.env['XDG_DATA_HOME'] = os.path.join(self.folder, 'userdata')
        # A picture in another site's web folder, not the program's.
        site = os.path.join(self.folder, 'www', 'vrqs', 'htdocs', 'img')
        os.makedirs(site)
        self.picture = os.path.join(site, 'far.png')
        Image.new('RGB', (64, 64), (0, 0, 255)).save(self.picture)

    def whole_screen(self, label):
        return self.save(label, xwd_root(self.display, (0, 0) + self.screen_size))

    def new_window(self, label, action, title_parts):
        """Runs ACTION and gives the one new window it opens."""
        before = self.windows()
        action()
        try:
            new = wait_for(label, lambda: [w for w in self.windows() - before - {self.main} if self.name(w)])
        except Failure:
            raise Failure('%s: no window opened; see %s' % (label, self.whole_screen(label + '-FAILED')))
        wid = new[0]
        self.check_window(label, wid, title_parts)
        return wid

    def box_text(self, label, box):
        """The box's text, copied as a person copies it (a click in the text,
        Ctrl+A, Ctrl+C); the box is closed."""
        self.focused(label, box)
        _, _, w, _ = self.client(box)
        self.click(box, w // 2, 15)
        self.click_passed_on(box)
        last = ['']

        def copied():
            last[0] = clipboard_text(self.display)
            return last[0] if last[0] != before else None
        before = clipboard_text(self.display)
        self.xdo('key', 'ctrl+a')
        self.xdo('key', 'ctrl+c')
        try:
            text = wait_for(label + ' copied', copied)
        except Failure:
            raise Failure('%s: the box\'s text was not copied; the clipboard holds %r' % (label, last[0]))
        self.xdo('key', 'Return')
        wait_for(label + ' closed', lambda: box not in self.windows())
        return text

    def told(self, label, action, *parts):
        """ACTION opens a box that says every one of PARTS."""
        box = self.new_window(label, action, ['Pelliwox'])
        text = ' '.join(self.box_text(label, box).split())
        missing = [p for p in parts if p not in text]
        if missing:
            raise Failure('%s: the box does not say %r: %r' % (label, missing, text))
        print('ok: %s: %r' % (label, text))

    # -- the steps
    def browser_mode(self):
        m = self.main
        self.click(m, *FIRST_ROW)
        self.click_passed_on(m)
        self.told('tell-browser', lambda: self.xdo('key', 'Return'),
                  'Message 1 ("Figures 1") could not be shown in a browser',
                  'no program on this computer is set up to open it', 'Press Viewer to read it')

    def bar_controls(self, label, wid, text):
        """The text window's bottom bar where a person sees it: the window on
        the screen, Find opens the find dialog, Print the print dialog (and
        then says there is no printer), Copy to Clipboard copies the text (it holds TEXT)."""
        x, y, w, h = self.client(wid, frame=True)
        if x < 0 or y < 0 or x + w > self.screen_size[0] or y + h > self.screen_size[1]:
            raise Failure('%s: its frame at %r reaches past the screen; see %s'
                          % (label, (x, y, w, h), self.whole_screen(label + '-offscreen-FAILED')))
        _, _, cw, ch = self.client(wid)
        bar_y = ch - BAR_HEIGHT // 2
        self.save(label + '-bar', xwd_root(self.display, self.client(wid)))
        finder = self.new_window(label + '-find', lambda: self.click(wid, FIND, bar_y), ['Find'])
        self.focused(label + '-find', finder)
        self.xdo('key', 'Escape')
        wait_for('the find dialog closed', lambda: finder not in self.windows())
        dialog = self.new_window(label + '-print', lambda: self.click(wid, PRINT, bar_y), ['Print'])
        self.focused(label + '-print', dialog)
        self.told(label + '-no-printer', lambda: self.xdo('key', 'Return'),
                  'There is no printer set up on this computer')
        self.click(wid, cw - COPY_FROM_RIGHT, bar_y)
        try:
            wait_for(label + ' text copied', lambda: text in clipboard_text(self.display))
        except Failure:
            raise Failure('%s: Copy to Clipboard where it is drawn copied nothing; see %s'
                          % (label, self.whole_screen(label + '-copy-FAILED')))
        print('ok: %s: Find, Print and Copy to Clipboard where they are drawn, in a window %d wide' % (label, cw))

    def summary(self):
        m = self.main
        wid = self.new_window('tell-summary', lambda: self.click(m, *SUMMARY), ['Email Summary'])
        try:
            self.bar_controls('tell-summary', wid, 'Sender')
        finally:
            self.click(m, *SUMMARY)  # the summary mode off again
            wait_for('the summary closed', lambda: wid not in self.windows())

    def report(self):
        m = self.main
        ask = self.new_window('tell-retain', lambda: self.click(m, *REMOVE), ['Retain the top'])
        self.focused('tell-retain', ask)
        self.xdo('key', 'ctrl+a')
        self.xdo('type', '--delay', 20, '300')
        present = self.windows()
        self.xdo('key', 'Return')
        wait_for('the question closed', lambda: ask not in self.windows())
        report = wait_for('the report', lambda: [w for w in self.windows() - present if self.name(w)])[0]
        self.check_window('tell-report', report, ['Pelliwox'])
        self.bar_controls('tell-report', report, 'moved to pages')
        self.click(report, 100, 60)
        self.click_passed_on(report)
        self.xdo('key', 'Escape')
        wait_for('the report closed', lambda: report not in self.windows())

    def preview_told(self):
        m = self.main
        viewer = self.new_window('tell-viewer', lambda: self.click(m, *VIEWER_TOGGLE), ['Message'])
        self.viewer = viewer
        self.check_page_shown('tell-viewer', viewer)
        h = self.viewer_in_one_row(viewer)
        self.told('tell-print-preview', lambda: self.click(viewer, VIEWER_PRINT[0], h - VIEWER_PRINT[1]),
                  'The print preview could not be shown', 'no program on this computer is set up to open it',
                  'A right click on Print prints the page on a printer.')

    def marks(self):
        """The row the viewer shows, marked and recalled from the main
        window: the viewer's title follows each at once."""
        m = self.main
        if not self.viewer:
            raise Failure('no viewer to read the title of')
        shown = 'Pelliwox Message 1 of 3 - %sFigures 1'
        if self.name(self.viewer) != shown % '':
            raise Failure('the viewer is titled %r before any mark' % self.name(self.viewer))
        self.click(m, *FIRST_ROW)
        self.click_passed_on(m)
        steps = [('Del', lambda: self.xdo('key', 'Delete'), True),
                 ('Ctrl+Del', lambda: self.xdo('key', 'ctrl+Delete'), False),
                 ('Mark', lambda: self.click(m, *MARK), True),
                 ('Recall', lambda: self.click(m, *RECALL), False)]
        for what, action, marked in steps:
            action()
            want = shown % ('*Deleted* ' if marked else '')
            try:
                wait_for('the viewer titled after ' + what, lambda: self.name(self.viewer) == want)
            except Failure:
                raise Failure('after %s the viewer is titled %r, not %r; see %s'
                              % (what, self.name(self.viewer), want, self.whole_screen('tell-marks-FAILED')))
            print('ok: after %s the viewer is titled %r' % (what, want))

    def untitled_preview(self):
        m = self.main
        composer = self.new_window('tell-composer', lambda: self.click(m, *COMPOSE), ['Send an HTML Email'])
        self.composer = composer
        self.click(composer, *PREVIEW_BUTTON)
        want = 'Pelliwox Message Viewer - Preview of a message without a subject'
        try:
            wait_for('the preview\'s title', lambda: self.name(self.viewer) == want)
        except Failure:
            raise Failure('the preview of a message without a subject is titled "%s"; see %s'
                          % (self.name(self.viewer), self.whole_screen('tell-untitled-FAILED')))
        # Preview brings the viewer to the front; on a busy machine the window
        # manager does so after the title shows, and would cover the
        # composer again after the next step had put it in front.
        self.focused('tell-untitled', self.viewer)
        self.save('tell-untitled', xwd_root(self.display, self.client(self.viewer, frame=True)))
        print('ok: the preview is titled "%s"' % want)

    def designer_picture(self):
        if not self.composer:
            self.composer = self.new_window('tell-composer', lambda: self.click(self.main, *COMPOSE),
                                            ['Send an HTML Email'])
        # The composer before the viewer, which may cover its buttons.
        self.xdo('windowactivate', '--sync', self.composer)
        designer = self.new_window('tell-designer', lambda: self.click(self.composer, *STYLE_BUTTON),
                                   ['CSS Designer'])
        self.save('tell-designer', xwd_root(self.display, self.client(designer, frame=True)))
        dialog = self.new_window('tell-picture-dialog', lambda: self.click(designer, *PICTURE_BUTTON),
                                 ['Background Image'])
        self.focused('tell-picture-dialog', dialog)
        self.xdo('type', '--delay', 10, self.picture)
        self.xdo('key', 'Return')
        # A list of completions the name field shows on a busy machine, late,
        # takes the Return (it puts the name in and goes): once it has gone
        # with the dialog still open, the Return goes again.
        listed = []

        def closed():
            if dialog not in self.windows():
                return True
            if self.screen.popups():
                listed.append(True)
            elif listed:
                listed.clear()
                self.xdo('key', 'Return')
            return False
        wait_for('the picture dialog closed', closed)
        x, y, _, _ = self.client(designer)
        px, py, pw, ph = DESIGNER_PREVIEW
        box = (x + px, y + py, pw, ph)
        blue = lambda img: sum(1 for p in img.getdata() if p[2] >= 200 and p[0] <= 60 and p[1] <= 60)
        try:
            wait_for('the picture in the preview', lambda: blue(self.screen.grab(box)) >= 1000)
        except Failure:
            raise Failure('the preview does not show %s; see %s'
                          % (self.picture, self.save('tell-designer-FAILED', self.screen.grab(box))))
        shown = self.save('tell-designer-picture', xwd_root(self.display, box))
        print('ok: the preview shows the picture of another web folder (%d blue pixels); see %s'
              % (blue(Image.open(shown).convert('RGB')), shown))

    def run(self):
        self.viewer = None
        self.composer = None
        self.start_program()
        self.take_headers(self.main, GET_EMAILS)
        steps = [self.browser_mode, self.summary, self.report, self.preview_told, self.marks, self.untitled_preview,
                 self.designer_picture]
        self.run_steps(steps)

    def after_failure(self, step):
        self.escape_windows(lambda w: w not in (self.main, self.viewer, self.composer))


def main():
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument('program')
    ap.add_argument('data')
    ap.add_argument('out')
    ap.add_argument('--wm', default='openbox')
    ap.add_argument('--size', default='1600x1000')
    ap.add_argument('--only', action='append')
    args = ap.parse_args()
    TellSession.size = tuple(int(v) for v in args.size.split('x'))
    return run_session(TellSession, args)


if __name__ == '__main__':
    sys.exit(main())
