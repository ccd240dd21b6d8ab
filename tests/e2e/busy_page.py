#!/usr/bin/python3
# Writes a large local page with no form field, the kind of page a user reads
# in a browser: about 2,000 paragraphs, 4,000 links and a table of 300 rows.
# Activating a browser window that shows it must cost a program that follows
# the focus over the accessibility bus little, since nothing in it takes text.
#   busy_page.py FILE
import sys

PARAGRAPHS = 2000
LINKS = 4000
ROWS = 300


def page():
    parts = ["<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Reading</title></head><body>",
             "<h1>Reading</h1>"]
    links_per_paragraph = LINKS // PARAGRAPHS
    for p in range(PARAGRAPHS):
        links = " ".join(f"<a href=\"#p{(p * links_per_paragraph + k) % PARAGRAPHS}\">link {p}.{k}</a>"
                         for k in range(links_per_paragraph))
        parts.append(f"<p id=\"p{p}\">Paragraph {p} says a little about the subject, then points on: {links}.</p>")
    parts.append("<table><thead><tr><th>Row</th><th>Name</th><th>Value</th></tr></thead><tbody>")
    for r in range(ROWS):
        parts.append(f"<tr><td>{r}</td><td>item {r}</td><td>{r * 7 % 101}</td></tr>")
    parts.append("</tbody></table></body></html>")
    return "\n".join(parts)


if __name__ == "__main__":
    with open(sys.argv[1], "w", encoding="utf-8") as out:
        out.write(page())
