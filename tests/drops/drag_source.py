#!/usr/bin/python3
"""A small drag source for the drops suite: a window whose whole area drags
the URIs given on the command line as text/uri-list, offering copy and move.
It prints "begin", "delete" (the destination asked for a move: the source
deletes the files it named, as a file manager would) and "end suggested=move"
or "end suggested=copy" (the action the drag asked for) on stdout."""
import os
import sys
from urllib.parse import unquote, urlparse

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

uris = sys.argv[1:]


def say(text):
    print(text, flush=True)


def on_get(_widget, _context, selection, _info, _time):
    selection.set_uris(uris)


def on_delete(_widget, _context):
    say("delete")
    for uri in uris:
        parsed = urlparse(uri)
        if parsed.scheme == "file" and os.path.exists(unquote(parsed.path)):
            os.remove(unquote(parsed.path))


def on_end(_widget, context):
    move = context.get_suggested_action() & Gdk.DragAction.MOVE
    say("end suggested=" + ("move" if move else "copy"))


window = Gtk.Window(title="drag-source")
window.set_default_size(200, 200)
window.move(40, 40)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                    Gdk.DragAction.COPY | Gdk.DragAction.MOVE)
box.connect("drag-data-get", on_get)
box.connect("drag-data-delete", on_delete)
box.connect("drag-begin", lambda *_: say("begin"))
box.connect("drag-failed", lambda *_: say("failed"))
box.connect("drag-end", on_end)
window.connect("destroy", Gtk.main_quit)
window.show_all()
say("ready")
Gtk.main()
