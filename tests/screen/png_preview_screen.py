#!/usr/bin/python3
"""The composer's Insert Image dialog previewing a PNG, as a person meets it:
the real program on an X server of its own (Xvfb), driven by real clicks and
keys (xdotool). In the composer the images' Add button opens the picture
dialog; its file list is taken into the folder of a PNG by its search by
first letters and onto the file, and the dialog's preview must show the
picture with each palette entry drawn by its own alpha: red at alpha 128
over the preview's white as pink (255, 127, 127), opaque black, and blue
(past the tRNS entries) opaque, in three bands of 40 x 80 pixels. It is read
from the frame buffer and from a dump of the screen (xwd -root).

Usage: png_preview_screen.py PROGRAM DATA_DIR OUT_DIR
Captures are saved as OUT_DIR/screen-png-preview-*.png.
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen_test import Failure, Session, main, wait_for, xwd_root  # noqa: E402

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'data', 'png', 'palette-alpha.png')
COMPOSE = (735, 56)  # in the main window
BAND = (40, 80)  # each band of the picture, drawn at its own size
PINK, BLACK, BLUE, RED = (255, 127, 127), (0, 0, 0), (0, 0, 255), (255, 0, 0)
PICTURE_ENDINGS = ('.jpg', '.jpeg', '.bmp', '.ico', '.emf', '.wmf', '.png')  # the dialog's filter


def add_image_button(width):
    """The images' Add button of a composer window WIDTH wide: in the panel
    of 300 on the right, under the top panel of 196."""
    return width - 300 + 6 + 45, 196 + 190 + 154 + 12


def box_of(img, colour):
    """The bounding box (left, top, right, bottom) of the pixels of COLOUR,
    and how many there are."""
    w, h = img.size
    px = img.load()
    xs, ys = [], []
    for y in range(h):
        for x in range(w):
            if px[x, y] == colour:
                xs.append(x)
                ys.append(y)
    if not xs:
        return None, 0
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1), len(xs)


def preview_fault(img):
    """Why IMG does not hold the preview of the three bands, or ''."""
    pink, n = box_of(img, PINK)
    bw, bh = BAND
    if not pink or n != bw * bh or (pink[2] - pink[0], pink[3] - pink[1]) != BAND:
        return 'no pink band of %dx%d (red at alpha 128): %r, %d pixels' % (bw, bh, pink, n)
    left, top = pink[0], pink[1]
    blue, n = box_of(img, BLUE)
    if blue != (left + 2 * bw, top, left + 3 * bw, top + bh) or n != bw * bh:
        return 'the blue band is not beside it: %r, %d pixels' % (blue, n)
    black = img.crop((left + bw, top, left + 2 * bw, top + bh))
    if black.getcolors() != [(bw * bh, BLACK)]:
        return 'the middle band is not all black: %r' % (black.getcolors(maxcolors=8),)
    red, n = box_of(img, RED)
    if n:
        return '%d pixels of opaque red: the alpha of 128 was dropped' % n
    return ''


def inked(img, box):
    """Whether BOX (left, top, right, bottom) of IMG holds anything but the
    list's white: a name, or a row drawn as selected."""
    return any(sum(p) < 720 for p in img.crop(box).getdata())


# Where the dialog draws its file list at the test's fonts: rows of 18 from
# 62 down, names from 130 across.
def row(i):
    return 130, 62 + 18 * i, 500, 80 + 18 * i


def rows_listed(img, n):
    """Whether the file list shows N entries: N rows written, the next blank."""
    return all(inked(img, row(i)) for i in range(n)) and not inked(img, row(n))


def listed_entries(folder):
    """How many entries the dialog lists in FOLDER: its folders and
    pictures, hidden ones left out."""
    return sum(1 for e in os.scandir(folder) if not e.name.startswith('.') and
               (e.is_dir() or e.name.lower().endswith(PICTURE_ENDINGS)))


class PreviewSession(Session):
    def __init__(self, args):
        super().__init__(args)
        self.env['XDG_DATA_HOME'] = os.path.join(self.folder, 'userdata')
        # The one entry of the starting folder (the session's) whose name
        # starts with 0.
        self.pictures = os.path.join(self.folder, '0pictures')
        os.makedirs(self.pictures)
        shutil.copy(FIXTURE, self.pictures)

    def run(self):
        self.start_program()
        composer = self.opens('png-preview-composer', lambda: self.click(self.main, *COMPOSE),
                              ['Send an HTML Email'], None, None)
        width = self.geometry(composer)[2]
        dialog = self.opens('png-preview-dialog', lambda: self.click(composer, *add_image_button(width)),
                            ['Insert Image'], None, None)
        self.check_on_screen('png-preview-dialog', dialog)
        # Into the folder through the file list's own search by first
        # letters, which finds an entry wherever the list, still sorting,
        # has put it, then onto the folder's one file. Typed into the file
        # name field, the path brought up a list of completions, read in the
        # background, that a busy machine showed over the next folder, where
        # it took the keys meant for the file list.
        box = self.geometry(dialog)
        try:
            wait_for('the starting folder listed',
                     lambda: rows_listed(self.screen.grab(box), listed_entries(self.folder)))
        except Failure:
            path = self.save('png-preview-start-FAILED', self.screen.grab(box))
            raise Failure('the dialog does not list the %d entries of the folder it starts in; see %s'
                          % (listed_entries(self.folder), path))
        self.focused('png-preview-dialog', dialog)
        self.xdo('key', 'shift+Tab')  # from the file name field to the list
        self.xdo('type', '0')
        self.xdo('key', 'Return')
        try:
            wait_for('the pictures folder listed', lambda: rows_listed(self.screen.grab(box), 1))
        except Failure:
            path = self.save('png-preview-folder-FAILED', self.screen.grab(box))
            raise Failure('the dialog did not go into the pictures folder and list its one file; see %s' % path)
        # Not its first letter: the list's search takes letters typed within
        # a moment of the program reading the one before (the 0) as one
        # word, and a busy program reads them close together.
        self.xdo('key', 'Home')
        last = ['']

        def shown():
            last[0] = preview_fault(self.screen.grab(box))
            return not last[0]

        try:
            wait_for('the preview drawn', shown)
        except Failure:
            path = self.save('png-preview-FAILED', self.screen.grab(box))
            raise Failure('the dialog shows no preview of the picture: %s; see %s' % (last[0], path))
        self.save('png-preview', self.screen.grab(box))
        dumped = xwd_root(self.display, box)
        fault = preview_fault(dumped)
        if fault:
            path = self.save('png-preview-xwd-FAILED', dumped)
            raise Failure('the preview is wrong in a dump of the screen: %s; see %s' % (fault, path))
        self.save('png-preview-screen', xwd_root(self.display, (0, 0) + self.screen_size))
        print('ok: the preview shows red at alpha 128, opaque black and opaque blue')
        self.xdo('key', 'Escape')
        wait_for('the dialog closed', lambda: dialog not in self.windows())
        print('ok: Escape closed the dialog')


if __name__ == '__main__':
    sys.exit(main(PreviewSession))
