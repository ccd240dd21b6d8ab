#!/usr/bin/python3
# Reads the focused editable text of another application from outside, as a
# screen reader does: through the accessibility bus. One fresh reading per run:
#   app_field.py PID -> {"role", "text", "caret", "before_caret", "selection", "toolkit"} of the focused
#                       element with editable text of the application whose
#                       process is PID
# Exits with 1 when that application is not on the bus or nothing editable has
# the focus in it.
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from page_reader import application, run  # noqa: E402

# Bounds on the walk, so that a large or broken tree cannot hold a test up.
MAX_DEPTH = 40
MAX_NODES = 5000
MAX_CHILDREN = 400


def focused_text(root):
    budget = [MAX_NODES]

    def walk(node, depth):
        if depth > MAX_DEPTH or budget[0] <= 0:
            return None
        budget[0] -= 1
        states = node.get_state_set()
        if (states.contains(Atspi.StateType.FOCUSED) and states.contains(Atspi.StateType.EDITABLE)
                and "Text" in node.get_interfaces()):
            return node
        for index in range(min(node.get_child_count(), MAX_CHILDREN)):
            child = node.get_child_at_index(index)
            found = walk(child, depth + 1) if child is not None else None
            if found is not None:
                return found
        return None

    return walk(root, 0)


def main():
    app = application(int(sys.argv[1]))
    if app is None:
        return 1
    field = focused_text(app)
    if field is None:
        return 1
    caret = Atspi.Text.get_caret_offset(field)
    selection = [caret, caret]
    if Atspi.Text.get_n_selections(field) > 0:
        span = Atspi.Text.get_selection(field, 0)
        selection = sorted([span.start_offset, span.end_offset])
    print(json.dumps({
        "role": field.get_role_name(),
        "text": Atspi.Text.get_text(field, 0, -1),
        "caret": caret,
        # In the application's own offsets, which not every toolkit counts in
        # characters: the text tells where the caret stands.
        "before_caret": Atspi.Text.get_text(field, 0, caret),
        "selection": selection,
        "toolkit": app.get_toolkit_name(),
    }))
    return 0


if __name__ == "__main__":
    run(main)
