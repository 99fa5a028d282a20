// Renders the raster reference data of platform/skia with real Skia
// (canvaskit-wasm, its CPU raster backend).
//
// usage: node make_refs.mjs OUTDIR        (normally ../../platform/skia/tests/data)
//
// Writes into OUTDIR:
//   ref/<case>.pgm   coverage mask per case (P5, one byte per pixel: alpha on
//                    a transparent ground, 255 - luma for black on white)
//   cases.txt        the cases in a line format the C++ tests read (below)
//   colors.txt       what Skia stores when a colour is drawn over a ground in
//                    RGBA 8888, RGB 565 and Gray 8 (source and source-over)
//   filters.txt      colours drawn through 4x5 colour matrices
//
// cases.txt, one record per case:
//   case NAME W H BG AA STYLE WIDTH CAP JOIN MITER SHADER
//     BG t|w, AA 0|1, STYLE s|f, CAP b|r|s, JOIN m|r|b,
//     SHADER '-' or TWxTH:v,v,... (opaque grey tile, row major)
//   line X0 Y0 X1 Y1 | path N X Y X Y ... | rect X Y W H | circle CX CY R
//   end
// All coordinates are multiples of 1/64, so they are exact in float.
//
// Every case is rendered twice and must give identical bytes.

import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const require = createRequire(import.meta.url);

async function loadCanvasKit() {
  const init = require('canvaskit-wasm/bin/canvaskit.js');
  const dir = path.dirname(require.resolve('canvaskit-wasm/bin/canvaskit.js'));
  return init({ locateFile: (f) => path.join(dir, f) });
}

// Deterministic generator so that re-rendering gives the same cases.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const q64 = (v) => Math.round(v * 64) / 64;

const WIDTHS = [0, 1, 2, 3, 6, 9, 20, 40];
const cases = [];

function add(name, w, h, paint, ops, extra = {}) {
  cases.push({ name, width: w, height: h, background: extra.background ?? 'transparent',
               paint: { strokeWidth: 0, cap: 'round', join: 'round', antiAlias: false,
                        style: 'stroke', miterLimit: 4, ...paint },
               shader: extra.shader ?? null, ops });
}

// Single segments at 16 angles on a 4x4 grid; 'int' puts the ends on pixel
// corners (every half-pixel tie is hit), 'frac' on 1/64 positions.
function fan(w, variant, cap, seed) {
  const len = 10 + w;
  const cell = Math.max(24, len + w + 8);
  const r = rng(seed);
  const ops = [];
  for (let k = 0; k < 16; k++) {
    const a = (k * 22.5 + (variant === 'frac' ? 7 : 0)) * Math.PI / 180;
    const cx = (k % 4 + 0.5) * cell, cy = (Math.floor(k / 4) + 0.5) * cell;
    const dx = Math.cos(a) * len / 2, dy = Math.sin(a) * len / 2;
    let p = [cx - dx, cy - dy, cx + dx, cy + dy];
    p = variant === 'int' ? p.map(Math.round) : p.map((v) => q64(v + (r() - 0.5)));
    ops.push({ op: 'line', x0: p[0], y0: p[1], x1: p[2], y1: p[3] });
  }
  return { size: cell * 4, ops };
}

for (const w of WIDTHS) {
  for (const v of ['int', 'frac']) {
    const f = fan(w, v, 'round', 100 + w);
    add(`seg_${v}_w${w}`, f.size, f.size, { strokeWidth: w }, f.ops);
  }
}
for (const w of [1, 3, 9, 20]) {
  for (const cap of ['butt', 'square']) {
    const f = fan(w, 'frac', cap, 200 + w);
    add(`seg_${cap}_w${w}`, f.size, f.size, { strokeWidth: w, cap }, f.ops);
  }
}

// Polylines: a zigzag with sharp turns, and a pen-like walk of 2-12 px steps.
function zigzag(x0, y0, n, dx, amp) {
  const pts = [];
  for (let i = 0; i < n; i++) pts.push([x0 + i * dx, y0 + (i % 2 ? amp : 0)]);
  return pts;
}
function penWalk(seed, x, y, n, bounds) {
  const r = rng(seed);
  const pts = [[q64(x), q64(y)]];
  let a = r() * 2 * Math.PI;
  for (let i = 1; i < n; i++) {
    a += (r() - 0.5) * 2.2;
    const step = 2 + r() * 10;
    x = Math.min(bounds[2], Math.max(bounds[0], x + Math.cos(a) * step));
    y = Math.min(bounds[3], Math.max(bounds[1], y + Math.sin(a) * step));
    pts.push([q64(x), q64(y)]);
  }
  return pts;
}
for (const w of WIDTHS) {
  const m = w + 6;
  const W = 140 + 2 * m, H = 60 + 2 * w + 2 * m;
  add(`poly_zig_w${w}`, W, H, { strokeWidth: w },
      [{ op: 'path', points: zigzag(m, m + 2, 8, 18, 40 + w) },
       { op: 'path', points: [[m + 3.25, H - m], [W - m, H - m - 6.5], [m + 10.5, H - m - 2]] }]);
  const PW = 120 + 2 * m;
  add(`poly_pen_w${w}`, PW, PW, { strokeWidth: w },
      [{ op: 'path', points: penWalk(300 + w, PW / 2, PW / 2, 40, [m, m, PW - m, PW - m]) }]);
}
for (const w of [3, 9, 20]) {
  const m = w * 2 + 6;
  for (const join of ['miter', 'bevel']) {
    add(`poly_${join}_w${w}`, 150 + 2 * m, 70 + 2 * m, { strokeWidth: w, cap: 'butt', join },
        [{ op: 'path', points: [[m, m + 60], [m + 30, m], [m + 55, m + 60], [m + 90, m + 10], [m + 150, m + 35]] }]);
  }
}

// Zero- and one-pixel-long segments on corners, half pixels and fractions,
// as lines and as two-point paths.
for (const w of WIDTHS) {
  const cell = Math.max(16, w + 8);
  const spots = [[0, 0], [0.5, 0.5], [0.5, 0], [0.25, 0.75], [0.40625, 0.15625]];
  const ops = [];
  let k = 0;
  const at = () => { const c = [(k % 6 + 0.5) * cell, (Math.floor(k / 6) + 0.5) * cell]; k++; return c.map(Math.floor); };
  for (const [fx, fy] of spots) {
    let [cx, cy] = at();
    ops.push({ op: 'line', x0: cx + fx, y0: cy + fy, x1: cx + fx, y1: cy + fy });
    [cx, cy] = at();
    ops.push({ op: 'path', points: [[cx + fx, cy + fy], [cx + fx, cy + fy]] });
    for (const [dx, dy] of [[1, 0], [0, 1], [1, 1]]) {
      [cx, cy] = at();
      ops.push({ op: 'line', x0: cx + fx, y0: cy + fy, x1: cx + fx + dx, y1: cy + fy + dy });
    }
  }
  add(`short_w${w}`, cell * 6, cell * Math.ceil(k / 6), { strokeWidth: w }, ops);
  if (w === 9 || w === 3) {
    for (const cap of ['butt', 'square']) {
      add(`short_${cap}_w${w}`, cell * 6, cell * Math.ceil(k / 6), { strokeWidth: w, cap }, ops);
    }
  }
}

// Strokes that cross the bitmap's edges or lie entirely outside it.
for (const w of [0, 1, 3, 9, 20, 40]) {
  add(`edge_w${w}`, 48, 40, { strokeWidth: w },
      [{ op: 'line', x0: -30, y0: -20.5, x1: 20.25, y1: 15 },
       { op: 'line', x0: 40.5, y0: -3, x1: 60, y1: 30.75 },
       { op: 'line', x0: 5, y0: 36, x1: 30, y1: 47 },
       { op: 'line', x0: -1000, y0: 20, x1: 1000, y1: 21.5 },
       { op: 'line', x0: 60, y0: 60, x1: 90, y1: 70 },
       { op: 'path', points: [[47.5, 0.5], [47.5, 39.5], [0, 39.5]] }]);
}

// Hairline paths with each cap; the caps lengthen hairline paths.
for (const cap of ['butt', 'round', 'square']) {
  add(`hair_path_${cap}`, 100, 70, { strokeWidth: 0, cap },
      [{ op: 'path', points: zigzag(5.5, 5, 7, 14.25, 55) },
       { op: 'path', points: [[10, 66], [60.5, 66], [90, 40.25]] }]);
}

// Fills and closed shapes.
add('fill_rects', 64, 48, { style: 'fill' },
    [{ op: 'rect', x: 2, y: 3, w: 10, h: 7 }, { op: 'rect', x: 15.5, y: 2.5, w: 9, h: 9 },
     { op: 'rect', x: 30.25, y: 4.75, w: 12.5, h: 5.5 }, { op: 'rect', x: 50.4, y: 20.6, w: 0.3, h: 12 },
     { op: 'rect', x: 3.6, y: 30.2, w: 30.1, h: 0.9 }, { op: 'rect', x: 40, y: 30, w: 40, h: 40 }]);
add('fill_circles', 96, 64, { style: 'fill' },
    [{ op: 'circle', cx: 12, cy: 12, r: 8 }, { op: 'circle', cx: 40.5, cy: 14.5, r: 10.25 },
     { op: 'circle', cx: 70.3, cy: 20.7, r: 3 }, { op: 'circle', cx: 30, cy: 45, r: 0.75 },
     { op: 'circle', cx: 70, cy: 50, r: 14 }, { op: 'circle', cx: 90, cy: 60, r: 9 }]);
for (const w of [1, 3, 9]) {
  add(`stroke_circle_w${w}`, 64, 64, { strokeWidth: w },
      [{ op: 'circle', cx: 32, cy: 32, r: 20 }, { op: 'circle', cx: 8.5, cy: 8.5, r: 5 }]);
  add(`stroke_rect_w${w}`, 64, 48, { strokeWidth: w, join: 'miter', cap: 'butt' },
      [{ op: 'rect', x: 8, y: 8, w: 30, h: 20 }, { op: 'rect', x: 45.5, y: 30.25, w: 10, h: 10 }]);
}

// Anti-aliased drawing.
for (const w of [1, 3, 9, 20]) {
  add(`aa_poly_w${w}`, 140, 120, { strokeWidth: w, antiAlias: true },
      [{ op: 'path', points: penWalk(400 + w, 70, 60, 25, [w + 4, w + 4, 136 - w, 116 - w]) },
       { op: 'line', x0: 10.5, y0: 110, x1: 60.25, y1: 100.75 }], { background: 'white' });
}
add('aa_hair', 64, 48, { strokeWidth: 0, antiAlias: true },
    [{ op: 'line', x0: 3, y0: 4, x1: 60, y1: 29 }, { op: 'line', x0: 5.5, y0: 40.25, x1: 58, y1: 40.75 }]);
add('aa_fill', 96, 64, { style: 'fill', antiAlias: true },
    [{ op: 'circle', cx: 20.5, cy: 20, r: 15.3 }, { op: 'rect', x: 50.25, y: 10.6, w: 30.3, h: 40.1 }]);
{
  const f = fan(6, 'frac', 'round', 500);
  add('aa_seg_w6', f.size, f.size, { strokeWidth: 6, antiAlias: true }, f.ops);
}

// Strokes filled by a repeating bitmap shader (the dither of the pen paint):
// black on white, so the mask shows where the pattern's black pixels fall.
const DITHER50 = { w: 2, h: 2, px: [0, 255, 255, 0] };
const DITHER75 = { w: 2, h: 2, px: [0, 0, 255, 0] };
const TILE3x2 = { w: 3, h: 2, px: [0, 255, 255, 255, 0, 128] };
for (const [name, tile, w] of [['d50', DITHER50, 3], ['d50', DITHER50, 20], ['d75', DITHER75, 9], ['t3x2', TILE3x2, 9]]) {
  add(`shader_${name}_w${w}`, 96, 80, { strokeWidth: w },
      [{ op: 'path', points: penWalk(600 + w, 48, 40, 30, [w + 2, w + 2, 94 - w, 78 - w]) },
       { op: 'line', x0: -10, y0: -5, x1: 30.5, y1: 12.25 }],
      { background: 'white', shader: tile });
}

// ---------------------------------------------------------------------------

const CAPS = { butt: 'Butt', round: 'Round', square: 'Square' };
const JOINS = { miter: 'Miter', round: 'Round', bevel: 'Bevel' };

function makeTileShader(CK, tile) {
  const px = new Uint8Array(tile.w * tile.h * 4);
  tile.px.forEach((v, i) => { px.set([v, v, v, 255], 4 * i); });
  const img = CK.MakeImage({ width: tile.w, height: tile.h, colorType: CK.ColorType.RGBA_8888,
                             alphaType: CK.AlphaType.Premul, colorSpace: CK.ColorSpace.SRGB },
                           px, tile.w * 4);
  const sh = img.makeShaderOptions(CK.TileMode.Repeat, CK.TileMode.Repeat,
                                   CK.FilterMode.Nearest, CK.MipmapMode.None);
  img.delete();
  return sh;
}

function render(CK, c) {
  const { width: w, height: h } = c;
  const mem = CK.Malloc(Uint8Array, w * h * 4);
  const surf = CK.MakeRasterDirectSurface({ width: w, height: h, colorType: CK.ColorType.RGBA_8888,
                                            alphaType: CK.AlphaType.Premul, colorSpace: CK.ColorSpace.SRGB },
                                          mem, w * 4);
  const canvas = surf.getCanvas();
  const white = c.background === 'white';
  canvas.clear(white ? CK.WHITE : CK.TRANSPARENT);
  const paint = new CK.Paint();
  paint.setColorInt(0xff000000);
  paint.setBlendMode(CK.BlendMode.SrcOver);
  paint.setAntiAlias(c.paint.antiAlias);
  paint.setStyle(c.paint.style === 'fill' ? CK.PaintStyle.Fill : CK.PaintStyle.Stroke);
  paint.setStrokeWidth(c.paint.strokeWidth);
  paint.setStrokeCap(CK.StrokeCap[CAPS[c.paint.cap]]);
  paint.setStrokeJoin(CK.StrokeJoin[JOINS[c.paint.join]]);
  paint.setStrokeMiter(c.paint.miterLimit);
  let shader = null;
  if (c.shader) { shader = makeTileShader(CK, c.shader); paint.setShader(shader); }
  for (const op of c.ops) {
    if (op.op === 'line') canvas.drawLine(op.x0, op.y0, op.x1, op.y1, paint);
    else if (op.op === 'rect') canvas.drawRect(CK.XYWHRect(op.x, op.y, op.w, op.h), paint);
    else if (op.op === 'circle') canvas.drawCircle(op.cx, op.cy, op.r, paint);
    else if (op.op === 'path') {
      const b = new CK.PathBuilder();
      b.moveTo(op.points[0][0], op.points[0][1]);
      for (const p of op.points.slice(1)) b.lineTo(p[0], p[1]);
      const p = b.detachAndDelete();
      canvas.drawPath(p, paint);
      p.delete();
    } else throw new Error(`unknown op ${op.op}`);
  }
  surf.flush();
  const px = mem.toTypedArray();
  const mask = new Uint8Array(w * h);
  for (let i = 0; i < w * h; i++) {
    mask[i] = white ? 255 - Math.round((299 * px[4 * i] + 587 * px[4 * i + 1] + 114 * px[4 * i + 2]) / 1000)
                    : px[4 * i + 3];
  }
  if (shader) shader.delete();
  paint.delete();
  surf.delete();
  CK.Free(mem);
  return mask;
}

function caseLine(c) {
  const p = c.paint;
  const sh = c.shader ? `${c.shader.w}x${c.shader.h}:${c.shader.px.join(',')}` : '-';
  const head = ['case', c.name, c.width, c.height, c.background === 'white' ? 'w' : 't', p.antiAlias ? 1 : 0,
                p.style === 'fill' ? 'f' : 's', p.strokeWidth, p.cap[0], p.join[0], p.miterLimit, sh].join(' ');
  const ops = c.ops.map((o) => {
    switch (o.op) {
      case 'line': return `line ${o.x0} ${o.y0} ${o.x1} ${o.y1}`;
      case 'rect': return `rect ${o.x} ${o.y} ${o.w} ${o.h}`;
      case 'circle': return `circle ${o.cx} ${o.cy} ${o.r}`;
      default: return `path ${o.points.length} ${o.points.flat().join(' ')}`;
    }
  });
  return [head, ...ops, 'end'].join('\n');
}

// --- colour conversion tables ------------------------------------------------

const SOURCES = [0xff000000, 0xffffffff, 0xffc86432, 0x80c86432, 0x4d0a1428, 0x00ffffff, 0xff808080,
                 0xff7f7f7f, 0xff010203, 0xfffefdfc, 0x80ff0000, 0x8000ff00, 0x800000ff, 0x01ffffff,
                 0xfe123456, 0x33cccccc, 0xff04080c, 0xffa0a0a0, 0xc0404040, 0x7f7f7f7f];
const GROUNDS = [0xffffffff, 0xff000000, 0xff336699, 0x00000000, 0x80ff8000];
const TYPES = [['8888', 'RGBA_8888', 4], ['565', 'RGB_565', 2], ['g8', 'Gray_8', 1]];

function drawOne(CK, ct, bpp, ground, color, mode, filter) {
  const mem = CK.Malloc(Uint8Array, 4);
  const surf = CK.MakeRasterDirectSurface({ width: 1, height: 1, colorType: CK.ColorType[ct],
                                            alphaType: ct === 'RGBA_8888' ? CK.AlphaType.Premul : CK.AlphaType.Opaque,
                                            colorSpace: CK.ColorSpace.SRGB }, mem, 4);
  const canvas = surf.getCanvas();
  const gp = new CK.Paint();
  gp.setColorInt(ground >>> 0);
  gp.setBlendMode(CK.BlendMode.Src);
  canvas.drawPaint(gp);
  const paint = new CK.Paint();
  paint.setColorInt(color >>> 0);
  paint.setBlendMode(mode === 'src' ? CK.BlendMode.Src : CK.BlendMode.SrcOver);
  if (filter) paint.setColorFilter(filter);
  canvas.drawRect(CK.XYWHRect(0, 0, 1, 1), paint);
  surf.flush();
  const out = Array.from(mem.toTypedArray().slice(0, bpp));
  gp.delete(); paint.delete(); surf.delete(); CK.Free(mem);
  return out;
}

const hex = (v, n) => (v >>> 0).toString(16).padStart(n, '0');
const bytesHex = (b) => b.map((v) => hex(v, 2)).join('');

function colorTable(CK) {
  const lines = ['# type mode ground source -> stored bytes (memory order)'];
  for (const [tag, ct, bpp] of TYPES) {
    for (const mode of ['src', 'srcover']) {
      for (const g of GROUNDS) {
        for (const s of SOURCES) {
          lines.push(`${tag} ${mode} ${hex(g, 8)} ${hex(s, 8)} ${bytesHex(drawOne(CK, ct, bpp, g, s, mode, null))}`);
        }
      }
    }
  }
  return lines.join('\n') + '\n';
}

function saturation(s) {
  const R = 0.213 * (1 - s), G = 0.715 * (1 - s), B = 0.072 * (1 - s);
  return [R + s, G, B, 0, 0, R, G + s, B, 0, 0, R, G, B + s, 0, 0, 0, 0, 0, 1, 0];
}
// The pen library's black-and-white matrix: grey, then a threshold at 128.
const MONO = [0.213 * 255, 0.715 * 255, 0.072 * 255, 1, -32640,
              0.213 * 255, 0.715 * 255, 0.072 * 255, 1, -32640,
              0.213 * 255, 0.715 * 255, 0.072 * 255, 1, -32640,
              0, 0, 0, 1, 0];
const MATRICES = [['sat0', saturation(0)], ['sat05', saturation(0.5)], ['sat17', saturation(1.7)],
                  ['mono', MONO], ['mix', [0.5, 0.25, 0, 0, 20, 0, 1, 0, 0, -30, 0.1, 0.2, 0.3, 0, 100,
                                           0, 0, 0, 0.5, 40]]];

function filterTable(CK) {
  const lines = ['# matrix (20 values, translate in 0-255 units) then: source -> RGBA 8888 bytes drawn in src mode'];
  for (const [name, m] of MATRICES) {
    lines.push(`matrix ${name} ${m.map((v) => +v.toFixed(6)).join(' ')}`);
    const unit = m.map((v, i) => (i % 5 === 4 ? v / 255 : v));
    const f = CK.ColorFilter.MakeMatrix(unit);
    for (const s of SOURCES) lines.push(`${hex(s, 8)} ${bytesHex(drawOne(CK, 'RGBA_8888', 4, 0, s, 'src', f))}`);
    f.delete();
  }
  return lines.join('\n') + '\n';
}

async function main() {
  const out = process.argv[2];
  if (!out) {
    console.error('usage: node make_refs.mjs OUTDIR');
    process.exit(2);
  }
  const CK = await loadCanvasKit();
  fs.mkdirSync(path.join(out, 'ref'), { recursive: true });
  for (const f of fs.readdirSync(path.join(out, 'ref'))) fs.unlinkSync(path.join(out, 'ref', f));
  for (const c of cases) {
    const m1 = render(CK, c), m2 = render(CK, c);
    if (Buffer.compare(Buffer.from(m1), Buffer.from(m2)) !== 0) throw new Error(`${c.name}: not deterministic`);
    fs.writeFileSync(path.join(out, 'ref', `${c.name}.pgm`),
                     Buffer.concat([Buffer.from(`P5\n${c.width} ${c.height}\n255\n`), Buffer.from(m1)]));
  }
  const version = JSON.parse(fs.readFileSync(require.resolve('canvaskit-wasm/package.json'), 'utf8')).version;
  const head = `# rendered by tools/skia_ref/make_refs.mjs with canvaskit-wasm ${version}\n`;
  fs.writeFileSync(path.join(out, 'cases.txt'), head + cases.map(caseLine).join('\n') + '\n');
  fs.writeFileSync(path.join(out, 'colors.txt'), head + colorTable(CK));
  fs.writeFileSync(path.join(out, 'filters.txt'), head + filterTable(CK));
  console.log(`${cases.length} cases, colour and filter tables written to ${out}`);
}

main().catch((e) => { console.error(e); process.exit(1); });
