#!/usr/bin/env python3
"""Draws the toolbar, pane and frame icons of the resource sets as XPM files.

Run from this folder after changing a drawing; the XPM files are checked in, the build does
not run this script.
"""

PALETTE = {
    " ": "None", "k": "#303030", "w": "#FFFFFF", "p": "#FAFAF2", "l": "#D8D8D8",
    "m": "#9A9A9A", "g": "#2E9E3E", "G": "#1B6E28", "r": "#D63030", "R": "#8E1B1B",
    "b": "#2F6FD0", "B": "#1D4690", "c": "#9CC3F0", "y": "#F2C230", "o": "#D98A1E",
    "s": "#F4A6A6",
}


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[" "] * w for _ in range(h)]

    def dot(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def fill(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.dot(x, y, c)

    def box(self, x0, y0, x1, y1, edge, inside=None):
        if inside:
            self.fill(x0 + 1, y0 + 1, x1 - 1, y1 - 1, inside)
        for x in range(x0, x1 + 1):
            self.dot(x, y0, edge)
            self.dot(x, y1, edge)
        for y in range(y0, y1 + 1):
            self.dot(x0, y, edge)
            self.dot(x1, y, edge)

    def line(self, x0, y0, x1, y1, c, width=1):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        r0 = -(width // 2)
        for i in range(steps + 1):
            x = round(x0 + (x1 - x0) * i / steps)
            y = round(y0 + (y1 - y0) * i / steps)
            for dy in range(r0, r0 + width):
                for dx in range(r0, r0 + width):
                    self.dot(x + dx, y + dy, c)

    def polygon(self, points, c):
        for y in range(self.h):
            for x in range(self.w):
                if inside(points, x + 0.5, y + 0.5):
                    self.dot(x, y, c)

    def disc(self, cx, cy, r, c, ring=None):
        for y in range(self.h):
            for x in range(self.w):
                d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
                if d <= r:
                    self.dot(x, y, ring if ring and d > r - 1.2 else c)

    def ring(self, cx, cy, r, width, c, gap=None):
        import math
        for y in range(self.h):
            for x in range(self.w):
                dx, dy = x + 0.5 - cx, y + 0.5 - cy
                d = (dx * dx + dy * dy) ** 0.5
                if r - width <= d <= r:
                    a = math.degrees(math.atan2(-dy, dx)) % 360
                    if gap and gap[0] <= a <= gap[1]:
                        continue
                    self.dot(x, y, c)

    def xpm(self, name):
        used = sorted({c for row in self.px for c in row})
        lines = ["/* XPM */", f"static const char *{name}[] = {{",
                 f'"{self.w} {self.h} {len(used)} 1",']
        lines += [f'"{c} c {PALETTE[c]}",' for c in used]
        rows = ['"' + "".join(row) + '"' for row in self.px]
        lines += [r + "," for r in rows[:-1]] + [rows[-1] + "};"]
        return "\n".join(lines) + "\n"


def inside(points, x, y):
    hit = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def document(c, x0, y0, x1, y1):
    fold = max(2, (x1 - x0) // 3)
    c.polygon([(x0, y0), (x1 - fold, y0), (x1 + 1, y0 + fold + 1), (x1 + 1, y1 + 1), (x0, y1 + 1)],
              "p")
    c.line(x0, y0, x1 - fold, y0, "k")
    c.line(x1 - fold, y0, x1, y0 + fold, "k")
    c.line(x1, y0 + fold, x1, y1, "k")
    c.line(x0, y1, x1, y1, "k")
    c.line(x0, y0, x0, y1, "k")
    c.line(x1 - fold, y0, x1 - fold, y0 + fold, "m")
    c.line(x1 - fold, y0 + fold, x1, y0 + fold, "m")


def info_sign(c, cx, cy, r, body="b", edge="B"):
    c.disc(cx, cy, r, body, edge)
    s = max(1, round(r / 4))
    top = round(cy - r * 0.55)
    c.fill(round(cx - s / 2), top, round(cx - s / 2) + s - 1, top + s - 1, "w")
    c.fill(round(cx - s / 2), top + 2 * s, round(cx - s / 2) + s - 1, round(cy + r * 0.55), "w")


def arrow_down(c, cx, top, bottom, half, shaft, body, edge):
    head = bottom - half
    pts = [(cx - shaft, top), (cx + shaft + 1, top), (cx + shaft + 1, head), (cx + half + 1, head),
           (cx + 0.5, bottom + 1), (cx - half, head), (cx - shaft, head)]
    c.polygon(pts, body)
    outline(c, pts, edge)


def arrow_up(c, cx, top, bottom, half, shaft, body, edge):
    head = top + half
    pts = [(cx - shaft, bottom + 1), (cx + shaft + 1, bottom + 1), (cx + shaft + 1, head),
           (cx + half + 1, head), (cx + 0.5, top), (cx - half, head), (cx - shaft, head)]
    c.polygon(pts, body)
    outline(c, pts, edge)


def outline(c, pts, edge):
    for i in range(len(pts)):
        (x0, y0), (x1, y1) = pts[i], pts[(i + 1) % len(pts)]
        c.line(min(int(x0), c.w - 1), min(int(y0), c.h - 1), min(int(x1), c.w - 1),
               min(int(y1), c.h - 1), edge)


def check_mark(c, points, color, width):
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        c.line(x0, y0, x1, y1, color, width)


ICONS = {}


def icon(name, w, h):
    def register(fn):
        ICONS[name] = (w, h, fn)
        return fn
    return register


@icon("app", 32, 32)
def _(c):
    for i in range(6):
        y = 7 + i * 4
        c.fill(1, y, 4, y + 1, "m")
        c.fill(27, y, 30, y + 1, "m")
        c.fill(y, 1, y + 1, 4, "m")
        c.fill(y, 27, y + 1, 30, "m")
    c.box(4, 4, 27, 27, "B", "b")
    c.box(7, 7, 24, 24, "c", "B")
    arrow_down(c, 15, 9, 22, 6, 2, "g", "w")
    c.fill(9, 23, 22, 23, "w")


@icon("output", 16, 16)
def _(c):
    c.box(0, 1, 15, 14, "k", "w")
    c.fill(1, 2, 14, 3, "b")
    for y, x1 in [(6, 12), (8, 9), (10, 13), (12, 7)]:
        c.line(3, y, x1, y, "m")


@icon("properties", 16, 16)
def _(c):
    c.box(0, 1, 15, 14, "k", "w")
    c.fill(1, 2, 14, 3, "b")
    for y in (6, 9, 12):
        c.fill(2, y - 1, 4, y, "B")
        c.line(6, y, 13, y, "m")
        c.line(6, y - 1, 10, y - 1, "l")


@icon("frame_download", 16, 16)
def _(c):
    arrow_down(c, 7, 0, 11, 5, 2, "g", "G")
    c.fill(1, 13, 14, 15, "m")
    c.line(1, 13, 14, 13, "k")


@icon("frame_upload", 16, 16)
def _(c):
    arrow_up(c, 7, 0, 11, 5, 2, "b", "B")
    c.fill(1, 13, 14, 15, "m")
    c.line(1, 13, 14, 13, "k")


@icon("frame_merge", 16, 16)
def _(c):
    c.box(0, 0, 5, 5, "k", "c")
    c.box(10, 0, 15, 5, "k", "y")
    c.line(3, 6, 6, 9, "k")
    c.line(12, 6, 9, 9, "k")
    c.box(3, 9, 12, 15, "k", "c")
    c.fill(8, 10, 11, 14, "y")


@icon("frame_split", 16, 16)
def _(c):
    c.box(3, 0, 12, 6, "k", "c")
    c.fill(8, 1, 11, 5, "y")
    c.line(5, 7, 2, 9, "k")
    c.line(10, 7, 13, 9, "k")
    c.box(0, 10, 5, 15, "k", "c")
    c.box(10, 10, 15, 15, "k", "y")


@icon("frame_erase", 16, 16)
def _(c):
    pts = [(6, 1), (15, 1), (10, 11), (1, 11)]
    c.polygon(pts, "s")
    c.polygon([(3.5, 6), (12.5, 6), (10, 11), (1, 11)], "r")
    outline(c, pts, "R")
    c.line(0, 14, 15, 14, "m")


@icon("frame_info", 16, 16)
def _(c):
    info_sign(c, 8, 8, 7.5)


@icon("pane16", 16, 16)
def _(c):
    c.box(0, 1, 15, 14, "k", "w")
    c.fill(1, 2, 14, 3, "b")
    c.fill(9, 4, 14, 13, "c")
    c.line(9, 4, 9, 13, "B")
    for y in (6, 8, 10):
        c.line(10, y, 13, y, "B")


@icon("about16", 16, 16)
def _(c):
    info_sign(c, 8, 8, 7.5)


@icon("edit16", 16, 16)
def _(c):
    body = [(10, 1), (14, 5), (5, 14), (1, 10)]
    c.polygon(body, "y")
    outline(c, body, "o")
    c.polygon([(1, 10), (5, 14), (0, 15)], "k")
    c.line(10, 1, 14, 5, "r", 2)


@icon("apply16", 16, 16)
def _(c):
    check_mark(c, [(2, 8), (6, 12), (14, 3)], "g", 3)


@icon("refresh16", 16, 16)
def _(c):
    c.ring(8, 8, 7, 2.2, "g", gap=(20, 80))
    c.polygon([(10, 0), (15.5, 1), (13, 6.5)], "g")


@icon("add24", 24, 24)
def _(c):
    document(c, 2, 1, 16, 21)
    for y in (8, 11, 14):
        c.line(5, y, 12, y, "l")
    c.disc(17, 17, 6.5, "g", "G")
    c.fill(16, 13, 17, 20, "w")
    c.fill(13, 16, 20, 17, "w")


@icon("delete24", 24, 24)
def _(c):
    c.line(5, 5, 18, 18, "r", 4)
    c.line(18, 5, 5, 18, "r", 4)


@icon("clear24", 24, 24)
def _(c):
    c.fill(4, 4, 19, 5, "m")
    c.fill(9, 2, 14, 3, "m")
    body = [(5, 7), (19, 7), (17.5, 22), (6.5, 22)]
    c.polygon(body, "l")
    outline(c, body, "k")
    c.line(4, 4, 19, 4, "k")
    for x in (9, 12, 15):
        c.line(x, 10, x, 19, "m")


@icon("checkall24", 24, 24)
def _(c):
    for y in (1, 9, 17):
        c.box(2, y, 7, y + 5, "k", "w")
        check_mark(c, [(3, y + 3), (4, y + 4), (7, y)], "g", 2)
        c.fill(10, y + 2, 21, y + 3, "m")


@icon("fileinfo24", 24, 24)
def _(c):
    document(c, 2, 1, 16, 21)
    for y in (6, 9, 12):
        c.line(5, y, 12, y, "l")
    c.ring(13, 13, 6, 2, "B")
    c.disc(13, 13, 4.2, "c")
    c.line(17, 17, 22, 22, "k", 3)


@icon("start24", 24, 24)
def _(c):
    pts = [(5, 2), (21, 12), (5, 22)]
    c.polygon(pts, "g")
    outline(c, pts, "G")


@icon("stop24", 24, 24)
def _(c):
    c.box(4, 4, 19, 19, "R", "r")


@icon("split24", 24, 24)
def _(c):
    c.box(4, 1, 19, 8, "k", "c")
    c.fill(12, 2, 18, 7, "y")
    c.line(8, 10, 4, 13, "k", 2)
    c.line(15, 10, 19, 13, "k", 2)
    c.box(0, 15, 9, 22, "k", "c")
    c.box(14, 15, 23, 22, "k", "y")


@icon("generate24", 24, 24)
def _(c):
    c.box(1, 3, 16, 22, "k", "w")
    c.fill(2, 4, 15, 6, "b")
    for y in (10, 14, 18):
        c.line(2, y, 15, y, "l")
    c.line(7, 7, 7, 21, "l")
    star = [(18, 0), (19.5, 4.5), (24, 6), (19.5, 7.5), (18, 12), (16.5, 7.5), (12, 6), (16.5, 4.5)]
    c.polygon(star, "y")
    outline(c, star, "o")


if __name__ == "__main__":
    for name, (w, h, draw) in ICONS.items():
        canvas = Canvas(w, h)
        draw(canvas)
        with open(name + ".xpm", "w") as f:
            f.write(canvas.xpm(name.replace("-", "_")))
