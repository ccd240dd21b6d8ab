#!/usr/bin/python3
# Reads the settings page of a running Tellarine from outside, as a screen
# reader does: through the accessibility bus, from the web process that
# WebKitGTK publishes the page from. One fresh reading per run (nothing
# cached from an earlier one):
#   page_reader.py PID -> one JSON object per line for each element of the
#                         application with that pid: {"role", "name", "text",
#                         "states", "box": [x, y, width, height] on the screen}
# Exits with 1 when the application is not (yet) on the bus.
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

STATES = ("focused", "sensitive", "editable", "pressed")


def application(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def elements(node, depth=0):
    # The page is shallow; the bound only guards against a cycle.
    if depth > 60:
        return
    yield node
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            yield from elements(child, depth + 1)


def describe(node):
    interfaces = node.get_interfaces()
    states = node.get_state_set()
    record = {
        "role": node.get_role_name(),
        "name": node.get_name() or "",
        "text": Atspi.Text.get_text(node, 0, -1) if "Text" in interfaces else "",
        "states": [s for s in STATES if states.contains(getattr(Atspi.StateType, s.upper()))],
    }
    if "Component" in interfaces:
        box = node.get_extents(Atspi.CoordType.SCREEN)
        record["box"] = [box.x, box.y, box.width, box.height]
    return record


def main():
    app = application(int(sys.argv[1]))
    if app is None:
        return 1
    for node in elements(app):
        print(json.dumps(describe(node)))
    return 0


def run(entry):
    """Exits with what `entry` returns, or 1 with the bus's message when a call fails."""
    try:
        sys.exit(entry())
    except GLib.Error as error:
        print(error.message, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    run(main)
