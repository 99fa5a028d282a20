// The writing page: shows the panel as the server's board shows it, one
// refreshed rectangle at a time, and turns pointer events over it into pen
// messages in panel pixels.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const stack = $('stack');
  const view = $('view');
  const overlay = $('overlay');
  const vctx = view.getContext('2d');
  const octx = overlay.getContext('2d');
  const OUTLINE_MS = 400;
  const MAX_POINTS = 64;

  let W = 0, H = 0;
  let panel = null, pctx = null;  // the panel in its own pixels
  let rotation = 0;               // degrees clockwise, as the tablet is turned
  let state = null;
  let outlines = [];
  let queued = false;
  let inRange = false;
  let lastT = 0;
  let ws = null;

  // What a test (or a curious person) can read from the console.
  // early: refreshes shown before their waveform's time had passed.
  const plovo = window.plovo = { rects: 0, refreshes: 0, early: 0, errors: [], saved: [], stats: null,
                                 state: null, sent: 0, open: false };

  function log(text, error) {
    const li = document.createElement('li');
    li.textContent = text;
    if (error) li.className = 'error';
    const list = $('log');
    list.insertBefore(li, list.firstChild);
    while (list.childNodes.length > 8) list.removeChild(list.lastChild);
  }

  function send(obj) {
    if (!ws || ws.readyState !== WebSocket.OPEN) return;
    ws.send(JSON.stringify(obj));
    plovo.sent++;
  }
  plovo.sendRaw = (text) => { ws.send(text); };

  // --- the picture ---------------------------------------------------------

  function viewSize() { return rotation % 180 === 0 ? [W, H] : [H, W]; }

  // Panel (x, y) to view pixels, as the tablet turned by `rotation` shows it.
  function transform(ctx) {
    switch (rotation) {
      case 90: ctx.setTransform(0, 1, -1, 0, H, 0); break;
      case 180: ctx.setTransform(-1, 0, 0, -1, W, H); break;
      case 270: ctx.setTransform(0, -1, 1, 0, 0, W); break;
      default: ctx.setTransform(1, 0, 0, 1, 0, 0);
    }
  }
  function toPanel(u, v) {
    switch (rotation) {
      case 90: return [v, H - u];
      case 180: return [W - u, H - v];
      case 270: return [W - v, u];
      default: return [u, v];
    }
  }

  function layout() {
    if (!W) return;
    const [vw, vh] = viewSize();
    for (const c of [view, overlay]) { c.width = vw; c.height = vh; }
    const box = $('stage');
    const s = Math.min((box.clientWidth - 20) / vw, (box.clientHeight - 20) / vh);
    stack.style.width = Math.max(1, Math.floor(vw * s)) + 'px';
    stack.style.height = Math.max(1, Math.floor(vh * s)) + 'px';
    redraw();
  }

  function redraw() {
    if (queued) return;
    queued = true;
    requestAnimationFrame(draw);
  }

  function draw() {
    queued = false;
    if (!panel) return;
    transform(vctx);
    vctx.drawImage(panel, 0, 0);
    octx.setTransform(1, 0, 0, 1, 0, 0);
    octx.clearRect(0, 0, overlay.width, overlay.height);
    transform(octx);
    if (state) {
      // The library's writing area: pen outside it draws nothing.
      const a = state.area;
      octx.setLineDash([10, 8]);
      octx.lineWidth = 2;
      octx.strokeStyle = 'rgba(40, 110, 220, 0.45)';
      octx.strokeRect(a[0] - 2, a[1] - 2, a[2] - a[0] + 4, a[3] - a[1] + 4);
      octx.setLineDash([]);
    }
    const now = performance.now();
    outlines = outlines.filter((o) => o.until > now);
    octx.lineWidth = 2;
    for (const o of outlines) {
      octx.strokeStyle = `rgba(220, 40, 30, ${Math.min(1, (o.until - now) / OUTLINE_MS)})`;
      octx.strokeRect(o.l - 1, o.t - 1, o.w + 2, o.h + 2);
    }
    if (outlines.length) redraw();
  }

  function onRect(buf) {
    if (!pctx || buf.byteLength < 20) return;
    const d = new DataView(buf);
    if (d.getUint8(0) !== 0x52) return;
    const refresh = d.getUint8(1) === 1;
    const l = d.getUint16(2, true), t = d.getUint16(4, true);
    const w = d.getUint16(6, true), h = d.getUint16(8, true);
    const panelMs = d.getUint16(10, true);
    const heldMs = d.getUint32(16, true) / 10;
    if (w === 0 || h === 0 || buf.byteLength !== 20 + w * h || l + w > W || t + h > H) return;
    const px = new Uint8Array(buf, 20, w * h);
    const img = pctx.createImageData(w, h);
    const out = img.data;
    for (let i = 0, j = 0; i < px.length; i++, j += 4) {
      out[j] = out[j + 1] = out[j + 2] = px[i];
      out[j + 3] = 255;
    }
    pctx.putImageData(img, l, t);
    plovo.rects++;
    if (refresh) {
      plovo.refreshes++;
      if (state && heldMs + 0.05 < panelMs * state.time_scale) plovo.early++;
      if ($('outline').checked) outlines.push({ l, t, w, h, until: performance.now() + OUTLINE_MS });
    }
    redraw();
  }

  // --- the server's messages -----------------------------------------------

  function applyState(m) {
    state = plovo.state = m;
    if (m.panel[0] !== W || m.panel[1] !== H) {
      [W, H] = m.panel;
      panel = document.createElement('canvas');
      panel.width = W;
      panel.height = H;
      pctx = panel.getContext('2d');
      pctx.fillStyle = '#fff';
      pctx.fillRect(0, 0, W, H);
      layout();
    }
    $('library').value = m.library;
    $('penType').value = String(m.pen_type);
    $('width').value = String(m.width);
    $('status').textContent = `${m.library} · panel ${W}×${H} · ${m.report_hz} reports/s · ` +
        `time scale ${m.time_scale}` + (m.session ? '' : ' · no session');
    redraw();
  }

  function showStats(m) {
    plovo.stats = m;
    plovo.maxRate = Math.max(plovo.maxRate || 0, m.reports_per_s);
    $('rps').textContent = m.reports_per_s;
    $('updates').textContent = m.updates;
    $('median').textContent = m.covered ? m.median_ms.toFixed(2) + ' ms' : '–';
    $('p99').textContent = m.covered ? m.p99_ms.toFixed(2) + ' ms' : '–';
    const c = $('hist'), g = c.getContext('2d');
    g.clearRect(0, 0, c.width, c.height);
    const n = m.hist.length, max = Math.max(1, ...m.hist), bw = c.width / n;
    g.font = '10px sans-serif';
    g.textAlign = 'center';
    for (let i = 0; i < n; i++) {
      const bh = (c.height - 16) * m.hist[i] / max;
      g.fillStyle = '#4a6fa5';
      g.fillRect(i * bw + 2, c.height - 14 - bh, bw - 4, bh);
      g.fillStyle = '#444';
      g.fillText(i < m.bins.length ? '<' + m.bins[i] : '≥' + m.bins[n - 2], i * bw + bw / 2, c.height - 3);
    }
  }

  function onText(text) {
    let m;
    try { m = JSON.parse(text); } catch (e) { return; }
    switch (m.type) {
      case 'state': applyState(m); break;
      case 'stats': showStats(m); break;
      case 'error':
        plovo.errors.push(m.message);
        log(m.message, true);
        break;
      case 'saved':
        plovo.saved.push(m);
        log(`saved ${m.png} and ${m.evemu}` + (m.same_ink ? `; replay: ${m.replay}` : ''));
        break;
    }
  }

  function connect() {
    ws = new WebSocket(`ws://${location.host}/ws`);
    ws.binaryType = 'arraybuffer';
    ws.onopen = () => { plovo.open = true; };
    ws.onmessage = (ev) => (typeof ev.data === 'string' ? onText(ev.data) : onRect(ev.data));
    ws.onclose = () => {
      plovo.open = false;
      $('status').textContent = 'disconnected: reload the page to write again';
    };
  }

  // --- the pen ---------------------------------------------------------------

  function sample(e) {
    const r = view.getBoundingClientRect();
    const u = (e.clientX - r.left) * view.width / r.width;
    const v = (e.clientY - r.top) * view.height / r.height;
    let [x, y] = toPanel(u, v);
    x = Math.min(W - 1, Math.max(0, x));
    y = Math.min(H - 1, Math.max(0, y));
    const t = Math.max(lastT, e.timeStamp);
    lastT = t;
    return [Math.round(x * 100) / 100, Math.round(y * 100) / 100, Math.min(1, Math.max(0, e.pressure || 0)),
            Math.round(t * 1000) / 1000];
  }

  function tool(e) {
    // The eraser end of a stylus reports button 5 (buttons bit 32).
    return $('eraser').checked || (e.pointerType === 'pen' && ((e.buttons & 32) || e.button === 5))
        ? 'rubber' : 'pen';
  }

  function pen(phase, e, points) {
    if (!W || !e.isPrimary) return;
    const device = ['mouse', 'pen', 'touch'].includes(e.pointerType) ? e.pointerType : 'pen';
    for (let i = 0; i < points.length; i += MAX_POINTS) {
      const last = i + MAX_POINTS >= points.length;
      // Coalesced moves go first; the event's own phase rides on the last part.
      send({ type: 'pen', phase: last ? phase : 'move', tool: tool(e), device,
             points: points.slice(i, i + MAX_POINTS) });
    }
  }

  function enter(e) {
    if (inRange) return;
    inRange = true;
    pen('enter', e, [sample(e)]);
  }

  stack.addEventListener('pointerenter', (e) => enter(e));
  stack.addEventListener('pointerdown', (e) => {
    if (!e.isPrimary) return;
    e.preventDefault();
    stack.setPointerCapture(e.pointerId);
    enter(e);
    pen('down', e, [sample(e)]);
  });
  stack.addEventListener('pointermove', (e) => {
    if (!e.isPrimary) return;
    enter(e);
    const evs = e.getCoalescedEvents ? e.getCoalescedEvents() : [];
    pen('move', e, (evs.length ? evs : [e]).map(sample));
  });
  stack.addEventListener('pointerup', (e) => pen('up', e, [sample(e)]));
  stack.addEventListener('pointercancel', (e) => {
    pen('up', e, [sample(e)]);
    pen('leave', e, [sample(e)]);
    inRange = false;
  });
  stack.addEventListener('pointerleave', (e) => {
    if (!inRange || !e.isPrimary) return;
    inRange = false;
    pen('leave', e, [sample(e)]);
  });

  // --- controls --------------------------------------------------------------

  $('library').addEventListener('change', (e) => send({ type: 'library', name: e.target.value }));
  $('penType').addEventListener('change', (e) => send({ type: 'pen_type', value: Number(e.target.value) }));
  $('width').addEventListener('change', (e) => {
    const v = Math.round(Number(e.target.value));
    if (v >= 1 && v <= 30) send({ type: 'width', value: v });
  });
  $('clear').addEventListener('click', () => send({ type: 'clear' }));
  $('save').addEventListener('click', () => send({ type: 'save' }));
  $('rotate').addEventListener('click', () => {
    rotation = (rotation + 90) % 360;
    layout();
  });
  $('outline').addEventListener('change', redraw);
  window.addEventListener('resize', layout);

  connect();
})();
