#!/usr/bin/python3
# Another application for the insertion tests: a GTK 3 window with an entry,
# a multi-line text view, a password entry, a selectable label, a field
# that takes only typed keys (its accessible has Text but no EditableText) and
# an entry that keeps at most 16 characters ("short").
# With --web it also holds a WebKitGTK view with one text input ("web"),
# published from WebKit's web process, again without EditableText.
# Driven over stdin, one JSON command per line, one JSON answer per line:
#   {"cmd": "focus", "field": NAME}
#   {"cmd": "set", "field": NAME, "text": T, "start": S, "end": E}   (selection S..E)
#   {"cmd": "get", "field": NAME} -> {"text": T, "start": S, "end": E}
#   {"cmd": "active"} -> {"active": whether the window counts itself active}
#   {"cmd": "stall", "field": NAME, "ms": N}  the next change to the entry NAME
#                       keeps the application busy for N ms before it answers
#   {"cmd": "busy", "ms": N}  right after its answer the application is busy
#                       for N ms and answers nothing meanwhile
#   {"cmd": "container"}  the box holding the fields reports that it gained the
#                       focus, the field keeping it (as LibreOffice's root pane
#                       does once a key grab ends)
#   {"cmd": "hand_back", "field": NAME, "ms": N}  the entry NAME loses the focus
#                       to the box, which reports it, and gets it back with its
#                       selection N ms later (as Firefox's document panel does
#                       once a key grab ends)
# It first prints {"xid": WINDOW, "pid": PID} once its window is shown.
import json
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("Atk", "1.0")
WEB = "--web" in sys.argv
if WEB:
    gi.require_version("WebKit2", "4.1")
    from gi.repository import WebKit2  # noqa: E402
from gi.repository import Atk, GLib, Gdk, Gtk  # noqa: E402


class KeyFieldAccessible(Gtk.WidgetAccessible, Atk.Text):
    """An editable field's accessible that can be read but not edited.
    It is transient, so libatspi keeps none of its answers (not even which
    interfaces it has) and every reading reaches this application."""

    def do_ref_state_set(self):
        states = Gtk.WidgetAccessible.do_ref_state_set(self)
        states.add_state(Atk.StateType.EDITABLE)
        states.add_state(Atk.StateType.SINGLE_LINE)
        states.add_state(Atk.StateType.TRANSIENT)
        return states

    def field(self):
        return self.get_widget()

    def do_get_text(self, start, end):
        text = self.field().text
        return text[start:] if end < 0 else text[start:end]

    def do_get_character_count(self):
        return len(self.field().text)

    def do_get_caret_offset(self):
        return len(self.field().text)

    def do_get_n_selections(self):
        return 0


class KeyField(Gtk.DrawingArea):
    """Keeps the characters of the keys typed into it."""

    def __init__(self):
        super().__init__()
        self.text = ""
        self.set_can_focus(True)
        self.set_size_request(200, 30)
        self.add_events(Gdk.EventMask.KEY_PRESS_MASK)
        self.connect("key-press-event", self.on_key)
        self._accessible = None

    def do_get_accessible(self):
        if self._accessible is None:
            self._accessible = KeyFieldAccessible()
            self._accessible.set_widget(self)
            self._accessible.set_role(Atk.Role.ENTRY)
        return self._accessible

    def on_key(self, _widget, event):
        if event.keyval in (Gdk.KEY_Return, Gdk.KEY_KP_Enter):
            self.text += "\n"
        else:
            code = Gdk.keyval_to_unicode(event.keyval)
            if code:
                self.text += chr(code)
        return True


window = Gtk.Window(title="Tellarine test fields")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
window.add(box)

entry = Gtk.Entry()
view = Gtk.TextView()
view.set_size_request(300, 80)
password = Gtk.Entry()
password.set_visibility(False)
label = Gtk.Label(label="A label to read")
label.set_selectable(True)
keys = KeyField()
short = Gtk.Entry()
short.set_max_length(16)
for widget in (entry, view, password, label, keys, short):
    box.pack_start(widget, False, False, 0)
fields = {"entry": entry, "view": view, "password": password, "label": label, "keys": keys, "short": short}
if WEB:
    web = WebKit2.WebView()
    web.set_size_request(300, 60)
    box.pack_start(web, False, False, 0)
    fields["web"] = web


def answer(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


def script(source, done):
    """Runs page script and answers with done(its string result)."""

    def finished(view, result):
        try:
            value = view.run_javascript_finish(result).get_js_value().to_string()
            answer(done(value))
        except Exception as error:  # the test reads the reason
            answer({"error": repr(error)})

    web.run_javascript(source, None, finished)


def get(name):
    widget = fields[name]
    if isinstance(widget, Gtk.Entry):
        bounds = widget.get_selection_bounds()
        start, end = bounds if bounds else (widget.get_position(), widget.get_position())
        return {"text": widget.get_text(), "start": start, "end": end}
    if isinstance(widget, Gtk.TextView):
        buffer = widget.get_buffer()
        text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
        insert = buffer.get_iter_at_mark(buffer.get_insert()).get_offset()
        bound = buffer.get_iter_at_mark(buffer.get_selection_bound()).get_offset()
        return {"text": text, "start": min(insert, bound), "end": max(insert, bound)}
    if isinstance(widget, Gtk.Label):
        return {"text": widget.get_text(), "start": 0, "end": 0}
    return {"text": widget.text, "start": len(widget.text), "end": len(widget.text)}


def set_field(name, text, start, end):
    widget = fields[name]
    if isinstance(widget, Gtk.Entry):
        widget.set_text(text)
        widget.select_region(start, end)
        if start == end:
            widget.set_position(start)
    elif isinstance(widget, Gtk.TextView):
        buffer = widget.get_buffer()
        buffer.set_text(text)
        buffer.select_range(buffer.get_iter_at_offset(end), buffer.get_iter_at_offset(start))
    elif isinstance(widget, KeyField):
        widget.text = text


def stall_after_next_change(widget, milliseconds):
    def busy(_widget):
        widget.disconnect(handler)
        time.sleep(milliseconds / 1000)

    handler = widget.connect("changed", busy)


def handle(line):
    command = json.loads(line)
    name = command.get("field")
    if name == "web" and command["cmd"] == "focus":
        web.grab_focus()
        script("document.getElementById('i').focus(); String(document.activeElement.id)",
               lambda value: {"ok": value == "i"})
        return None
    if name == "web" and command["cmd"] == "set":
        script("var i = document.getElementById('i'); i.value = %s; i.setSelectionRange(%d, %d); 'ok'"
               % (json.dumps(command["text"]), command["start"], command["end"]), lambda value: {"ok": True})
        return None
    if name == "web" and command["cmd"] == "get":
        script("var i = document.getElementById('i'); JSON.stringify([i.value, i.selectionStart, i.selectionEnd])",
               lambda value: dict(zip(("text", "start", "end"), json.loads(value))))
        return None
    if command["cmd"] == "focus":
        fields[name].grab_focus()
        return {"ok": True, "focus": fields[name].has_focus()}
    if command["cmd"] == "set":
        set_field(name, command["text"], command["start"], command["end"])
        return {"ok": True}
    if command["cmd"] == "get":
        return get(name)
    if command["cmd"] == "stall":
        stall_after_next_change(fields[name], command["ms"])
        return {"ok": True}
    if command["cmd"] == "busy":
        return {"ok": True, "then_busy_ms": command["ms"]}
    if command["cmd"] == "container":
        box.get_accessible().notify_state_change(Atk.StateType.FOCUSED, True)
        return {"ok": True}
    if command["cmd"] == "hand_back":
        window.set_focus(None)
        box.get_accessible().notify_state_change(Atk.StateType.FOCUSED, True)
        GLib.timeout_add(command["ms"], lambda: fields[name].grab_focus_without_selecting() and False)
        return {"ok": True}
    if command["cmd"] == "active":
        return {"active": window.is_active()}
    return {"error": "unknown command"}


def on_input(channel, condition):
    if condition & (GLib.IO_HUP | GLib.IO_ERR):
        Gtk.main_quit()
        return False
    line = channel.readline()
    if not line:
        Gtk.main_quit()
        return False
    try:
        reply = handle(line)
    except Exception as error:  # the test reads the reason
        reply = {"error": repr(error)}
    if reply is not None:  # None: page script answers later
        busy_ms = reply.pop("then_busy_ms", 0)
        answer(reply)
        time.sleep(busy_ms / 1000)
    return True


def announce():
    answer({"xid": window.get_window().get_xid(), "pid": os.getpid()})
    return False


def on_load(view, event):
    if event == WebKit2.LoadEvent.FINISHED:
        GLib.idle_add(announce)


window.connect("destroy", Gtk.main_quit)
window.show_all()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_input)
if WEB:
    # Announced once the page is there, so the test can use it at once.
    web.connect("load-changed", on_load)
    web.load_html("<html><body><input id='i' aria-label='web field'></body></html>", "http://localhost/")
else:
    GLib.idle_add(announce)
Gtk.main()
