#!/usr/bin/python3
# A window with a cursor of its own (a glyph of the X cursor font, which no cursor theme
# supplies) at X Y with size W H; prints its id once it shows. SIGUSR1 swaps its cursor for a
# second glyph, so that the cursor changes while the mouse stands still.
#   cursor-window.py X Y W H
import signal
import sys
import time

from Xlib import X, display

x, y, w, h = (int(v) for v in sys.argv[1:5])
d = display.Display()
screen = d.screen()
window = screen.root.create_window(x, y, w, h, 0, screen.root_depth, X.InputOutput,
                                   background_pixel=screen.white_pixel,
                                   event_mask=X.ExposureMask | X.StructureNotifyMask,
                                   override_redirect=True)
font = d.open_font("cursor")
black = (0, 0, 0)
white = (0xFFFF, 0xFFFF, 0xFFFF)
# XC_gumby (56) and XC_pirate (88): shapes of the core cursor font.
cursors = [font.create_glyph_cursor(font, 56, 57, black, white),
           font.create_glyph_cursor(font, 88, 89, black, white)]
current = [0]
window.change_attributes(cursor=cursors[0])
window.map()
d.sync()
swap = [False]


def on_usr1(*_):
    swap[0] = True


signal.signal(signal.SIGUSR1, on_usr1)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
shown = False
while True:
    if swap[0]:
        swap[0] = False
        current[0] = 1 - current[0]
        window.change_attributes(cursor=cursors[current[0]])
        d.sync()
        print("swapped", flush=True)
    while d.pending_events():
        event = d.next_event()
        if event.type == X.MapNotify and not shown:
            shown = True
            print(hex(window.id), flush=True)
    time.sleep(0.01)
