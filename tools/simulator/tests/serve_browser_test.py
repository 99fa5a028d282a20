#!/usr/bin/env python3
"""The writing page in a real browser.

Starts `simulator serve` on a free port of 127.0.0.1 and headless Chromium,
and drives the page over the DevTools protocol: pointer strokes through both
pen libraries, the eraser, a save replayed by `simulator --pen`, malformed
messages, and closing the page. Ink is checked on the panel image the server
holds (the saved PNG) and on the page's own picture, which must be the same
picture pixel for pixel.

Exits 77 (ctest's skip code) with the reason printed when Chromium cannot
start here; any other failure exits 1.

usage: serve_browser_test.py SIMULATOR [--screenshot PNG]
"""
import argparse
import base64
import json
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

SKIP = 77
PANEL = (480, 640)


class Failure(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Failure(what)
    print(f"ok: {what}")


def decode_png_grey(path):
    """8-bit greyscale (or RGB/RGBA, reduced to its first channel) PNG."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure(f"{path} is not a PNG")
    pos, idat, hdr = 8, b"", None
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            hdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    w, h, depth, colour, _, _, interlace = hdr
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    if depth != 8 or interlace:
        raise Failure(f"{path}: only 8-bit non-interlaced PNG is read here")
    raw = zlib.decompress(idat)
    stride = w * channels
    out, prev = bytearray(), bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += line[::channels]
        prev = line
    return w, h, bytes(out)


def read_evemu(path):
    """(time in us, type, code, value) of each event line, and the axis maxima."""
    events, maxima = [], {}
    for line in open(path):
        if line.startswith("A: "):
            f = line.split()
            maxima[int(f[1], 16)] = int(f[3])
        elif line.startswith("E: "):
            f = line.split()
            sec, usec = f[1].split(".")
            events.append((int(sec) * 1000000 + int(usec), int(f[2], 16), int(f[3], 16), int(f[4])))
    return events, maxima


EV_SYN, EV_KEY, EV_ABS = 0, 1, 3
ABS_PRESSURE, BTN_TOOL_PEN, BTN_TOOL_RUBBER, BTN_TOUCH = 0x18, 0x140, 0x141, 0x14a


def check_reports(path, pressure, tool):
    """The pen as the digitizer reported it: proximity before the tip, the
    pointer's pressure (or the fixed one of a mouse) while touching, reports no
    closer together than the device's period."""
    events, maxima = read_evemu(path)
    keys = [(t, c, v) for t, ty, c, v in events if ty == EV_KEY]
    first_tool = next(i for i, k in enumerate(keys) if k[1] == tool and k[2] == 1)
    first_touch = next(i for i, k in enumerate(keys) if k[1] == BTN_TOUCH and k[2] == 1)
    check(first_tool < first_touch and keys[first_tool][0] < keys[first_touch][0],
          f"{os.path.basename(path)}: the tool ({tool:#x}) came into proximity before the tip touched")
    check(keys[-1][2] == 0 and keys[-1][1] == tool, f"{os.path.basename(path)}: the tool left proximity at the end")
    want = round(pressure * maxima[ABS_PRESSURE])
    got = {v for t, ty, c, v in events if ty == EV_ABS and c == ABS_PRESSURE and v != 0}
    check(got == {want}, f"{os.path.basename(path)}: pressure while touching {sorted(got)[:5]} == {want}")
    syn = [t for t, ty, c, v in events if ty == EV_SYN]
    gaps = [b - a for a, b in zip(syn, syn[1:])]
    check(len(syn) > 20 and min(gaps) >= 4900, f"{os.path.basename(path)}: {len(syn)} reports, none closer than "
          f"the device's 5 ms period (closest {min(gaps) / 1000:.2f} ms)")


def stroke_points(area, kind):
    """Panel points of a test stroke inside the writing area."""
    l, t, r, b = area
    w, h = r - l, b - t
    if kind == "wave":  # two periods of a sine across the middle, a few pixels a step
        return [(l + w * (0.15 + 0.7 * i / 80), t + h * (0.5 + 0.15 * math.sin(4 * math.pi * i / 80)))
                for i in range(81)]
    if kind == "eraser":  # a vertical line through the wave's middle
        x = l + w * 0.5
        return [(x, t + h * (0.2 + 0.6 * i / 30)) for i in range(31)]
    raise ValueError(kind)


def word_strokes(area):
    """"ink" in a few pen strokes, as panel polylines in the area's middle."""
    l, t, r, b = area
    w, h = r - l, b - t
    ox, oy, u = l + w * 0.2, t + h * 0.3, h * 0.4  # left, top, letter height

    def at(pts):
        return [(ox + x * u, oy + y * u) for x, y in pts]

    def arc(cx, cy, rx, ry, a0, a1, n=12):
        return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * k / n)),
                 cy + ry * math.sin(math.radians(a0 + (a1 - a0) * k / n))) for k in range(n + 1)]

    return [
        at([(0.1, 0.35), (0.1, 1.0)]),                                    # i
        at([(0.08, 0.12), (0.12, 0.14)]),                                 # its dot
        at([(0.4, 0.35), (0.4, 1.0)]),                                    # n
        at([(0.4, 0.55)] + arc(0.6, 0.55, 0.2, 0.2, 180, 360) + [(0.8, 1.0)]),
        at([(1.1, 0.0), (1.1, 1.0)]),                                     # k
        at([(1.4, 0.35), (1.1, 0.7), (1.45, 1.0)]),
    ]


def along(pts, step=3.0):
    """Points every `step` pixels along the polyline."""
    out = []
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        n = max(1, int(((x1 - x0) ** 2 + (y1 - y0) ** 2) ** 0.5 / step))
        out += [(x0 + (x1 - x0) * k / n, y0 + (y1 - y0) * k / n) for k in range(n)]
    return out + [pts[-1]]


def inked(px, w, x, y, r=2):
    x, y = int(round(x)), int(round(y))
    return any(px[(y + dy) * w + x + dx] < 128 for dy in range(-r, r + 1) for dx in range(-r, r + 1))


class Browser:
    """Headless Chromium spoken to over the DevTools protocol."""

    def __init__(self, tmp):
        import websocket  # python3-websocket

        exe = shutil.which("chromium") or shutil.which("chromium-browser")
        if exe is None:
            raise OSError("no chromium on PATH (Debian package chromium)")
        self.profile = tempfile.mkdtemp(prefix="profile-", dir=tmp)
        args = [exe, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-extensions", "--mute-audio", "--hide-scrollbars", "--window-size=1000,760",
                f"--user-data-dir={self.profile}", "--remote-debugging-port=0", "about:blank"]
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        url, lines = None, []
        deadline = time.time() + 30
        while time.time() < deadline:
            line = self.proc.stderr.readline()
            if not line:
                break
            lines.append(line.rstrip())
            m = re.search(r"DevTools listening on (ws://\S+)", line)
            if m:
                url = m.group(1)
                break
        if url is None:
            self.close()
            raise OSError("chromium did not start: " + " | ".join(lines[-5:]))
        threading.Thread(target=self.proc.stderr.read, daemon=True).start()
        self.ws = websocket.create_connection(url, timeout=30, suppress_origin=True)
        self.next_id = 0
        self.session = None
        self.events = []

    def call(self, method, session=True, **params):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params}
        if session and self.session:
            msg["sessionId"] = self.session
        self.ws.send(json.dumps(msg))
        while True:
            r = json.loads(self.ws.recv())
            if r.get("id") == self.next_id:
                if "error" in r:
                    raise Failure(f"{method}: {r['error']}")
                return r.get("result", {})
            self.events.append(r)

    def open(self, url):
        self.target = self.call("Target.createTarget", session=False, url=url)["targetId"]
        self.session = self.call("Target.attachToTarget", session=False, targetId=self.target,
                                 flatten=True)["sessionId"]
        self.call("Runtime.enable")

    def eval(self, expr):
        r = self.call("Runtime.evaluate", expression=expr, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in r:
            raise Failure(f"page script failed: {expr[:80]}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def wait(self, expr, what, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.eval(f"(() => {{ try {{ return !!({expr}); }} catch (e) {{ return false; }} }})()"):
                return
            time.sleep(0.05)
        raise Failure(f"timed out waiting for {what} ({expr})")

    def mouse(self, kind, x, y, pressed=False, pointer="mouse", force=0.0):
        self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left" if kind != "mouseMoved" or pressed
                  else "none", buttons=1 if pressed else 0, clickCount=1 if kind != "mouseMoved" else 0,
                  pointerType=pointer, force=force)

    def close_page(self):
        self.call("Target.closeTarget", session=False, targetId=self.target)
        self.session = None

    def close(self):
        try:
            self.proc.terminate()
            self.proc.wait(10)
        except Exception:
            self.proc.kill()


class Server:
    def __init__(self, simulator, out):
        self.proc = subprocess.Popen([simulator, "serve", out, "--port", "0", "--panel", f"{PANEL[0]}x{PANEL[1]}"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True)
        self.lines = []
        self.cv = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        line = self.wait_line(r"writing page at http://127\.0\.0\.1:(\d+)/", 60)
        self.port = int(re.search(r"127\.0\.0\.1:(\d+)", line).group(1))

    def _read(self):
        for line in self.proc.stdout:
            with self.cv:
                self.lines.append(line.rstrip("\n"))
                self.cv.notify_all()
        with self.cv:
            self.cv.notify_all()

    def wait_line(self, pattern, timeout=15, start=0):
        deadline = time.time() + timeout
        with self.cv:
            while True:
                for line in self.lines[start:]:
                    if re.search(pattern, line):
                        return line
                if self.proc.poll() is not None and time.time() > deadline - timeout + 0.5:
                    pass
                left = deadline - time.time()
                if left <= 0:
                    raise Failure(f"server never printed /{pattern}/; it printed:\n  " + "\n  ".join(self.lines[-15:]))
                self.cv.wait(left)


def to_view(x, y, rotation):
    """Panel pixel to the page's picture turned by `rotation` (clockwise)."""
    W, H = PANEL
    return {0: (x, y), 90: (H - y, x), 180: (W - x, H - y), 270: (y, W - x)}[rotation]


def view_rect(browser):
    return browser.eval("(() => { const c = document.getElementById('view'), r = c.getBoundingClientRect();"
                        " return {left: r.left, top: r.top, width: r.width, height: r.height, w: c.width,"
                        " h: c.height}; })()")


def draw(browser, rect, pts, pointer="mouse", force=0.0, rotation=0):
    """One stroke: hover in, press, move with the button down, release, leave."""
    def client(p):
        u, v = to_view(p[0], p[1], rotation)
        return rect["left"] + u * rect["width"] / rect["w"], rect["top"] + v * rect["height"] / rect["h"]

    x, y = client(pts[0])
    browser.mouse("mouseMoved", x - 3, y, pointer=pointer)
    browser.mouse("mouseMoved", x, y, pointer=pointer)
    browser.mouse("mousePressed", x, y, pressed=True, pointer=pointer, force=force)
    for p in pts[1:]:
        time.sleep(0.008)
        x, y = client(p)
        browser.mouse("mouseMoved", x, y, pressed=True, pointer=pointer, force=force)
    browser.mouse("mouseReleased", x, y, pointer=pointer)
    time.sleep(0.03)
    browser.mouse("mouseMoved", rect["left"] - 30, y, pointer=pointer)  # away: out of proximity


PAGE_PIXELS = """(() => {
  const c = document.getElementById('view');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  const g = new Uint8Array(c.width * c.height);
  for (let i = 0; i < g.length; i++) g[i] = d[i * 4];
  let s = '';
  for (let i = 0; i < g.length; i += 0x8000) s += String.fromCharCode.apply(null, g.subarray(i, i + 0x8000));
  return [c.width, c.height, btoa(s)];
})()"""


def page_pixels(browser):
    w, h, b64 = browser.eval(PAGE_PIXELS)
    return w, h, base64.b64decode(b64)


def settle(browser):
    """Until the page has had no new rectangle for 600 ms."""
    last, since = -1, time.time()
    deadline = time.time() + 15
    while time.time() < deadline:
        n = browser.eval("plovo.rects")
        if n != last:
            last, since = n, time.time()
        elif time.time() - since > 0.6:
            return
        time.sleep(0.1)
    raise Failure("the page kept receiving rectangles")


def save(browser, out):
    n = browser.eval("plovo.saved.length")
    browser.eval("document.getElementById('save').click()")
    browser.wait(f"plovo.saved.length > {n}", "the save reply")
    saved = browser.eval(f"plovo.saved[{n}]")
    return saved, decode_png_grey(os.path.join(out, saved["png"]))


def coverage(px, w, pts):
    """Share of the points along the polyline with ink within 2 pixels; the
    first few bare ones are printed."""
    pts = along(pts)
    bare = [(round(x), round(y)) for x, y in pts if not inked(px, w, x, y)]
    if bare:
        print(f"  {len(bare)} of {len(pts)} points without ink, first {bare[:6]}")
    return 1 - len(bare) / len(pts)


def replay(simulator, library, evemu, server_px, tmp):
    """The saved recording replayed by the simulator's own pen session gives
    the same ink."""
    for attempt in (1, 2):
        replay_out = os.path.join(tmp, f"replay-{library}-{attempt}")
        r = subprocess.run([simulator, library, replay_out, "--pen", evemu, "--panel", f"{PANEL[0]}x{PANEL[1]}"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        _, _, replay_px = decode_png_grey(os.path.join(replay_out, library + "_panel.png"))
        a = {i for i, v in enumerate(server_px) if v < 128}
        b = {i for i, v in enumerate(replay_px) if v < 128}
        iou = len(a & b) / max(1, len(a | b))
        # A reader that stalls on a loaded machine loses reports to the
        # digitizer's full queue, as on a device; the replay's own ink check
        # then fails, and it is run once more.
        if r.returncode == 0 or "check failed: ink where the pen touched" not in r.stdout:
            break
        print(f"  replay {attempt} lost pen reports (its own ink check failed):\n" + r.stdout[-600:])
    check(r.returncode == 0 and iou >= 0.9,
          f"{os.path.basename(evemu)} replays through simulator {library} --pen to the same ink (overlap {iou:.3f})"
          + ("" if r.returncode == 0 else "\n" + r.stdout[-2000:]))


def run(simulator, screenshot, tmp):
    out = os.path.join(tmp, "out")
    try:
        browser = Browser(tmp)
    except OSError as e:
        print(f"SKIP: headless Chromium cannot run here: {e}")
        return SKIP
    server = Server(simulator, out)
    try:
        base = f"http://127.0.0.1:{server.port}/"
        browser.open(base)
        browser.wait("plovo.state && plovo.rects > 0", "the page's first picture")
        state = browser.eval("plovo.state")
        check(state["panel"] == list(PANEL) and state["library"] == "inkscribe", "the page shows the server's panel")
        rect = view_rect(browser)

        # A stroke through libinkscribe.
        area = state["area"]
        wave = stroke_points(area, "wave")
        draw(browser, rect, wave)
        settle(browser)
        stats = browser.eval("plovo.stats")
        rate = browser.eval("plovo.maxRate")
        check(stats["updates"] > 0 and stats["covered"] > 0 and stats["median_ms"] > 0 and 150 <= rate <= 201,
              f"live figures: {stats['updates']} updates, median {stats['median_ms']} ms, p99 {stats['p99_ms']} ms, "
              f"{rate} reports/s while writing")
        saved, (w, h, server_px) = save(browser, out)
        pw, ph, page_px = page_pixels(browser)
        check(coverage(server_px, w, wave) >= 0.95, "ink along the stroke on the server's panel (inkscribe)")
        check((pw, ph) == (w, h) and page_px == server_px, "the page's picture is the server's panel, pixel for pixel")
        far = (area[0] + 5, area[3] - 5)
        check(not inked(server_px, w, *far), "no ink away from the stroke")
        check(saved["same_ink"], "the save is replayable")
        check_reports(os.path.join(out, saved["evemu"]), 0.6, BTN_TOOL_PEN)  # a mouse: the fixed pressure

        replay(simulator, "inkscribe", os.path.join(out, saved["evemu"]), server_px, tmp)

        # The eraser end takes the ink off where it goes.
        browser.eval("document.getElementById('eraser').click()")
        eraser = stroke_points(area, "eraser")
        draw(browser, rect, eraser, pointer="pen", force=0.5)
        browser.eval("document.getElementById('eraser').click()")
        settle(browser)
        saved, (w, h, server_px) = save(browser, out)
        check(coverage(server_px, w, eraser) <= 0.05, "the rubber tool erased along its path")
        events, _ = read_evemu(os.path.join(out, saved["evemu"]))
        check((EV_KEY, BTN_TOOL_RUBBER, 1) in [e[1:] for e in events], "the eraser was reported as the rubber tool")
        check(coverage(server_px, w, wave[:8]) >= 0.95, "ink away from the eraser stays")
        check(page_pixels(browser)[2] == server_px, "the page shows the erased panel")

        # Malformed and out-of-range messages: an error each, nothing changes.
        rects = browser.eval("plovo.rects")
        errors = browser.eval("plovo.errors.length")
        bad = ['not json', '{"type":"pen","phase":"down","tool":"pen","device":"mouse","points":[[9999,10,0.5,1]]}',
               '{"type":"width","value":0}', '{"type":"library","name":"../../etc"}', '{"type":"save","path":"/tmp/x"}',
               '[' * 5000]
        for m in bad:
            browser.eval(f"plovo.sendRaw({json.dumps(m)})")
        browser.wait(f"plovo.errors.length >= {errors + len(bad)}", "an error for each bad message")
        time.sleep(0.3)
        check(browser.eval("plovo.rects") == rects and browser.eval("plovo.state.width") == 3,
              "bad messages changed nothing: " + "; ".join(browser.eval(f"plovo.errors.slice({errors})")))
        check(not os.path.exists("/tmp/x"), "no file written at a path a message named")

        # A second page while this one writes: told so, and this one keeps
        # the pen.
        first = (browser.target, browser.session)
        browser.open(base)
        browser.wait("plovo.errors.length > 0 && !plovo.open", "the second page's refusal")
        msg = browser.eval("plovo.errors[0]")
        browser.close_page()
        browser.target, browser.session = first
        check("another page is writing" in msg, "a second page is refused: " + msg)

        # The other library, switched from the page.
        browser.eval("(() => { const s = document.getElementById('library'); s.value = 'quillpad';"
                     " s.dispatchEvent(new Event('change')); })()")
        browser.wait("plovo.state.library === 'quillpad'", "the switch to quillpad")
        settle(browser)
        state = browser.eval("plovo.state")
        wave_q = stroke_points(state["area"], "wave")
        draw(browser, rect, wave_q, pointer="pen", force=0.75)
        settle(browser)
        saved, (w, h, server_px) = save(browser, out)
        check(coverage(server_px, w, wave_q) >= 0.95, "ink along the stroke on the server's panel (quillpad)")
        check_reports(os.path.join(out, saved["evemu"]), 0.75, BTN_TOOL_PEN)  # a stylus: its own pressure
        check(page_pixels(browser)[2] == server_px, "the page shows quillpad's ink as the panel does")
        replay(simulator, "quillpad", os.path.join(out, saved["evemu"]), server_px, tmp)
        check(coverage(server_px, w, wave) == 0, "the switch started on a blank page")

        # Turned a quarter: the picture turns, the pen still lands where it
        # points on the panel.
        browser.eval("document.getElementById('rotate').click()")
        browser.wait("document.getElementById('view').width === %d" % PANEL[1], "the turned picture")
        rect = view_rect(browser)
        l, t, r, b = state["area"]
        turned = [(l + (r - l) * 0.3, t + (b - t) * (0.2 + 0.6 * i / 20)) for i in range(21)]
        draw(browser, rect, turned, pointer="pen", force=0.75, rotation=90)
        settle(browser)
        _, (w, h, server_px) = save(browser, out)
        check(coverage(server_px, w, turned) >= 0.95, "a stroke on the turned page inks the panel where it pointed")
        pw, ph, page_px = page_pixels(browser)
        # Panel pixel (x, y) is the turned picture's (H - 1 - y, x).
        mismatch = sum(1 for y in range(h) for x in range(w) if page_px[x * pw + (h - 1 - y)] != server_px[y * w + x])
        check((pw, ph) == (h, w) and mismatch == 0, f"the turned picture is the panel turned ({mismatch} pixels differ)")
        browser.eval("for (let i = 0; i < 3; i++) document.getElementById('rotate').click()")
        browser.wait("document.getElementById('view').width === %d" % PANEL[0], "the picture turned back")
        rect = view_rect(browser)

        # Clear: a blank panel, and the page shows it.
        n = browser.eval("plovo.refreshes")
        browser.eval("document.getElementById('clear').click()")
        browser.wait(f"plovo.refreshes > {n}", "the cleared page")
        settle(browser)
        _, (w, h, server_px) = save(browser, out)
        check(min(server_px) >= 128 and page_pixels(browser)[2] == server_px, "Clear left a blank panel on both sides")

        # Pen type 0 and width 12 from the controls, on the blank page: a
        # light touch still draws the full width (pen type 1 would give
        # 12 x 0.3).
        browser.eval("(() => { const t = document.getElementById('penType'); t.value = '0';"
                     " t.dispatchEvent(new Event('change')); const w = document.getElementById('width');"
                     " w.value = '12'; w.dispatchEvent(new Event('change')); })()")
        browser.wait("plovo.state.width === 12 && plovo.state.pen_type === 0", "the new pen settings")
        x = l + (r - l) * 0.7
        draw(browser, rect, [(x, t + (b - t) * (0.2 + 0.6 * i / 10)) for i in range(11)], pointer="pen", force=0.3)
        settle(browser)
        _, (w, h, server_px) = save(browser, out)
        y = int(t + (b - t) * 0.5)
        thick = sum(1 for xx in range(int(x) - 15, int(x) + 16) if server_px[y * w + xx] < 128)
        check(9 <= thick <= 16, f"pen type 0 at width 12 draws a line {thick} pixels wide")

        refreshes, early = browser.eval("[plovo.refreshes, plovo.early]")
        check(refreshes > 0 and early == 0, f"none of {refreshes} refreshes reached the page before its waveform time")

        if screenshot:
            # A word in the upper half through libinkscribe, the last strokes
            # with their refreshes outlined.
            browser.eval("(() => { const s = document.getElementById('library'); s.value = 'inkscribe';"
                         " s.dispatchEvent(new Event('change')); })()")
            browser.wait("plovo.state.library === 'inkscribe'", "the switch back to inkscribe")
            settle(browser)
            strokes = word_strokes(browser.eval("plovo.state.area"))
            for i, st in enumerate(strokes):
                if i == len(strokes) - 2:
                    browser.eval("document.getElementById('outline').click()")
                draw(browser, rect, st, pointer="pen", force=0.8)
            time.sleep(0.1)
            shot = browser.call("Page.captureScreenshot", format="png")["data"]
            with open(screenshot, "wb") as f:
                f.write(base64.b64decode(shot))
            print(f"screenshot: {screenshot}")

        # Closing the page ends the session: threads joined, devices closed.
        mark = len(server.lines)
        browser.close_page()
        line = server.wait_line(r"page \d+ closed; session ended", 15, mark)
        check(line.endswith("still open: 0"), "closing the page ended the session: " + line)
        server.proc.send_signal(signal.SIGTERM)
        rc = server.proc.wait(30)
        line = server.wait_line(r"stopped;", 5)
        check(rc == 0 and line.endswith("still open: 0"), f"the server stopped cleanly (exit {rc})")
        return 0
    finally:
        browser.close()
        if server.proc.poll() is None:
            server.proc.kill()
        print("server said:\n  " + "\n  ".join(server.lines))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("simulator")
    ap.add_argument("--screenshot")
    a = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="serve-browser-")
    try:
        return run(a.simulator, a.screenshot, tmp)
    except Failure as e:
        print(f"FAIL: {e}")
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
