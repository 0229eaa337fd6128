#!/usr/bin/python3
"""Closing the viewer over a page typed into, as a person meets it: the real
program on an X server of its own (Xvfb) under a window manager, driven by
real clicks and keys (xdotool), the screen read back from the frame buffer
and from a dump (xwd -root).

- The composer's Preview shows its page in the viewer, ready for editing;
  closing the viewer (Alt+F4) before anything is typed asks nothing.
- Words typed into the page, then Alt+F4: the viewer asks whether to save
  the changes. Escape (Cancel) keeps the viewer open with its page; No
  closes it; Yes saves the page into the composer and closes it.
- Words typed into the page, then the composer's Preview again: the viewer
  asks before the new preview replaces the page. Escape (Cancel) keeps the
  page with the words typed; No lets them go and the new preview shows.
- Words typed into the page, then the mouse's back button over it: the
  viewer asks before an earlier page replaces it. Escape (Cancel) keeps the
  page with the words typed.

Usage: viewedits_screen.py PROGRAM DATA_DIR OUT_DIR [--wm openbox] [--size WxH]
Captures are saved as OUT_DIR/screen-viewedits-*.png.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import screen_test  # noqa: E402
from screen_test import Failure, Session, main, wait_for, xwd_root  # noqa: E402

# Places in the main window's and the composer's client areas.
COMPOSE = (735, 56)
PREVIEW_BUTTON = (281, 173)
# The viewer's command bar at the top and its status bar at the bottom.
COMMAND_BAR = 100
STATUS_BAR = 30


class ViewEditsSession(Session):
    click = Session.click_client

    def page_box(self):
        x, y, w, h = self.client(self.viewer)
        return (x + 10, y + COMMAND_BAR + 10, w - 20, h - COMMAND_BAR - STATUS_BAR - 20)

    def click_preview(self):
        """A person brings the composer to the front, then clicks Preview:
        a closed viewer may have left another window of the program over
        the composer's button."""
        self.xdo('windowactivate', '--sync', self.composer)
        self.focused('the composer', self.composer)
        self.click(self.composer, *PREVIEW_BUTTON)

    def preview(self, label):
        """The composer's Preview: the viewer shows its page in edit mode."""
        shown = self.opens(label, self.click_preview, ['Message Viewer'], None, None)
        if self.viewer and shown != self.viewer:
            raise Failure('%s: the preview came in a new window %s, not the viewer %s' % (label, shown, self.viewer))
        self.viewer = shown
        wait_for('the preview\'s caption', lambda: 'Preview' in self.name(self.viewer))
        self.settle(self.page_box(), 'the preview page')

    def type_page(self, label):
        """Clicks into the page and types words that show in it."""
        box = self.page_box()
        self.xdo('windowactivate', '--sync', self.viewer)
        self.click(self.viewer, box[2] // 2, COMMAND_BAR + 40)
        self.click_passed_on(self.viewer)
        self.type_into(label, box, self.screen.grab(box), ' Typed in the viewer ')
        # The first letters show while the rest may still be on their way.
        self.settle(box, label + ': the words typed')

    def back_button(self):
        """The mouse's back button (button 8 to the X server) over the page."""
        self.xdo('windowactivate', '--sync', self.viewer)
        x, y, w, h = self.page_box()
        self.xdo('mousemove', '--sync', x + w // 2, y + h // 2)
        self.xdo('click', 8)

    def close_viewer(self):
        self.xdo('windowactivate', '--sync', self.viewer)
        self.xdo('key', 'alt+F4')

    def closes_unasked(self, label):
        present = self.windows()
        self.close_viewer()

        def closed():
            boxes = [w for w in self.windows() - present if self.name(w)]
            if boxes:
                return 'box'
            return 'closed' if self.viewer not in self.windows() else None
        if wait_for(label + ' closed', closed) == 'box':
            path = self.save('viewedits-%s-FAILED' % label, xwd_root(self.display, (0, 0) + self.screen_size))
            raise Failure('%s: closing an unchanged page asked something; see %s' % (label, path))
        print('ok: %s: the unchanged page closes without a question' % label)

    def question(self, label, action):
        """ACTION over the changed page opens the question; its window."""
        question = self.opens(label, action, ['Pelliwox'], None, None)
        self.save('viewedits-' + label, xwd_root(self.display, self.geometry(question)))
        return question

    def asks(self, label):
        """Alt+F4 over the changed page opens the question."""
        return self.question(label, self.close_viewer)

    def preview_asks(self, label):
        """The composer's Preview over the changed page opens the question."""
        return self.question(label, self.click_preview)

    def keeps_typed(self, label, typed):
        """The page shows what TYPED captured: the words are still there."""
        self.settle(self.page_box(), 'the page after Cancel')
        kept = self.screen.grab(self.page_box())
        # The words lost, not a caret blinking (a few pixels, on or off).
        if screen_test.darker_pixels(kept, typed) > 60:
            path = self.save('viewedits-%s-FAILED' % label, kept)
            raise Failure('%s: the page changed after Cancel; see %s' % (label, path))

    def answer(self, question, key):
        self.focused('the question', question)
        self.xdo('key', key)
        wait_for('the question answered', lambda: question not in self.windows())

    def run(self):
        self.start_program()
        self.viewer = None
        self.composer = self.opens('composer', lambda: self.click(self.main, *COMPOSE), ['Send an HTML Email'],
                                   None, None)
        self.preview('preview-unchanged')
        self.closes_unasked('unchanged')
        self.checked += 1

        self.preview('preview-cancel')
        self.type_page('cancel')
        typed = self.screen.grab(self.page_box())
        self.answer(self.asks('question-cancel'), 'Escape')
        if self.viewer not in self.windows():
            raise Failure('Cancel closed the viewer')
        self.keeps_typed('cancel', typed)
        print('ok: Cancel keeps the viewer open with the words typed')
        self.answer(self.asks('question-no'), 'n')
        wait_for('the viewer closed after No', lambda: self.viewer not in self.windows())
        print('ok: No closes the viewer')
        self.checked += 1

        self.preview('preview-yes')
        self.type_page('yes')
        self.answer(self.asks('question-yes'), 'y')
        wait_for('the viewer closed after Yes', lambda: self.viewer not in self.windows())
        print('ok: Yes saves and closes the viewer')
        # What was saved is the preview's page now: it opens unchanged.
        self.preview('preview-after-yes')
        self.closes_unasked('after-yes')
        self.checked += 1

        # Another preview over the words typed.
        self.preview('preview-again')
        self.type_page('again')
        typed = self.screen.grab(self.page_box())
        self.answer(self.preview_asks('question-preview-cancel'), 'Escape')
        # The composer's click brought the composer over the viewer.
        self.xdo('windowactivate', '--sync', self.viewer)
        self.keeps_typed('preview-cancel', typed)
        print('ok: Cancel keeps the page with the words typed; no new preview')
        self.answer(self.preview_asks('question-preview-no'), 'n')
        self.xdo('windowactivate', '--sync', self.viewer)
        wait_for('the new preview without the words typed',
                 lambda: screen_test.darker_pixels(self.screen.grab(self.page_box()), typed) > 60)
        self.settle(self.page_box(), 'the new preview')
        print('ok: No lets the words go and the new preview shows')
        self.closes_unasked('after-preview-no')
        self.checked += 1

        # The mouse's back button over the words typed; the previews before
        # are in the viewer's history.
        self.preview('preview-back')
        self.type_page('back')
        typed = self.screen.grab(self.page_box())
        self.answer(self.question('question-back-cancel', self.back_button), 'Escape')
        self.keeps_typed('back-cancel', typed)
        print('ok: the back button asks; Cancel keeps the page with the words typed')
        self.answer(self.asks('question-back-close'), 'n')
        wait_for('the viewer closed after No', lambda: self.viewer not in self.windows())
        self.checked += 1


if __name__ == '__main__':
    sys.exit(main(ViewEditsSession, wm='openbox'))
