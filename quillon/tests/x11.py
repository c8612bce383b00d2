#!/usr/bin/python3
# X11 helpers of the quillon tests, on $DISPLAY:
#   x11.py window PID TITLE X Y WIDTH HEIGHT  shows a window whose _NET_WM_PID is PID, prints its
#                                             id once mapped (and listed by the window manager,
#                                             when one runs), and runs until killed
#   x11.py probe ID      prints the window as JSON: its place on the root, its INTEGER and string
#                        properties, and its child windows back to front with their properties
#                        and SHAPE bounding rectangles
#   x11.py resize ID WIDTH HEIGHT
#   x11.py pointer press X Y | move X Y | release    XTEST input of button 1
import json
import sys
import time

from Xlib import X, Xatom, display
from Xlib.ext import shape, xtest

d = display.Display()
screen = d.screen()
command = sys.argv[1]


def properties(window):
    out = {}
    utf8 = d.intern_atom("UTF8_STRING")
    for atom in window.list_properties():
        name = d.get_atom_name(atom)
        value = window.get_full_property(atom, X.AnyPropertyType)
        if value is None:
            continue
        if value.property_type == Xatom.INTEGER and value.format == 32:
            out[name] = int(value.value[0])
        elif value.property_type == Xatom.CARDINAL and value.format == 32 and len(value.value) == 1:
            out[name] = int(value.value[0])
        elif value.property_type in (utf8, Xatom.STRING) and value.format == 8:
            data = value.value
            out[name] = data.decode() if isinstance(data, bytes) else str(data)
    return out


if command == "window":
    pid, title = int(sys.argv[2]), sys.argv[3]
    x, y, width, height = (int(v) for v in sys.argv[4:8])
    window = screen.root.create_window(x, y, width, height, 0, screen.root_depth,
                                       background_pixel=screen.white_pixel,
                                       event_mask=X.StructureNotifyMask)
    window.set_wm_name(title)
    window.change_property(d.intern_atom("_NET_WM_PID"), Xatom.CARDINAL, 32, [pid])
    window.set_wm_normal_hints(flags=1 | 2)  # USPosition | USSize
    window.map()
    d.flush()
    while d.next_event().type != X.MapNotify:
        pass
    d.sync()
    # A window manager maps the window inside its frame before it lists it among its clients, and
    # an own window that is not top-level is known by that list: the id goes out once it is there.
    if screen.root.get_full_property(d.intern_atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW):
        clients = d.intern_atom("_NET_CLIENT_LIST")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            listed = screen.root.get_full_property(clients, Xatom.WINDOW)
            if listed is not None and window.id in listed.value:
                break
            time.sleep(0.01)
    print(window.id, flush=True)
    while True:
        d.next_event()
elif command == "probe":
    window = d.create_resource_object("window", int(sys.argv[2]))
    geometry = window.get_geometry()
    origin = window.translate_coords(screen.root, 0, 0)
    children = []
    for child in window.query_tree().children:
        rectangles = child.shape_get_rectangles(shape.SK.Bounding).rectangles
        children.append({
            "id": child.id,
            "properties": properties(child),
            "size": [child.get_geometry().width, child.get_geometry().height],
            "shape": [[r.x, r.y, r.width, r.height] for r in rectangles],
        })
    print(json.dumps({
        "x": -origin.x, "y": -origin.y, "width": geometry.width, "height": geometry.height,
        "properties": properties(window), "children": children,
    }))
elif command == "resize":
    window = d.create_resource_object("window", int(sys.argv[2]))
    window.configure(width=int(sys.argv[3]), height=int(sys.argv[4]))
    d.sync()
elif command == "pointer":
    action = sys.argv[2]
    if action in ("press", "move"):
        xtest.fake_input(d, X.MotionNotify, x=int(sys.argv[3]), y=int(sys.argv[4]))
    if action == "press":
        xtest.fake_input(d, X.ButtonPress, 1)
    if action == "release":
        xtest.fake_input(d, X.ButtonRelease, 1)
    d.sync()
else:
    sys.exit(64)
