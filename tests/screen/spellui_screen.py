#!/usr/bin/python3
"""The spell suite's windows in one interface language as a person reads
them: spellui_demo on an X server of its own (Xvfb) under a window manager
(openbox unless --wm names another), driven by real clicks and keys
(xdotool). A check stops at a repeated word and at a misspelling (the
spelling dialog, which is then dragged smaller at its corner and keeps its
size); Options opens the spelling options, "Dictionaries ..." the
list of user dictionaries, New the prompt for a name (typed, Enter), Edit the
editor, whose three pages are clicked through; then the thesaurus, where it
speaks the language.

In each window every label, button, check box, group title and tab must show
its text whole, read off the screen (xwd -root): the ink of the text spans
what the text takes in its font drawn apart (by PIL, from the font file the
window uses), nothing else covers it, and it lies inside its window; what a
group holds lies below the group's top frame line, read off the screen too. Once
with the program's font at 1600x1000, once with the fonts set for the
language (11 points) at 1280x800.

Usage: spellui_screen.py DEMO THESAURUS.lxt OUT_DIR --language N [--wm WM]
Captures are saved as OUT_DIR/screen-spellui-N-*.png.
"""
import os
import subprocess
import sys

from PIL import ImageFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen_test import Failure, main, wait_for, xwd_root  # noqa: E402
from spelldialog_screen import FramedScreen  # noqa: E402

# Fonts found for (family, pixels).
FONTS = {}


def font(family, pixels):
    key = (family, pixels)
    if key not in FONTS:
        path = subprocess.run(['fc-match', '--format=%{file}', '%s:pixelsize=%d' % (family, pixels)],
                              capture_output=True, text=True, timeout=300).stdout.strip()
        FONTS[key] = ImageFont.truetype(path, pixels)
    return FONTS[key]


def read_reports(path):
    """The windows the demo reported, in order: (role, window box, controls,
    boxes) with controls as (role, kind, box, pixels, family, text)."""
    reports = []
    if not os.path.exists(path):
        return reports
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    current = None
    for line in lines:
        if line.startswith('window '):
            _, role, w, h = line.split(' ')
            current = (role, (0, 0, int(w), int(h)), [], [])
        elif line.startswith('control ') and current:
            head, text = line.split('\t', 1)
            parts = head.split(' ')
            role, kind = parts[1], parts[2]
            x, y, w, h, pixels = (int(v) for v in parts[3:8])
            current[2].append((role, kind, (x, y, w, h), pixels, ' '.join(parts[8:]), text))
        elif line.startswith('box ') and current:
            parts = line.split(' ')
            current[3].append((parts[1], tuple(int(v) for v in parts[2:6])))
        elif line == 'end' and current:
            reports.append(current)
            current = None
    return reports


def overlap(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    return min(ax + aw, bx + bw) - max(ax, bx), min(ay + ah, by + bh) - max(ay, by)


def ink_span(img, box):
    """The first and last columns of BOX in IMG that hold text: pixels well
    apart from the box's commonest colour."""
    x, y, w, h = box
    part = img.crop((x, y, x + w, y + h)).convert('L')
    colours = part.getcolors(w * h)
    if not colours:
        return None
    background = max(colours)[1]
    px = part.load()
    level = ink_level(part, background)
    cols = [c for c in range(w) if any(abs(px[c, r] - background) > level for r in range(h))]
    return (cols[0], cols[-1]) if cols else None


def ink_level(part, background):
    """How far from the background a pixel of text is: a quarter of the
    farthest, so that the grey text of a control that is off counts whole."""
    far = max(abs(v - background) for v in part.getdata())
    return max(20, far // 4)


class SpellUiSession(FramedScreen):
    points = 0
    size = (1600, 1000)

    def run(self):
        lang = self.args.language
        self.tag = 'spellui-%d-%s' % (lang, '%dpt' % self.points if self.points else 'font')
        self.reports_path = os.path.join(self.folder, 'windows.txt')
        self.seen = 0
        self.program = self.spawn([os.path.abspath(self.args.program), str(lang), str(self.points), self.folder,
                                   os.path.abspath(self.args.data)], cwd=self.folder)
        spelling = self.next_report('spelling')
        self.check_texts('spelling-repeated', spelling)
        self.click_role(spelling, 'ignore')
        spelling = self.next_report('spelling')
        self.check_texts('spelling', spelling)
        self.drag_smaller(spelling)
        self.check_texts('spelling-dragged', spelling)
        self.click_role(spelling, 'options')
        options = self.next_report('options')
        self.check_texts('options', options)
        self.click_role(options, 'dictionaries')
        listing = self.next_report('dictionaries')
        self.check_texts('dictionaries', listing)
        self.click_role(listing, 'new')
        prompt = self.next_report('new')
        self.check_texts('new', prompt)
        self.xdo('type', '--delay', 20, 'mine')
        self.xdo('key', 'Return')
        wait_for('the new dictionary written', lambda: os.path.exists(os.path.join(self.folder, 'mine.lxu')))
        self.click_role(listing, 'edit')
        editor = self.next_report('editor')
        self.check_texts('editor-0', editor)
        tabs = self.tabs(editor)
        for i in range(1, len(tabs)):
            x, y, w, h = tabs[i]
            self.xdo('mousemove', '--sync', x + w // 2, y + h // 2)
            self.xdo('click', 1)
            editor = self.next_report('editor')
            self.check_texts('editor-%d' % i, editor)
        self.click_role(editor, 'ok')
        self.click_role(listing, 'ok')
        self.click_role(options, 'ok')
        self.click_role(spelling, 'cancel')
        wait_for('the check ended', lambda: os.path.exists(os.path.join(self.folder, 'checked.txt')))
        if lang in (0, 1, 4, 6, 7, 9, 10, 11, 13, 14):  # the thesaurus's languages
            thesaurus = self.next_report('thesaurus')
            self.check_texts('thesaurus', thesaurus)
            self.click_role(thesaurus, 'close')
        wait_for('the demo ended', lambda: self.program.poll() is not None)
        if self.program.returncode != 0 or not os.path.exists(os.path.join(self.folder, 'done.txt')):
            raise Failure('the demo ended with status %s' % self.program.returncode)

    def next_report(self, role):
        """The next window the demo reports, which must be ROLE."""
        def arrived():
            reports = read_reports(self.reports_path)
            return reports[self.seen:] or None
        got = wait_for('the %s window' % role, arrived)[0]
        self.seen += 1
        if got[0] != role:
            raise Failure('%s: the %s window was expected, the %s window came' % (self.tag, role, got[0]))
        # Where the window manager put it: the active window of that size.
        size = got[1][2:]

        def placed():
            wid = self.xdo('getactivewindow').strip()
            if not wid:
                return None
            x, y, w, h = self.client(wid)
            return (x, y) if (w, h) == size else None
        x, y = wait_for('the %s window active on the screen' % role, placed)
        moved = lambda b: (b[0] + x, b[1] + y, b[2], b[3])  # noqa: E731
        return (got[0], moved(got[1]), [c[:2] + (moved(c[2]),) + c[3:] for c in got[2]],
                [(k, moved(b)) for k, b in got[3]], (x, y))

    def drag_smaller(self, report):
        """A person drags the window's bottom right-hand corner towards its
        middle: a dialog keeps the size its texts need."""
        wid = self.xdo('getactivewindow').strip()
        left, top, right, bottom = self.outer(wid)
        self.xdo('mousemove', '--sync', right - 2, bottom - 2)
        self.xdo('mousedown', 1)
        self.xdo('mousemove', '--sync', right - 30, bottom - 20)
        self.xdo('mousemove', '--sync', (left + right) // 2, (top + bottom) // 2)
        self.xdo('mouseup', 1)
        wait_for('the drag let go', self.screen.pointer_free)
        self.settle(report[1], '%s: the %s window after the drag' % (self.tag, report[0]))
        x, y, w, h = self.client(wid)
        if (x, y, w, h) != report[1]:
            raise Failure('%s: the %s window, dragged at its corner, went from %r to %r'
                          % (self.tag, report[0], report[1], (x, y, w, h)))

    def tabs(self, report):
        """The editor's tabs on the screen, as it last reported them."""
        tabs = []
        ox, oy = report[4]
        with open(self.reports_path, encoding='utf-8') as f:
            for line in f:
                if line.startswith('tab '):
                    i, x, y, w, h = (int(v) for v in line.split()[1:6])
                    tabs = tabs[:i] + [(ox + x, oy + y, w, h)]
        return tabs

    def click_role(self, report, role):
        for c in report[2]:
            if c[0] == role:
                x, y, w, h = c[2]
                self.xdo('mousemove', '--sync', x + w // 2, y + h // 2)
                self.xdo('click', 1)
                self.click_passed_on()
                return
        raise Failure('%s: no %s button in the %s window' % (self.tag, role, report[0]))

    def under_frames(self, img, boxes):
        """What lies in a group but not below its top frame line."""
        cut = []
        for kind, group in boxes:
            if kind != 'QGroupBox':
                continue
            line = frame_line(img, group)
            if line is None:
                cut.append('the group at %r shows no top frame line' % (group,))
                continue
            for other_kind, other in boxes:
                if other != group and inside(other, group) and other[1] <= line:
                    cut.append('a %s at %r reaches the top frame line (row %d) of its group at %r'
                               % (other_kind, other, line, group))
        return cut

    def wrapped(self, img, area, face, text):
        """A text broken into lines at the label's width: every line shown."""
        words, lines, line = text.split(), [], ''
        for word in words:
            if line and face.getlength(line + ' ' + word) > area[2]:
                lines.append(line)
                line = word
            else:
                line = (line + ' ' + word).strip()
        lines.append(line)
        ascent, descent = face.getmetrics()
        bands, last = ink_lines(img, area)
        if len(lines) * (ascent + descent) - 2 > area[3] or bands < len(lines) or last >= area[3] - 1:
            return ['text "%s" shows %d of its %d lines' % (text, bands, len(lines))]
        return []

    def check_texts(self, what, report):
        role, window, controls, boxes, _ = report
        label = '%s-%s' % (self.tag, what)
        wx, wy, ww, wh = window
        self.settle(window, label + ' drawn')
        img = xwd_root(self.display, (0, 0) + self.screen_size)
        self.save(label, img.crop((wx, wy, wx + ww, wy + wh)))
        cut = []
        for _, kind, box, pixels, family, text in controls:
            x, y, w, h = box
            # A tab's frame lines lie in its rectangle.
            inset = 4 if kind == 'tab' else 0
            area = (x + inset, y + 1, w - 2 * inset, h - 2)
            if x < wx or y < wy or x + w > wx + ww or y + h > wy + wh:
                cut.append('%s "%s" reaches out of its window' % (kind, text))
                continue
            for other_kind, other in boxes:
                dx, dy = overlap(area, other)
                if dx > 1 and dy > 1 and not (other[0] <= x and other[1] <= y and
                                              other[0] + other[2] >= x + w and other[1] + other[3] >= y + h):
                    cut.append('%s "%s" lies under a %s at %r' % (kind, text, other_kind, other))
            if kind == 'wrapped':
                cut += self.wrapped(img, area, font(family, pixels), text)
                continue
            left, top, right, bottom = font(family, pixels).getbbox(text.strip())
            want = right - left
            span = ink_span(img, area)
            shown = span[1] - span[0] + 1 if span else 0
            if shown < want - max(3, want // 25):
                cut.append('%s "%s" shows %d of the %d pixels its text takes' % (kind, text, shown, want))
        cut += self.under_frames(img, boxes)
        self.checked += 1
        if cut:
            raise Failure('%s: %s; see %s' % (label, '; '.join(cut), os.path.join(self.args.out,
                                                                              'screen-%s.png' % label)))
        print('ok: %s: %d texts whole' % (label, len(controls)))


def frame_line(img, group):
    """The row of the screen where GROUP's top frame line runs: the first
    row under its top that is darker than the window across most of its
    width (the title beside it is short and broken by its letters)."""
    x, y, w, h = group
    part = img.crop((x + 3, y, x + w - 3, y + min(h, 40))).convert('L')
    background = max(part.getcolors(part.size[0] * part.size[1]))[1]
    px = part.load()
    for r in range(part.size[1]):
        if sum(1 for c in range(part.size[0]) if px[c, r] < background - 15) >= part.size[0] * 0.7:
            return y + r
    return None


def inside(inner, outer):
    return (outer[0] <= inner[0] and outer[1] <= inner[1] and inner[0] + inner[2] <= outer[0] + outer[2] and
            inner[1] + inner[3] <= outer[1] + outer[3])


def ink_lines(img, box):
    """The bands of rows of BOX that hold text."""
    x, y, w, h = box
    part = img.crop((x, y, x + w, y + h)).convert('L')
    background = max(part.getcolors(w * h))[1]
    px = part.load()
    level = ink_level(part, background)
    rows = [r for r in range(h) if any(abs(px[c, r] - background) > level for c in range(w))]
    bands = 0
    for i, r in enumerate(rows):
        if i == 0 or r > rows[i - 1] + 1:
            bands += 1
    return bands, (rows[-1] if rows else -1)


def options(ap):
    ap.add_argument('--language', type=int, required=True)


if __name__ == '__main__':
    sessions = [SpellUiSession, type('SpellUiFonts', (SpellUiSession,), {'points': 11, 'size': (1280, 800)})]
    sys.exit(max(main(s, options) for s in sessions))
