// A large picture painted on a bitmap instead of as SVG elements: tens of thousands of elements
// cost the browser seconds to lay out and rasterise, while a 2D context paints them in a fraction
// of that, and off the page's thread. The painting follows the SVG drawing rule for rule; this
// module holds what the page and the painting workers share (scenes, painting, hit testing).
import type { NodeKind, PreviewPolygon, PreviewScreen } from '../types';
import {
  CANVAS_HEIGHT,
  CANVAS_WIDTH,
  centroid,
  coord,
  GRID_TILE,
  GRID_TINT_ALPHA,
  hueColor,
  hueTint,
  layerHue,
  polygonBounds,
  screenShapes,
  type MapMode,
  type PreviewView,
} from './preview';

// Pictures with more shapes than this are painted on a bitmap.
export const BITMAP_SHAPES = 6000;

// The desktop window's web view rasterises SVG patterns far slower than a browser: a zoom into a
// few hundred screens' grids took seconds there where the bitmap took about one, so the window
// paints every picture on bitmaps.
export const WINDOW_BITMAP_SHAPES = 0;

// The largest picture still drawn as SVG elements, in the desktop window or in a browser.
export const bitmapShapes = (inDesktopWindow: boolean): number =>
  inDesktopWindow ? WINDOW_BITMAP_SHAPES : BITMAP_SHAPES;

// The screens of a side are painted in runs of about this many shapes, each on its own bitmap,
// so that a tick or a selection repaints one run only.
export const RUN_SHAPES = 1500;

// Where an item may leave paint, in drawing units: its outline's stroke and its text included.
export type Ink = [number, number, number, number];

export interface FrameItem {
  uid: string;
  ink: Ink;
  x: number;
  y: number;
  w: number;
  h: number;
  name: string;
}

export interface ShapeItem {
  uid: string;
  ink: Ink;
  // Polygon points as x, y pairs, non-finite coordinates already taken as 0.
  points: number[];
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
  hue: number;
  slice: boolean;
  mask: boolean;
  // Fill opacity 0.3 (a slice with mask outlines, in input mode).
  dimmed: boolean;
  // The slice's primary polygon the shape is clipped to, when it is.
  clip: number[] | null;
  // The layer's name: its tooltip, and for a primary shape its label at the centroid.
  name: string;
  primary: boolean;
  cx: number;
  cy: number;
  // What the shape covers, as a key: its role, outline and clip. Shapes with the same key paint
  // over the same pixels.
  cover: string;
  // Whether shapes of the same cover above it hide all it paints, its label included.
  hideable: boolean;
}

// The selected node when it is on this side: drawn highlighted, and hit a little wider.
export interface Highlight {
  kind: NodeKind;
  uid: string;
}

// One run's shapes, or every visible screen's frame (frames lie below all shapes).
export interface Scene {
  // The screens' names; their frame lines come from `lines`, below every name.
  frames: FrameItem[];
  shapes: ShapeItem[];
  highlight: Highlight | null;
  lines?: FrameLine[];
}

// A screen frame's dashed line.
export interface FrameLine {
  x: number;
  y: number;
  w: number;
  h: number;
  selected: boolean;
}

// The frame lines of the screens, each rectangle once in each look, where the last screen with it
// lies: stacked screens would draw the same faint line over itself hundreds of times, and every
// blend on 8 bits drifts its colour, on a bitmap one way and in the SVG another.
export function frameLines(screens: readonly PreviewScreen[], selectedScreen: string | null): FrameLine[] {
  const last = new Map<string, FrameLine>();
  for (const screen of screens) {
    const b = screen.bounds;
    const line = { x: b.minX, y: b.minY, w: b.width, h: b.height, selected: screen.uniqueId === selectedScreen };
    const key = line.selected ? `${rectKey(screen)} s` : rectKey(screen);
    // Taken out and put back: the map keeps the order of the last time each was set.
    last.delete(key);
    last.set(key, line);
  }
  return [...last.values()];
}

// A screen's frame rectangle as a key, kept with the screen: thousands of them are looked at on
// every change of the screens shown.
const rectKeys = new WeakMap<PreviewScreen, string>();
function rectKey(screen: PreviewScreen): string {
  let key = rectKeys.get(screen);
  if (key === undefined) {
    const b = screen.bounds;
    rectKeys.set(screen, (key = `${b.minX} ${b.minY} ${b.width} ${b.height}`));
  }
  return key;
}

const lineInk = (l: FrameLine): Ink => [l.x - 2, l.y - 2, l.x + l.w + 2, l.y + l.h + 2];

const isHighlighted = (h: Highlight | null, kind: NodeKind, uid: string) =>
  h !== null && h.kind === kind && h.uid === uid;
export const shapeKind = (sh: ShapeItem): NodeKind => (sh.slice ? 'slice' : 'mask');

export interface PaintSettings {
  // Device pixels of the bitmap.
  width: number;
  height: number;
  dpr: number;
  view: PreviewView;
  grid: boolean;
  labels: boolean;
  font: string;
}

// Runs of screens in document order, cut before a screen once a run holds RUN_SHAPES shapes. The
// cuts depend on all screens of the side, never on which are ticked, so a tick changes one run.
export function screenRuns(screens: readonly PreviewScreen[], mapMode: MapMode): number[] {
  const runOf: number[] = [];
  let run = 0;
  let count = 0;
  for (const screen of screens) {
    if (count >= RUN_SHAPES) {
      run++;
      count = 0;
    }
    runOf.push(run);
    count += screenShapes(screen, mapMode).length;
  }
  return runOf;
}

const flatPoints = (polygon: PreviewPolygon) => polygon.points.flatMap((p) => [coord(p.x), coord(p.y)]);

const itemCache = new WeakMap<PreviewScreen, Partial<Record<MapMode, ShapeItem[]>>>();

// A screen's shapes as painted, kept as long as the payload's screen lives.
export function shapeItems(screen: PreviewScreen, mapMode: MapMode): readonly ShapeItem[] {
  let entry = itemCache.get(screen);
  if (!entry) itemCache.set(screen, (entry = {}));
  return (entry[mapMode] ??= buildShapeItems(screen, mapMode));
}

function buildShapeItems(screen: PreviewScreen, mapMode: MapMode): ShapeItem[] {
  const input = mapMode === 'input';
  const clips = new Map<string, number[]>();
  return screenShapes(screen, mapMode).map((shape) => {
    const { layer, role } = shape;
    const slice = layer.kind === 'slice';
    const points = flatPoints(shape.polygon);
    const b = polygonBounds(shape.polygon);
    let clip: number[] | null = null;
    if (input && slice && role === 'mask' && layer.inputPolygon) {
      clip = clips.get(layer.uniqueId) ?? flatPoints(layer.inputPolygon);
      clips.set(layer.uniqueId, clip);
    }
    const c = role === 'primary' ? centroid(shape.polygon) : { x: 0, y: 0 };
    const ink: Ink = [b.minX - 3, b.minY - 3, b.maxX + 3, b.maxY + 3];
    const half = textReach(layer.name, 14) / 2;
    if (role === 'primary') {
      ink[0] = Math.min(ink[0], c.x - half);
      ink[1] = Math.min(ink[1], c.y - 12);
      ink[2] = Math.max(ink[2], c.x + half);
      ink[3] = Math.max(ink[3], c.y + 12);
    }
    // A label wider than an upright rectangle, or on any other outline, may show past the shapes
    // above it.
    const hideable =
      role !== 'primary' ||
      (uprightRect(points) && c.x - half >= b.minX && c.x + half <= b.maxX && c.y - 12 >= b.minY && c.y + 12 <= b.maxY);
    return {
      uid: layer.uniqueId,
      ink,
      points,
      minX: b.minX,
      minY: b.minY,
      maxX: b.maxX,
      maxY: b.maxY,
      hue: layerHue(layer.uniqueId),
      slice,
      mask: role === 'mask',
      dimmed: input && slice && role === 'primary' && layer.maskPolygons.length > 0,
      clip,
      name: layer.name,
      primary: role === 'primary',
      cx: c.x,
      cy: c.y,
      cover: `${role} ${points.join(' ')} ${clip ? clip.join(' ') : ''}`,
      hideable,
    };
  });
}

// Shapes of the same cover over a shape that hide it. Each paints its fill over the shape's pixels
// at an opacity of at least 0.06 (a dimmed slice's grid ground) and its outline over the shape's
// outline; under this many no pixel of the shape's paint keeps a level of its colour (0.94^96 and
// the outline's edge, c · (1 − c)^96, are below 1/255). Stacked screens that map the same layout
// have hundreds of such shapes, each costing a full paint.
export const HIDDEN_UNDER = 96;

// Covers as small numbers, each screen's kept with its shapes, so that counting them is an array's
// work and not a map's. One set of numbers serves the walks over one payload's screens.
export class CoverIds {
  private readonly ids = new Map<string, number>();
  private readonly ofItems = new WeakMap<readonly ShapeItem[], Int32Array>();

  get size(): number {
    return this.ids.size;
  }

  of(items: readonly ShapeItem[]): Int32Array {
    let found = this.ofItems.get(items);
    if (!found) {
      found = new Int32Array(items.length);
      for (let j = 0; j < items.length; j++) {
        let id = this.ids.get(items[j].cover);
        if (id === undefined) this.ids.set(items[j].cover, (id = this.ids.size));
        found[j] = id;
      }
      this.ofItems.set(items, found);
    }
    return found;
  }
}

// The visible shapes hidden by those above them, the selected one never (its glow reaches past
// its outline). Found from the top down, a part at a time: on thousands of screens it takes a while.
// What is left is kept per screen, so a run puts its screens' shapes together without looking at
// every shape of the picture again.
export class HiddenShapes {
  // For each visible screen, in order: its shapes left to paint. All of them is the screen's own
  // list, none of them the one empty list.
  readonly kept: (readonly ShapeItem[])[];
  // How many shapes of each cover lie above the shapes still to be seen.
  private above = new Int32Array(64);
  private next: number;
  private change: Change | null = null;

  constructor(
    readonly visible: readonly PreviewScreen[],
    readonly mapMode: MapMode,
    readonly highlight: Highlight | null,
    readonly covers = new CoverIds(),
  ) {
    this.next = visible.length - 1;
    this.kept = new Array<readonly ShapeItem[]>(visible.length);
  }

  get done(): boolean {
    return this.next < 0;
  }

  // The shapes hidden once the screens shown are `visible` instead of those of `prev`. A tick
  // changes a few screens, and a shape's lot changes only while fewer than HIDDEN_UNDER shapes of
  // its cover lie above it, before or after: only the covers of the screens that came or went are
  // counted, and only down to where every one of them is that deep; below, each screen keeps what
  // it kept. `order` gives each screen's place in the payload, in which both lists run.
  static after(
    prev: HiddenShapes | null,
    visible: readonly PreviewScreen[],
    mapMode: MapMode,
    highlight: Highlight | null,
    covers: CoverIds,
    order: ReadonlyMap<PreviewScreen, number>,
  ): HiddenShapes {
    const h = new HiddenShapes(visible, mapMode, highlight, covers);
    if (!prev || !prev.done || prev.mapMode !== mapMode || prev.covers !== covers) return h;
    if (!sameHighlight(prev.highlight, highlight)) return h;
    const was = prev.visible;
    // The screens that came or went, found by walking both lists by their places.
    const changed: PreviewScreen[] = [];
    let i = was.length - 1;
    let j = visible.length - 1;
    let last = Infinity;
    while (i >= 0 || j >= 0) {
      const a = i >= 0 ? order.get(was[i]) : -1;
      const b = j >= 0 ? order.get(visible[j]) : -1;
      if (a === undefined || b === undefined) return h;
      const top = Math.max(a, b);
      if (top >= last) return h;
      last = top;
      if (a === b) {
        i--;
        j--;
      } else if (a > b) changed.push(was[i--]);
      else changed.push(visible[j--]);
      if (changed.length > MAX_CHANGED) return h;
    }
    const ids: Int32Array[] = changed.map((screen) => covers.of(shapeItems(screen, mapMode)));
    const state = new Uint8Array(covers.size);
    let pending = 0;
    for (const list of ids) {
      for (const id of list) {
        if (state[id] === 0) pending++;
        state[id] = 1;
      }
    }
    h.change = {
      prev,
      order,
      state,
      pending,
      wasAbove: new Int32Array(covers.size),
      nowAbove: new Int32Array(covers.size),
      at: was.length - 1,
    };
    return h;
  }

  // Goes on until the time given (a performance.now() reading); true once every shape is seen.
  walk(until = Infinity): boolean {
    if (this.change) return this.walkChange(until);
    const { highlight, covers } = this;
    while (this.next >= 0) {
      const at = this.next--;
      const items = shapeItems(this.visible[at], this.mapMode);
      const ids = covers.of(items);
      if (this.above.length < covers.size) {
        const grown = new Int32Array(Math.max(covers.size, 2 * this.above.length));
        grown.set(this.above);
        this.above = grown;
      }
      const above = this.above;
      let hidden: boolean[] | null = null;
      let count = 0;
      for (let j = items.length - 1; j >= 0; j--) {
        const sh = items[j];
        const n = above[ids[j]]++;
        if (n >= HIDDEN_UNDER && sh.hideable && !isHighlighted(highlight, shapeKind(sh), sh.uid)) {
          (hidden ??= new Array<boolean>(items.length).fill(false))[j] = true;
          count++;
        }
      }
      this.kept[at] = keptList(items, hidden, count);
      if (performance.now() >= until) break;
    }
    return this.next < 0;
  }

  private walkChange(until: number): boolean {
    const c = this.change!;
    const { highlight, covers, mapMode } = this;
    const was = c.prev.visible;
    const { state, wasAbove, nowAbove } = c;
    // Counts a shape of a changed cover, before and after; the cover is settled once it is that
    // deep in both.
    const count = (id: number, before: boolean, after: boolean) => {
      if (before) wasAbove[id]++;
      if (after) nowAbove[id]++;
      if (state[id] === 1 && wasAbove[id] >= HIDDEN_UNDER && nowAbove[id] >= HIDDEN_UNDER) {
        state[id] = 2;
        c.pending--;
      }
    };
    while (this.next >= 0) {
      const at = this.next;
      const screen = this.visible[at];
      const old = c.at >= 0 ? was[c.at] : null;
      if (old !== null && old !== screen && c.order.get(old)! > c.order.get(screen)!) {
        // A screen no longer shown: its shapes no longer lie above the ones below.
        if (c.pending > 0) {
          for (const id of covers.of(shapeItems(old, mapMode))) count(id, true, false);
        }
        c.at--;
        continue;
      }
      this.next--;
      const before = old === screen ? c.prev.kept[c.at--] : null;
      if (before !== null && c.pending === 0) {
        this.kept[at] = before;
      } else {
        const items = shapeItems(screen, mapMode);
        const ids = covers.of(items);
        let hidden: boolean[] | null = null;
        let hiddenCount = 0;
        let same = before !== null;
        // The shapes kept before, walked alongside: they are the screen's shapes in order.
        let k = before ? before.length - 1 : -1;
        for (let j = items.length - 1; j >= 0; j--) {
          const sh = items[j];
          const keptBefore = k >= 0 && before![k] === sh;
          if (keptBefore) k--;
          const id = ids[j];
          let hide: boolean;
          if (state[id] !== 0) {
            hide = nowAbove[id] >= HIDDEN_UNDER && sh.hideable && !isHighlighted(highlight, shapeKind(sh), sh.uid);
            count(id, before !== null, true);
          } else hide = !keptBefore;
          if (hide === keptBefore) same = false;
          if (hide) {
            (hidden ??= new Array<boolean>(items.length).fill(false))[j] = true;
            hiddenCount++;
          }
        }
        this.kept[at] = same ? before! : keptList(items, hidden, hiddenCount);
      }
      if (performance.now() >= until) break;
    }
    if (this.next < 0) this.change = null;
    return this.next < 0;
  }
}

// A walk after a change of the screens shown, from the walk before it.
interface Change {
  prev: HiddenShapes;
  order: ReadonlyMap<PreviewScreen, number>;
  // Per cover: 0 not on a changed screen, 1 counted, 2 deep enough before and after.
  state: Uint8Array;
  pending: number;
  wasAbove: Int32Array;
  nowAbove: Int32Array;
  // The next screen of the walk before, from the top.
  at: number;
}

// Above this many screens changed the shapes are walked again from the start.
const MAX_CHANGED = 64;

export const sameHighlight = (a: Highlight | null, b: Highlight | null) =>
  a === b || (a !== null && b !== null && a.kind === b.kind && a.uid === b.uid);

function keptList(items: readonly ShapeItem[], hidden: boolean[] | null, count: number): readonly ShapeItem[] {
  if (count === 0) return items;
  if (count === items.length) return NONE_KEPT;
  return items.filter((_, j) => !hidden![j]);
}

const NONE_KEPT: readonly ShapeItem[] = [];

export function hiddenShapes(
  visible: readonly PreviewScreen[],
  mapMode: MapMode,
  highlight: Highlight | null,
): ReadonlySet<ShapeItem> {
  const h = new HiddenShapes(visible, mapMode, highlight);
  h.walk();
  const hidden = new Set<ShapeItem>();
  visible.forEach((screen, i) => {
    const kept = new Set(h.kept[i]);
    for (const sh of shapeItems(screen, mapMode)) if (!kept.has(sh)) hidden.add(sh);
  });
  return hidden;
}

// A screen's name, at its frame's top left corner. Its ink is the name's alone: the frame's line
// is painted with the lines, and a name whose ink spanned the frame would have each run's bitmap
// span the whole canvas at every view.
export function frameItem(screen: PreviewScreen): FrameItem {
  const b = screen.bounds;
  const ink: Ink = [b.minX - 2, b.minY - 2, b.minX + 10 + textReach(screen.name, 18) + 2, b.minY + 28];
  return { uid: screen.uniqueId, ink, x: b.minX, y: b.minY, w: b.width, h: b.height, name: screen.name };
}

// Whether a polygon is an upright rectangle: four corners, two x and two y values, each side along
// an axis.
function uprightRect(p: readonly number[]): boolean {
  if (p.length !== 8) return false;
  const xs = new Set([p[0], p[2], p[4], p[6]]);
  const ys = new Set([p[1], p[3], p[5], p[7]]);
  if (xs.size !== 2 || ys.size !== 2) return false;
  if (new Set([0, 2, 4, 6].map((i) => `${p[i]} ${p[i + 1]}`)).size !== 4) return false;
  for (let i = 0; i < 8; i += 2) {
    const j = (i + 2) % 8;
    if ((p[i] === p[j]) === (p[i + 1] === p[j + 1])) return false;
  }
  return true;
}

// A generous width for a text: a whole em per character, and the outline around it.
function textReach(text: string, size: number): number {
  return text.length * size + 8;
}

// The device pixels a scene may paint on: its items' ink (a selected shape's glow with it) on the
// bitmap, in whole pixels. A run's bitmap holds only this part of the canvas.
export interface Crop {
  x: number;
  y: number;
  w: number;
  h: number;
}

export function sceneCrop(scene: Scene, s: PaintSettings): Crop {
  return inkCrop(sceneInk(scene), s);
}

// Where a scene may leave paint, in drawing units; null for a scene of nothing.
export function sceneInk(scene: Scene): Ink | null {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  const take = (ink: Ink, reach: number) => {
    if (ink[0] - reach < x0) x0 = ink[0] - reach;
    if (ink[1] - reach < y0) y0 = ink[1] - reach;
    if (ink[2] + reach > x1) x1 = ink[2] + reach;
    if (ink[3] + reach > y1) y1 = ink[3] + reach;
  };
  const h = scene.highlight;
  for (const l of scene.lines ?? []) take(lineInk(l), 0);
  for (const f of scene.frames) take(f.ink, 0);
  for (const sh of scene.shapes) take(sh.ink, isHighlighted(h, shapeKind(sh), sh.uid) ? GLOW_REACH : 0);
  return x1 >= x0 ? [x0, y0, x1, y1] : null;
}

// The device pixels of the bitmap that ink reaches.
export function inkCrop(ink: Ink | null, s: PaintSettings): Crop {
  if (!ink) return { x: 0, y: 0, w: 0, h: 0 };
  const [k, ox, oy] = deviceTransform(s);
  const left = Math.max(0, Math.floor(ox + ink[0] * k));
  const top = Math.max(0, Math.floor(oy + ink[1] * k));
  const right = Math.min(s.width, Math.ceil(ox + ink[2] * k));
  const bottom = Math.min(s.height, Math.ceil(oy + ink[3] * k));
  if (!(right > left && bottom > top)) return { x: 0, y: 0, w: 0, h: 0 };
  return { x: left, y: top, w: right - left, h: bottom - top };
}

// How far a selected shape's glow reaches, in drawing units (three times its deviation of 6).
const GLOW_REACH = 18;

// Device pixels per drawing unit and the drawing's origin on the bitmap: the SVG's view box is
// fitted into its box (centred, proportions kept) and the view transform applies inside it.
export function deviceTransform(s: PaintSettings): [number, number, number] {
  const cssW = s.width / s.dpr;
  const cssH = s.height / s.dpr;
  const pxPerUnit = Math.min(cssW / CANVAS_WIDTH, cssH / CANVAS_HEIGHT) || 1;
  const padX = (cssW - CANVAS_WIDTH * pxPerUnit) / 2;
  const padY = (cssH - CANVAS_HEIGHT * pxPerUnit) / 2;
  return [
    s.dpr * pxPerUnit * s.view.scale,
    s.dpr * (padX + pxPerUnit * s.view.offsetX),
    s.dpr * (padY + pxPerUnit * s.view.offsetY),
  ];
}

export type Context = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

function tracePolygon(ctx: Context, points: readonly number[]) {
  ctx.beginPath();
  ctx.moveTo(points[0], points[1]);
  for (let i = 2; i < points.length; i += 2) ctx.lineTo(points[i], points[i + 1]);
  ctx.closePath();
}

// Paints a scene on a bitmap that holds the crop of the canvas.
export function paintScene(ctx: Context, scene: Scene, s: PaintSettings, crop: Crop) {
  const [k, dx, dy] = deviceTransform(s);
  const ox = dx - crop.x;
  const oy = dy - crop.y;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, crop.w, crop.h);
  ctx.setTransform(k, 0, 0, k, ox, oy);
  // What leaves no paint on the bitmap is not painted.
  const left = -ox / k - GLOW_REACH;
  const top = -oy / k - GLOW_REACH;
  const right = (crop.w - ox) / k + GLOW_REACH;
  const bottom = (crop.h - oy) / k + GLOW_REACH;
  const outside = (ink: Ink) => ink[2] < left || ink[3] < top || ink[0] > right || ink[1] > bottom;

  // Context state is set only where it changes: setting a font or a dash costs more than a shape.
  const h = scene.highlight;
  // The SVG's default limit: the canvas's own 10 grows spikes on the labels' sharp glyph corners.
  ctx.miterLimit = 4;
  ctx.setLineDash([8, 6]);
  ctx.font = `18px ${s.font}`;
  ctx.textAlign = 'start';
  ctx.textBaseline = 'alphabetic';
  for (const l of scene.lines ?? []) {
    if (outside(lineInk(l))) continue;
    ctx.lineWidth = l.selected ? 2 : 1;
    ctx.strokeStyle = l.selected ? '#80ffd2' : '#2a5244';
    ctx.strokeRect(l.x, l.y, l.w, l.h);
  }
  ctx.fillStyle = 'rgba(128, 255, 210, 0.72)';
  for (const f of scene.frames) {
    if (outside(f.ink)) continue;
    ctx.fillText(f.name, f.x + 10, f.y + 20);
  }

  const patterns = new Map<number, CanvasPattern>();
  const pattern = (hue: number) => {
    let p = patterns.get(hue);
    if (!p) {
      p = gridPattern(ctx, hue, k);
      patterns.set(hue, p);
    }
    return p;
  };
  // Labels sit on their central baseline, halfway between the font's ascent and descent.
  ctx.font = `14px ${s.font}`;
  ctx.textAlign = 'center';
  const m = ctx.measureText('M');
  const central = (m.fontBoundingBoxAscent - m.fontBoundingBoxDescent) / 2;
  const noDash: number[] = [];
  const maskDash = [8, 4];
  let dashed: boolean | null = null;
  // One shape's fill and outline; its dash is set where it is not known to be set.
  const outline = (c: Context, sh: ShapeItem, selected: boolean) => {
    tracePolygon(c, sh.points);
    if (sh.slice) c.fillStyle = s.grid ? pattern(sh.hue) : hueTint(sh.hue, GRID_TINT_ALPHA);
    else c.fillStyle = hueTint(sh.hue, sh.mask ? 34 / 255 : 68 / 255);
    if (sh.dimmed) c.globalAlpha = 0.3;
    c.fill();
    if (sh.dimmed) c.globalAlpha = 1;
    if (c !== ctx || dashed !== sh.mask) c.setLineDash(sh.mask ? maskDash : noDash);
    c.lineWidth = selected ? 4 : 2;
    c.strokeStyle = hueColor(sh.hue);
    c.lineJoin = 'round';
    c.stroke();
  };
  for (const sh of scene.shapes) {
    if (outside(sh.ink)) continue;
    const selected = isHighlighted(h, shapeKind(sh), sh.uid);
    if (sh.clip) {
      ctx.save();
      tracePolygon(ctx, sh.clip);
      ctx.clip();
    }
    if (selected) {
      // The glow lies below the whole shape, fill and outline together, and is clipped with it.
      const layer = makeCanvas(crop.w, crop.h);
      const lc = context2d(layer);
      lc.setTransform(k, 0, 0, k, ox, oy);
      outline(lc, sh, true);
      ctx.save();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.shadowColor = 'rgba(128, 255, 210, 0.55)';
      ctx.shadowBlur = 12 * k;
      ctx.drawImage(layer, 0, 0);
      ctx.restore();
    } else {
      outline(ctx, sh, false);
      dashed = sh.mask;
    }
    // Restoring brings back the dash set before the clip.
    if (sh.clip) {
      ctx.restore();
      dashed = null;
    }
    if (s.labels && sh.primary) {
      if (dashed !== false) {
        ctx.setLineDash(noDash);
        dashed = false;
      }
      ctx.lineJoin = 'miter';
      ctx.lineWidth = 3;
      ctx.strokeStyle = '#0f0f0f';
      ctx.strokeText(sh.name, sh.cx, sh.cy + central);
      ctx.fillStyle = '#80ffd2';
      ctx.fillText(sh.name, sh.cx, sh.cy + central);
      ctx.lineJoin = 'round';
    }
  }
}

// A bitmap to paint on: off the document where the browser has them (always, in a worker).
export function makeCanvas(width: number, height: number): OffscreenCanvas | HTMLCanvasElement {
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(width, height);
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  return c;
}

// The context to paint with, on the CPU: many small shapes paint no faster on a GPU, and a GPU context
// in each worker would hold caches of its own.
export function context2d(canvas: OffscreenCanvas | HTMLCanvasElement): Context {
  return canvas.getContext('2d', { willReadFrequently: true }) as Context;
}

// The grid tile's lines: opacity, width and path.
const GRID_LINES: ReadonlyArray<[number, number, string]> = [
  [0.9, 2, 'M 0 0 L 40 0 L 40 40'],
  [0.5, 1.2, 'M 20 0 L 20 40 M 0 20 L 40 20'],
];

// The slice grid tile: a 40 × 40 ground at 0.2, its top and right edge at 0.9 (width 2, half of it
// inside the tile) and the centre cross at 0.5 (width 1.2), painted at the bitmap's resolution.
function gridPattern(ctx: Context, hue: number, k: number): CanvasPattern {
  const size = Math.max(4, Math.min(512, Math.round(GRID_TILE * k)));
  const tile = makeCanvas(size, size);
  const t = context2d(tile);
  const u = size / GRID_TILE;
  t.scale(u, u);
  const c = hueColor(hue);
  t.globalAlpha = 0.2;
  t.fillStyle = c;
  t.fillRect(0, 0, GRID_TILE, GRID_TILE);
  t.strokeStyle = c;
  for (const [alpha, width, d] of GRID_LINES) {
    t.globalAlpha = alpha;
    t.lineWidth = width;
    t.stroke(new Path2D(d));
  }
  const p = ctx.createPattern(tile, 'repeat')!;
  p.setTransform(new DOMMatrix([1 / u, 0, 0, 1 / u, 0, 0]));
  return p;
}

// ---- Hit testing, in drawing units, as the SVG elements would be hit ----

function insidePolygon(points: readonly number[], x: number, y: number): boolean {
  // Non-zero winding, the SVG fill rule.
  let winding = 0;
  const n = points.length;
  for (let i = 0; i < n; i += 2) {
    const x0 = points[i];
    const y0 = points[i + 1];
    const x1 = points[(i + 2) % n];
    const y1 = points[(i + 3) % n];
    if (y0 <= y) {
      if (y1 > y && (x1 - x0) * (y - y0) - (x - x0) * (y1 - y0) > 0) winding++;
    } else if (y1 <= y && (x1 - x0) * (y - y0) - (x - x0) * (y1 - y0) < 0) winding--;
  }
  return winding !== 0;
}

function nearOutline(points: readonly number[], x: number, y: number, reach: number): boolean {
  const n = points.length;
  for (let i = 0; i < n; i += 2) {
    const x0 = points[i];
    const y0 = points[i + 1];
    const dx = points[(i + 2) % n] - x0;
    const dy = points[(i + 3) % n] - y0;
    const len = dx * dx + dy * dy;
    const t = len > 0 ? Math.max(0, Math.min(1, ((x - x0) * dx + (y - y0) * dy) / len)) : 0;
    const ex = x0 + t * dx - x;
    const ey = y0 + t * dy - y;
    if (ex * ex + ey * ey <= reach * reach) return true;
  }
  return false;
}

export function hitsShape(sh: ShapeItem, h: Highlight | null, x: number, y: number): boolean {
  const reach = isHighlighted(h, shapeKind(sh), sh.uid) ? 2 : 1;
  if (x < sh.minX - reach || x > sh.maxX + reach || y < sh.minY - reach || y > sh.maxY + reach) return false;
  if (sh.clip && !insidePolygon(sh.clip, x, y)) return false;
  return insidePolygon(sh.points, x, y) || nearOutline(sh.points, x, y, reach);
}

export function hitsFrame(f: FrameItem, h: Highlight | null, x: number, y: number): boolean {
  const reach = isHighlighted(h, 'screen', f.uid) ? 1 : 0.5;
  return x >= f.x - reach && x <= f.x + f.w + reach && y >= f.y - reach && y <= f.y + f.h + reach;
}
