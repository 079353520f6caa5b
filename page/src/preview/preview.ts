// Geometry of the preview: which screens and shapes a canvas draws, their bounds, the fitted view,
// zoom and pan, colours and drawing-definition ids. The preview components only draw what this gives.
import type {
  DocSide,
  NodeKind,
  PreviewBounds,
  PreviewLayer,
  PreviewPolygon,
  PreviewScreen,
  SelectionRef,
} from '../types';

export const CANVAS_WIDTH = 860;
export const CANVAS_HEIGHT = 360;
export const FIT_MARGIN = 28;
export const MIN_SCALE = 0.02;
export const MAX_SCALE = 50;
export const ZOOM_OUT = 0.92;
export const ZOOM_IN = 1.08;
export const LABEL_SCALE = 0.14;
export const GRID_TILE = 40;
// Below this scale a grid tile is under 8 units across and its lines well under a pixel.
export const GRID_DETAIL_SCALE = 0.2;
export const MIN_EXTENT = 0.000001;

export type MapMode = 'input' | 'output';
export type InputScope = 'one' | 'all';
export type Layout = 'split' | 'single';

export interface PreviewView {
  scale: number;
  offsetX: number;
  offsetY: number;
}

export type ShapeRole = 'primary' | 'mask';

export interface Shape {
  layer: PreviewLayer;
  polygon: PreviewPolygon;
  role: ShapeRole;
}

// A coordinate that arrived as null (non-finite in the file) counts as 0.
export function coord(value: number | null): number {
  return value ?? 0;
}

// ---- Per-side choices of the panel ----

export interface SideChoices {
  mapMode: MapMode;
  inputScope: InputScope;
  chosenScreen: string | null;
  inputScreens: readonly string[];
}

export const initialSideChoices: SideChoices = {
  mapMode: 'input',
  inputScope: 'one',
  chosenScreen: null,
  inputScreens: [],
};

// Keeps a side's chosen screen and ticked screens pointing at screens it has. Returns the same
// object when nothing needs to change, so callers can tell a repair from a no-op by identity.
export function repairSideChoices(screens: readonly PreviewScreen[], choices: SideChoices): SideChoices {
  if (screens.length === 0) {
    if (choices.chosenScreen === null && choices.inputScreens.length === 0) return choices;
    return { ...choices, chosenScreen: null, inputScreens: [] };
  }
  const ids = new Set(screens.map((s) => s.uniqueId));
  let chosenScreen = choices.chosenScreen;
  if (chosenScreen === null || !ids.has(chosenScreen)) chosenScreen = screens[0].uniqueId;
  let inputScreens = choices.inputScreens;
  const kept = inputScreens.filter((id) => ids.has(id));
  // Un-ticking the last screen ticks them all again, so the input map never goes blank.
  if (kept.length === 0) inputScreens = screens.map((s) => s.uniqueId);
  else if (kept.length !== inputScreens.length) inputScreens = kept;
  if (chosenScreen === choices.chosenScreen && inputScreens === choices.inputScreens) return choices;
  return { ...choices, chosenScreen, inputScreens };
}

// The rows of a fixed-height list to draw for a scroll position: those in view and `overscan`
// more on either side, as [first, end).
export function rowWindow(
  count: number,
  scrollTop: number,
  viewHeight: number,
  rowHeight: number,
  overscan: number,
): { first: number; end: number } {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const end = Math.min(count, Math.ceil((scrollTop + viewHeight) / rowHeight) + overscan);
  return { first, end: Math.max(first, end) };
}

export function toggleInputScreen(list: readonly string[], uniqueId: string): string[] {
  return list.includes(uniqueId) ? list.filter((id) => id !== uniqueId) : [...list, uniqueId];
}

// "Reveal Selection" on side S: brings the selected node's screen into S's canvas where the
// controls allow it. Returns the same object when nothing applies.
export function revealInChoices(
  screens: readonly PreviewScreen[],
  choices: SideChoices,
  selection: SelectionRef,
): SideChoices {
  if (selection.kind === 'screen') {
    return choices.chosenScreen === selection.uniqueId ? choices : { ...choices, chosenScreen: selection.uniqueId };
  }
  if (selection.kind !== 'slice' && selection.kind !== 'mask') return choices;
  const owner = screens.find((s) => s.layers.some((l) => l.uniqueId === selection.uniqueId));
  if (!owner) return choices;
  let inputScreens = choices.inputScreens;
  if (choices.mapMode === 'input' && choices.inputScope === 'all' && !inputScreens.includes(owner.uniqueId)) {
    inputScreens = [...inputScreens, owner.uniqueId];
  }
  if (owner.uniqueId === choices.chosenScreen && inputScreens === choices.inputScreens) return choices;
  return { ...choices, chosenScreen: owner.uniqueId, inputScreens };
}

// In the single layout a selection on the other side cannot be seen at all.
export function selectionHidden(layout: Layout, singleSide: DocSide, selection: SelectionRef | null): boolean {
  return layout === 'single' && selection !== null && selection.side !== singleSide;
}

export interface PanelState {
  layout: Layout;
  singleSide: DocSide;
  sides: Record<DocSide, SideChoices>;
  // The store's load count of each side that the choices were last repaired for.
  loads: Record<DocSide, number>;
}

export const initialPanelState: PanelState = {
  layout: 'split',
  singleSide: 'left',
  sides: { left: initialSideChoices, right: initialSideChoices },
  loads: { left: 0, right: 0 },
};

export type ScreensBySide = Record<DocSide, readonly PreviewScreen[]>;

// Repairs both sides after their screens or choices changed; the same object when both were valid.
// A side loaded since (its count in `loads` moved on) has every screen ticked: another document
// sharing some identifiers with the old one must not inherit its ticks.
export function repairPanel(
  state: PanelState,
  screens: ScreensBySide,
  loads: PanelState['loads'] = state.loads,
): PanelState {
  const side = (s: DocSide) => {
    const choices = state.sides[s];
    if (loads[s] === state.loads[s] || choices.inputScreens.length === 0) return repairSideChoices(screens[s], choices);
    return repairSideChoices(screens[s], { ...choices, inputScreens: [] });
  };
  const left = side('left');
  const right = side('right');
  const sameLoads = loads.left === state.loads.left && loads.right === state.loads.right;
  if (left === state.sides.left && right === state.sides.right && sameLoads) return state;
  return { ...state, sides: { left, right }, loads: sameLoads ? state.loads : loads };
}

export function updateSide(state: PanelState, side: DocSide, change: Partial<SideChoices>): PanelState {
  return { ...state, sides: { ...state.sides, [side]: { ...state.sides[side], ...change } } };
}

// The reveal operation of side S's canvas: only a selection on S, and only when S has screens.
export function revealSelection(
  state: PanelState,
  side: DocSide,
  screens: readonly PreviewScreen[],
  selection: SelectionRef | null,
): PanelState {
  if (!selection || selection.side !== side || screens.length === 0) return state;
  const choices = revealInChoices(screens, state.sides[side], selection);
  return { ...state, singleSide: side, sides: { ...state.sides, [side]: choices } };
}

// ---- What a canvas draws ----

export function visibleScreens(
  screens: readonly PreviewScreen[],
  mapMode: MapMode,
  inputScope: InputScope,
  chosenScreen: string | null,
  inputScreens: readonly string[],
): PreviewScreen[] {
  if (screens.length === 0) return [];
  if (mapMode === 'output' || inputScope === 'one') {
    if (chosenScreen === null) return [screens[0]];
    return screens.filter((s) => s.uniqueId === chosenScreen);
  }
  const ticked = new Set(inputScreens);
  const shown = screens.filter((s) => ticked.has(s.uniqueId));
  return shown.length > 0 ? shown : [...screens];
}

export function buildShapes(screens: readonly PreviewScreen[], mapMode: MapMode): Shape[] {
  const shapes: Shape[] = [];
  for (const screen of screens) {
    for (const layer of screen.layers) {
      const primary = mapMode === 'input' ? layer.inputPolygon : layer.outputPolygon;
      if (primary) shapes.push({ layer, polygon: primary, role: 'primary' });
      for (const polygon of layer.maskPolygons) shapes.push({ layer, polygon, role: 'mask' });
    }
  }
  return shapes;
}

// Per-screen results, kept as long as the payload's screen objects live: a tick or a mode switch
// then reuses what every other screen already computed.
const shapeCache = new WeakMap<PreviewScreen, Partial<Record<MapMode, Shape[]>>>();
const boundsCache = new WeakMap<readonly Shape[], PreviewBounds | null>();

export function screenShapes(screen: PreviewScreen, mapMode: MapMode): readonly Shape[] {
  let entry = shapeCache.get(screen);
  if (!entry) shapeCache.set(screen, (entry = {}));
  return (entry[mapMode] ??= buildShapes([screen], mapMode));
}

function shapesBounds(shapes: readonly Shape[]): PreviewBounds | null {
  let b = boundsCache.get(shapes);
  if (b === undefined) {
    b = shapes.length > 0 ? unionBounds(shapes.map((s) => polygonBounds(s.polygon))) : null;
    boundsCache.set(shapes, b);
  }
  return b;
}

// The content bounds of the visible screens' shapes, from per-screen bounds: min and max join
// the same either way, so this equals contentBounds over all their shapes.
export function screensContentBounds(
  screens: readonly PreviewScreen[],
  mapMode: MapMode,
  compositionBounds: PreviewBounds | null,
): PreviewBounds | null {
  const parts: PreviewBounds[] = [];
  for (const screen of screens) {
    const b = shapesBounds(screenShapes(screen, mapMode));
    if (b) parts.push(b);
  }
  if (mapMode === 'input' && compositionBounds) parts.push(compositionBounds);
  return parts.length > 0 ? unionBounds(parts) : null;
}

// ---- Drawing a large picture in slices ----

// How a screen's group was last drawn; a group drawn otherwise must be drawn again.
export interface DrawnAs {
  mapMode: MapMode;
  labels: boolean;
  grid: boolean;
}

export function sameDrawnAs(a: DrawnAs, b: DrawnAs): boolean {
  return a.mapMode === b.mapMode && a.labels === b.labels && a.grid === b.grid;
}

export interface PlannedScreen {
  screen: PreviewScreen;
  as: DrawnAs;
}

// Work a screen's group costs: its shapes, and its labels when they are written.
export function drawingCost(screen: PreviewScreen, as: DrawnAs): number {
  const shapes = screenShapes(screen, as.mapMode);
  let cost = shapes.length;
  if (as.labels) for (const s of shapes) if (s.role === 'primary') cost++;
  return cost;
}

// Which groups to draw now: those already drawn as wanted stay, then new or outdated ones in
// screen order up to the budget; an outdated group beyond the budget keeps its old drawing until
// its turn. `pending` tells that more slices follow.
export function planDrawing(
  visible: readonly PreviewScreen[],
  want: DrawnAs,
  drawn: ReadonlyMap<PreviewScreen, DrawnAs>,
  budget: number,
): { screens: PlannedScreen[]; pending: boolean } {
  const screens: PlannedScreen[] = [];
  let pending = false;
  let left = budget;
  for (const screen of visible) {
    const had = drawn.get(screen);
    if (had && sameDrawnAs(had, want)) {
      screens.push({ screen, as: had });
    } else if (left > 0) {
      screens.push({ screen, as: want });
      left -= drawingCost(screen, want);
    } else {
      pending = true;
      if (had) screens.push({ screen, as: had });
    }
  }
  return { screens, pending };
}

// Cost units per slice: slices grow while a slice and the frame that shows it take less than
// the frame budget, and shrink back when they take more, between the two limits.
export const SLICE_MIN = 1500;
export const SLICE_MAX = 12000;
export const SLICE_FRAME_MS = 90;

export function nextSliceBudget(budget: number, elapsedMs: number): number {
  const factor = Math.min(2, Math.max(0.5, SLICE_FRAME_MS / Math.max(elapsedMs, 1)));
  return Math.round(Math.min(SLICE_MAX, Math.max(SLICE_MIN, budget * factor)));
}

function makeBounds(minX: number, minY: number, maxX: number, maxY: number): PreviewBounds {
  return {
    minX,
    minY,
    maxX,
    maxY,
    width: Math.max(maxX - minX, MIN_EXTENT),
    height: Math.max(maxY - minY, MIN_EXTENT),
  };
}

export function polygonBounds(polygon: PreviewPolygon): PreviewBounds {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const p of polygon.points) {
    const x = coord(p.x);
    const y = coord(p.y);
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  if (polygon.points.length === 0) return makeBounds(0, 0, 1, 1);
  return makeBounds(minX, minY, maxX, maxY);
}

export function unionBounds(list: readonly PreviewBounds[]): PreviewBounds {
  if (list.length === 0) return makeBounds(0, 0, 1, 1);
  let { minX, minY, maxX, maxY } = list[0];
  for (const b of list) {
    if (b.minX < minX) minX = b.minX;
    if (b.minY < minY) minY = b.minY;
    if (b.maxX > maxX) maxX = b.maxX;
    if (b.maxY > maxY) maxY = b.maxY;
  }
  return makeBounds(minX, minY, maxX, maxY);
}

// What the fitted view frames: every shape, and in input mode the composition. Screen frames do not count.
export function contentBounds(
  shapes: readonly Shape[],
  mapMode: MapMode,
  compositionBounds: PreviewBounds | null,
): PreviewBounds | null {
  const parts: PreviewBounds[] = [];
  if (shapes.length > 0) parts.push(unionBounds(shapes.map((s) => polygonBounds(s.polygon))));
  if (mapMode === 'input' && compositionBounds) parts.push(compositionBounds);
  return parts.length > 0 ? unionBounds(parts) : null;
}

export function fitView(bounds: PreviewBounds | null): PreviewView {
  if (!bounds) return { scale: 1, offsetX: CANVAS_WIDTH / 2, offsetY: CANVAS_HEIGHT / 2 };
  const usableW = Math.max(CANVAS_WIDTH - 2 * FIT_MARGIN, 1);
  const usableH = Math.max(CANVAS_HEIGHT - 2 * FIT_MARGIN, 1);
  const scale = Math.min(usableW / bounds.width, usableH / bounds.height);
  return {
    scale,
    offsetX: CANVAS_WIDTH / 2 - (bounds.minX + bounds.width / 2) * scale,
    offsetY: CANVAS_HEIGHT / 2 - (bounds.minY + bounds.height / 2) * scale,
  };
}

// One wheel step about the canvas point (px, py): that drawing point stays where it is.
export function zoomAt(view: PreviewView, px: number, py: number, deltaY: number): PreviewView {
  const factor = deltaY > 0 ? ZOOM_OUT : ZOOM_IN;
  const scale = Math.min(MAX_SCALE, Math.max(MIN_SCALE, view.scale * factor));
  const wx = (px - view.offsetX) / view.scale;
  const wy = (py - view.offsetY) / view.scale;
  return { scale, offsetX: px - wx * scale, offsetY: py - wy * scale };
}

export function sameView(a: PreviewView, b: PreviewView): boolean {
  return a.scale === b.scale && a.offsetX === b.offsetX && a.offsetY === b.offsetY;
}

export function panView(start: PreviewView, dx: number, dy: number): PreviewView {
  return { scale: start.scale, offsetX: start.offsetX + dx, offsetY: start.offsetY + dy };
}

export function showLabels(scale: number): boolean {
  return scale > LABEL_SCALE;
}

// Whether a slice's grid pattern is drawn as such; smaller, its lines fall below a pixel and the
// slice takes the grid's mean tint instead, which is what the pattern averages out to.
export function showGrid(scale: number): boolean {
  return scale >= GRID_DETAIL_SCALE;
}

// Mean opacity of a grid tile: the 0.2 ground, the edge lines (0.9 over 79 of its 1600 square
// units) and the centre cross (0.5 over 94.56).
const GRID_MEAN_ALPHA = (0.2 * (1600 - 79 - 94.56) + (0.2 + 0.9 * 0.8) * 79 + (0.2 + 0.5 * 0.8) * 94.56) / 1600;

export const GRID_TINT_ALPHA = Math.round(GRID_MEAN_ALPHA * 1000) / 1000;

export function gridTint(uniqueId: string): string {
  return layerTint(uniqueId, GRID_TINT_ALPHA);
}

export interface BoxRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

// Canvas units per on-screen pixel and where the drawing sits in its box. The drawing keeps its
// proportions inside a box of any shape (centred, letterboxed), so the conversions follow it; for a
// box with the canvas's own proportions this is plain (client − left) / width · 860.
function drawingFit(box: BoxRect): { unitsPerPx: number; padX: number; padY: number } {
  const pxPerUnit = Math.min(box.width / CANVAS_WIDTH, box.height / CANVAS_HEIGHT) || 1;
  return {
    unitsPerPx: 1 / pxPerUnit,
    padX: (box.width - CANVAS_WIDTH * pxPerUnit) / 2,
    padY: (box.height - CANVAS_HEIGHT * pxPerUnit) / 2,
  };
}

export function clientToCanvas(box: BoxRect, clientX: number, clientY: number): { x: number; y: number } {
  const { unitsPerPx, padX, padY } = drawingFit(box);
  return { x: (clientX - box.left - padX) * unitsPerPx, y: (clientY - box.top - padY) * unitsPerPx };
}

// Whether a client position lies in the box, its edges included.
export function insideBox(box: BoxRect, clientX: number, clientY: number): boolean {
  return (
    clientX >= box.left && clientX <= box.left + box.width && clientY >= box.top && clientY <= box.top + box.height
  );
}

// The farthest a press has travelled from where it started, along either axis (CSS pixels).
export function pressTravel(travelled: number, dx: number, dy: number): number {
  return Math.max(travelled, Math.abs(dx), Math.abs(dy));
}

export function clientDeltaToCanvas(box: BoxRect, dx: number, dy: number): { x: number; y: number } {
  const { unitsPerPx } = drawingFit(box);
  return { x: dx * unitsPerPx, y: dy * unitsPerPx };
}

// While a gesture runs, the drawing already painted for view `from` is moved as one picture to
// look like view `to` (CSS pixels in the box, origin at its top-left corner), so the SVG itself is
// repainted only once the gesture settles.
export function gestureTransform(
  box: { width: number; height: number },
  from: PreviewView,
  to: PreviewView,
): { scale: number; x: number; y: number } {
  const { unitsPerPx, padX, padY } = drawingFit({ left: 0, top: 0, ...box });
  const px = 1 / unitsPerPx;
  const k = to.scale / from.scale;
  return {
    scale: k,
    x: padX + px * to.offsetX - k * (padX + px * from.offsetX),
    y: padY + px * to.offsetY - k * (padY + px * from.offsetY),
  };
}

// Whether the selection can be seen on this side's canvas; a selection elsewhere counts as seen.
export function selectionVisible(
  selection: SelectionRef | null,
  side: DocSide,
  screens: readonly PreviewScreen[],
  shapes: readonly Shape[],
): boolean {
  if (!selection || selection.side !== side) return true;
  if (selection.kind === 'screen') return screens.some((s) => s.uniqueId === selection.uniqueId);
  if (selection.kind === 'slice' || selection.kind === 'mask') {
    return shapes.some((s) => s.layer.uniqueId === selection.uniqueId);
  }
  return true;
}

// The same as selectionVisible over the screens' shapes, looking only at the screens that hold the
// selected layer: a large picture's shapes are never listed all together.
export function selectionVisibleOn(
  selection: SelectionRef | null,
  side: DocSide,
  screens: readonly PreviewScreen[],
  mapMode: MapMode,
): boolean {
  if (!selection || selection.side !== side || (selection.kind !== 'slice' && selection.kind !== 'mask')) {
    return selectionVisible(selection, side, screens, []);
  }
  const holding = screens.filter((s) => s.layers.some((l) => l.uniqueId === selection.uniqueId));
  return selectionVisible(
    selection,
    side,
    screens,
    holding.flatMap((s) => screenShapes(s, mapMode)),
  );
}

export function isSelected(selection: SelectionRef | null, side: DocSide, kind: NodeKind, uniqueId: string): boolean {
  return selection !== null && selection.side === side && selection.kind === kind && selection.uniqueId === uniqueId;
}

// ---- Drawing helpers ----

export function pointsAttr(polygon: PreviewPolygon): string {
  return polygon.points.map((p) => `${coord(p.x)},${coord(p.y)}`).join(' ');
}

export function centroid(polygon: PreviewPolygon): { x: number; y: number } {
  const n = polygon.points.length || 1;
  let x = 0;
  let y = 0;
  for (const p of polygon.points) {
    x += coord(p.x);
    y += coord(p.y);
  }
  return { x: x / n, y: y / n };
}

// Java-style string hash over UTF-16 code units, then its magnitude (2^31 for the smallest int).
export function stringHash(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return Math.abs(h);
}

export function layerHue(uniqueId: string): number {
  return stringHash(uniqueId) % 360;
}

export function layerColor(uniqueId: string): string {
  return hueColor(layerHue(uniqueId));
}

export function hueColor(hue: number): string {
  return `hsl(${hue}, 70%, 48%)`;
}

// The layer colour with an alpha, for fills that must let what lies below show through.
export function layerTint(uniqueId: string, alpha: number): string {
  return hueTint(layerHue(uniqueId), alpha);
}

export function hueTint(hue: number, alpha: number): string {
  return `hsla(${hue}, 70%, 48%, ${alpha})`;
}

// Id of a per-slice drawing definition. Sanitising can make two uniqueIds equal (a.b, a:b), so
// the hash of the unchanged uniqueId keeps them apart.
export function defId(prefix: 'slice-grid' | 'slice-primary', side: DocSide, uniqueId: string): string {
  return `${prefix}-${side}-${uniqueId.replace(/[^A-Za-z0-9_-]/g, '-')}-${stringHash(uniqueId)}`;
}
