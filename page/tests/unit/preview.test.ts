import { describe, expect, it } from 'vitest';
import type { PreviewBounds, PreviewLayer, PreviewPolygon, PreviewScreen, SelectionRef } from '../../src/types';
import {
  buildShapes,
  centroid,
  clientDeltaToCanvas,
  clientToCanvas,
  contentBounds,
  defId,
  drawingCost,
  fitView,
  gestureTransform,
  gridTint,
  initialPanelState,
  initialSideChoices,
  insideBox,
  layerColor,
  nextSliceBudget,
  polygonBounds,
  planDrawing,
  pressTravel,
  repairPanel,
  repairSideChoices,
  revealSelection,
  rowWindow,
  screensContentBounds,
  selectionHidden,
  selectionVisible,
  selectionVisibleOn,
  showGrid,
  showLabels,
  stringHash,
  toggleInputScreen,
  unionBounds,
  updateSide,
  visibleScreens,
  zoomAt,
  type DrawnAs,
  type PanelState,
  type SideChoices,
} from '../../src/preview/preview';
import {
  frameItem,
  hitsFrame,
  hitsShape,
  inkCrop,
  paintScene,
  frameLines,
  CoverIds,
  HiddenShapes,
  hiddenShapes,
  HIDDEN_UNDER,
  RUN_SHAPES,
  sceneCrop,
  sceneInk,
  screenRuns,
  shapeItems,
  type Context,
  type Highlight,
  type PaintSettings,
  type Scene,
  type ShapeItem,
} from '../../src/preview/paint';
import { runPlan } from '../../src/preview/bitmapPicture';

const rect = (x: number, y: number, w: number, h: number): PreviewPolygon => ({
  points: [
    { x, y },
    { x: x + w, y },
    { x: x + w, y: y + h },
    { x, y: y + h },
  ],
});

const bounds = (w: number, h: number): PreviewBounds => ({ minX: 0, minY: 0, maxX: w, maxY: h, width: w, height: h });

function layer(uniqueId: string, opts: Partial<PreviewLayer> = {}): PreviewLayer {
  return {
    shapeId: `s:slice:${uniqueId}`,
    kind: 'slice',
    uniqueId,
    parentScreenUniqueId: 's',
    name: `Layer ${uniqueId}`,
    enabled: true,
    inputPolygon: null,
    outputPolygon: null,
    maskPolygons: [],
    ...opts,
  };
}

function screen(uniqueId: string, layers: PreviewLayer[] = []): PreviewScreen {
  return { uniqueId, name: `Screen ${uniqueId}`, bounds: bounds(1920, 1080), layers };
}

const COMPOSITION = bounds(1920, 1080);

describe('fitted view', () => {
  it('frames the composition around a small slice in input mode, with labels', () => {
    const screens = [screen('1', [layer('10', { inputPolygon: rect(0, 0, 100, 100) })])];
    const shapes = buildShapes(screens, 'input');
    const b = contentBounds(shapes, 'input', COMPOSITION);
    expect(b).toEqual(COMPOSITION);
    const view = fitView(b);
    expect(view.scale).toBeCloseTo(0.2814814814, 9);
    expect(view.offsetX).toBeCloseTo(430 - 960 * view.scale, 9);
    expect(view.offsetY).toBeCloseTo(180 - 540 * view.scale, 9);
    expect(showLabels(view.scale)).toBe(true);
  });

  it('frames only the shapes in output mode, and falls back without content', () => {
    const shapes = buildShapes([screen('1', [layer('10', { outputPolygon: rect(100, 50, 402, 152) })])], 'output');
    // The shape's top-left corner lands on the 28-unit margin.
    expect(fitView(contentBounds(shapes, 'output', COMPOSITION))).toEqual({
      scale: 2,
      offsetX: 28 - 200,
      offsetY: 28 - 100,
    });
    expect(contentBounds([], 'output', COMPOSITION)).toBeNull();
    expect(fitView(null)).toEqual({ scale: 1, offsetX: 430, offsetY: 180 });
  });

  it('joins shapes outside the composition with it', () => {
    const shapes = buildShapes([screen('1', [layer('10', { inputPolygon: rect(-100, 900, 50, 400) })])], 'input');
    expect(contentBounds(shapes, 'input', COMPOSITION)).toEqual({
      minX: -100,
      minY: 0,
      maxX: 1920,
      maxY: 1300,
      width: 2020,
      height: 1300,
    });
  });

  it.each([
    [0.14, false],
    [0.1401, true],
    [0.02, false],
    [50, true],
  ])('labels at scale %s: %s', (scale, shown) => {
    expect(showLabels(scale)).toBe(shown);
  });

  it('fills a slice with its grid down to the scale where the lines fall below a pixel, then with its tint', () => {
    expect(showGrid(0.2)).toBe(true);
    expect(showGrid(0.1999)).toBe(false);
    // The ground, the edge lines and the cross averaged over the tile.
    expect(gridTint('a')).toBe('hsla(97, 70%, 48%, 0.259)');
  });
});

describe('bounds', () => {
  it('keeps a smallest extent for flat polygons and counts null coordinates as 0', () => {
    const flat: PreviewPolygon = {
      points: [
        { x: 5, y: 7 },
        { x: 5, y: 7 },
        { x: 5, y: 7 },
      ],
    };
    expect(polygonBounds(flat)).toEqual({ minX: 5, minY: 7, maxX: 5, maxY: 7, width: 0.000001, height: 0.000001 });
    const withNull: PreviewPolygon = {
      points: [
        { x: null, y: 40 },
        { x: 30, y: null },
        { x: 60, y: 80 },
      ],
    };
    expect(polygonBounds(withNull)).toEqual({ minX: 0, minY: 0, maxX: 60, maxY: 80, width: 60, height: 80 });
    expect(centroid(withNull)).toEqual({ x: 30, y: 40 });
  });

  it('gives the unit square for an empty list', () => {
    expect(unionBounds([])).toEqual({ minX: 0, minY: 0, maxX: 1, maxY: 1, width: 1, height: 1 });
  });
});

describe('wheel zoom', () => {
  it.each([
    ['out, stops at the lower limit', 0.021, 1, 0.02],
    ['in, stops at the upper limit', 49, -1, 50],
    ['out by one step', 1, 3, 0.92],
    ['in by one step', 1, -3, 1.08],
    ['in on a zero delta', 1, 0, 1.08],
  ])('%s', (_name, from, deltaY, to) => {
    expect(zoomAt({ scale: from, offsetX: 0, offsetY: 0 }, 0, 0, deltaY).scale).toBeCloseTo(to, 12);
  });

  it('keeps the drawing point under the pointer in place', () => {
    const before = { scale: 0.5, offsetX: 100, offsetY: -20 };
    const [px, py] = [612, 97];
    const world = { x: (px - before.offsetX) / before.scale, y: (py - before.offsetY) / before.scale };
    let view = before;
    for (const delta of [-1, -1, 1, -1, 100]) view = zoomAt(view, px, py, delta);
    expect(view.offsetX + world.x * view.scale).toBeCloseTo(px, 9);
    expect(view.offsetY + world.y * view.scale).toBeCloseTo(py, 9);
  });
});

describe('pointer positions in canvas units', () => {
  it('scales a box of the canvas proportions directly', () => {
    const box = { left: 10, top: 20, width: 430, height: 180 };
    expect(clientToCanvas(box, 10 + 215, 20 + 45)).toEqual({ x: 430, y: 90 });
    expect(clientDeltaToCanvas(box, 43, -18)).toEqual({ x: 86, y: -36 });
  });

  it('follows the centred drawing in a box of other proportions', () => {
    // 860 × 480 box: the drawing is 860 × 360 with 60 pixels above and below.
    const box = { left: 0, top: 0, width: 860, height: 480 };
    expect(clientToCanvas(box, 0, 60)).toEqual({ x: 0, y: 0 });
    expect(clientToCanvas(box, 860, 420)).toEqual({ x: 860, y: 360 });
    expect(clientDeltaToCanvas({ left: 0, top: 0, width: 1720, height: 360 }, 10, 10)).toEqual({ x: 10, y: 10 });
  });
});

describe('drag and click', () => {
  const box = { left: 10, top: 20, width: 430, height: 180 };

  it.each([
    ['the middle', 200, 100, true],
    ['the top-left corner', 10, 20, true],
    ['the bottom-right corner', 440, 200, true],
    ['just left of it', 9.5, 100, false],
    ['just below it', 200, 200.5, false],
    ['far outside', 5000, -300, false],
  ])('a pointer at %s is inside: %s', (_name, x, y, inside) => {
    expect(insideBox(box, x, y)).toBe(inside);
  });

  it('keeps the largest travel of a press, along either axis', () => {
    let travel = 0;
    for (const [dx, dy] of [
      [2, 1],
      [-12, 0],
      [0, 0],
      [1, -3],
    ])
      travel = pressTravel(travel, dx, dy);
    expect(travel).toBe(12);
  });
});

describe('moving the painted picture during a gesture', () => {
  // Where a drawing point appears in the box (CSS pixels) when drawn with a view.
  const place = (
    box: { width: number; height: number },
    v: { scale: number; offsetX: number; offsetY: number },
    w: { x: number; y: number },
  ) => {
    const c = clientToCanvas({ left: 0, top: 0, ...box }, 0, 0);
    const u = 1 / clientDeltaToCanvas({ left: 0, top: 0, ...box }, 1, 1).x;
    return { x: (v.offsetX + w.x * v.scale - c.x) * u, y: (v.offsetY + w.y * v.scale - c.y) * u };
  };

  it.each([
    ['a box of the canvas proportions', { width: 430, height: 180 }],
    ['a wide box', { width: 1200, height: 360 }],
    ['a tall box', { width: 600, height: 360 }],
  ])('shows every drawing point where the new view would draw it, in %s', (_name, box) => {
    const from = { scale: 0.28, offsetX: 160, offsetY: 28 };
    const to = { scale: 0.61, offsetX: -95, offsetY: 12.5 };
    const t = gestureTransform(box, from, to);
    for (const w of [
      { x: 0, y: 0 },
      { x: 1920, y: 1080 },
      { x: -300, y: 740 },
    ]) {
      const painted = place(box, from, w);
      const wanted = place(box, to, w);
      expect(t.x + t.scale * painted.x).toBeCloseTo(wanted.x, 9);
      expect(t.y + t.scale * painted.y).toBeCloseTo(wanted.y, 9);
    }
  });
});

describe('visible screens and shapes', () => {
  const screens = [screen('a'), screen('b'), screen('c')];
  const ids = (list: PreviewScreen[]) => list.map((s) => s.uniqueId);

  it.each([
    ['output shows the chosen screen', 'output', 'all', 'b', ['a'], ['b']],
    ['one screen shows the chosen screen', 'input', 'one', 'c', ['a'], ['c']],
    ['one screen without a choice shows the first', 'input', 'one', null, [], ['a']],
    ['all shows ticked screens in screen order', 'input', 'all', 'a', ['c', 'a'], ['a', 'c']],
    ['all with nothing ticked shows every screen', 'input', 'all', 'a', ['gone'], ['a', 'b', 'c']],
    ['a choice that is not a screen shows none', 'output', 'one', 'gone', [], []],
  ] as const)('%s', (_name, mode, scope, chosen, ticked, expected) => {
    expect(ids(visibleScreens(screens, mode, scope, chosen, ticked))).toEqual(expected);
  });

  it('shows nothing without screens', () => {
    expect(visibleScreens([], 'input', 'all', null, [])).toEqual([]);
  });

  it('takes each layer primary polygon of the mode, then its masks in both modes', () => {
    const m1 = rect(1, 1, 1, 1);
    const m2 = rect(2, 2, 1, 1);
    const sl = layer('s1', { inputPolygon: rect(0, 0, 10, 10), outputPolygon: null, maskPolygons: [m1, m2] });
    const mk = layer('m1', { kind: 'mask', inputPolygon: null, outputPolygon: rect(5, 5, 5, 5), maskPolygons: [m2] });
    const shapes = (mode: 'input' | 'output') =>
      buildShapes([screen('x', [sl, mk])], mode).map((s) => `${s.layer.uniqueId}:${s.role}:${s.polygon.points[0].x}`);
    expect(shapes('input')).toEqual(['s1:primary:0', 's1:mask:1', 's1:mask:2', 'm1:mask:2']);
    expect(shapes('output')).toEqual(['s1:mask:1', 's1:mask:2', 'm1:primary:5', 'm1:mask:2']);
  });
});

describe('keeping the side choices valid', () => {
  const screens = [screen('a'), screen('b'), screen('c')];
  const choices = (chosenScreen: string | null, inputScreens: string[]): SideChoices => ({
    ...initialSideChoices,
    chosenScreen,
    inputScreens,
  });

  it.each([
    ['first load picks the first screen and ticks all', null, [], 'a', ['a', 'b', 'c']],
    ['a vanished choice falls back to the first screen', 'gone', ['b'], 'a', ['b']],
    ['vanished ticks are dropped', 'b', ['x', 'c', 'y'], 'b', ['c']],
    ['un-ticking the last screen ticks them all again', 'b', [], 'b', ['a', 'b', 'c']],
  ])('%s', (_name, chosen, ticked, wantChosen, wantTicked) => {
    expect(repairSideChoices(screens, choices(chosen, ticked))).toMatchObject({
      chosenScreen: wantChosen,
      inputScreens: wantTicked,
    });
  });

  it('leaves valid choices as the same object', () => {
    const valid = choices('b', ['c', 'a']);
    expect(repairSideChoices(screens, valid)).toBe(valid);
    const cleared = choices(null, []);
    expect(repairSideChoices([], cleared)).toBe(cleared);
  });

  it('clears a side that lost its screens', () => {
    expect(repairSideChoices([], choices('a', ['a']))).toMatchObject({ chosenScreen: null, inputScreens: [] });
  });

  it('repairs both sides of the panel, and only when needed', () => {
    const first = repairPanel(initialPanelState, { left: screens, right: [] });
    expect(first.sides.left).toMatchObject({ chosenScreen: 'a', inputScreens: ['a', 'b', 'c'] });
    expect(first.sides.right).toBe(initialPanelState.sides.right);
    expect(repairPanel(first, { left: screens, right: [] })).toBe(first);
  });

  // The overlap rule is for edits of one document; a loaded one starts with every screen ticked.
  describe('after a load', () => {
    const big = [screen('a'), screen('b'), screen('c'), screen('d')];
    const ticked = (inputScreens: string[]): PanelState =>
      updateSide(repairPanel(initialPanelState, { left: screens, right: [] }), 'left', { inputScreens });
    it.each([
      ['a load ticks every screen of the new document', ['a'], { left: 1, right: 0 }, ['a', 'b', 'c', 'd']],
      ['an edit keeps the ticks the document shares', ['a', 'x'], { left: 0, right: 0 }, ['a']],
      ['a load of the other side leaves the ticks', ['b'], { left: 0, right: 1 }, ['b']],
      ['a second load ticks all again', ['c'], { left: 2, right: 0 }, ['a', 'b', 'c', 'd']],
    ])('%s', (_name, before, loads, after) => {
      const next = repairPanel(ticked(before), { left: big, right: [] }, loads);
      expect(next.sides.left.inputScreens).toEqual(after);
      expect(next.loads).toEqual(loads);
      // Repaired once: the same loads again change nothing.
      expect(repairPanel(next, { left: big, right: [] }, loads)).toBe(next);
    });

    it('keeps the chosen screen by the usual rule and clears a side loaded without screens', () => {
      const start = updateSide(ticked(['b']), 'left', { chosenScreen: 'c' });
      expect(repairPanel(start, { left: big, right: [] }, { left: 1, right: 0 }).sides.left).toMatchObject({
        chosenScreen: 'c',
        inputScreens: ['a', 'b', 'c', 'd'],
      });
      expect(repairPanel(start, { left: [], right: [] }, { left: 1, right: 0 }).sides.left).toMatchObject({
        chosenScreen: null,
        inputScreens: [],
      });
    });
  });

  it('ticks a screen at the end and un-ticks it where it is', () => {
    expect(toggleInputScreen(['a', 'b'], 'c')).toEqual(['a', 'b', 'c']);
    expect(toggleInputScreen(['a', 'b', 'c'], 'b')).toEqual(['a', 'c']);
  });
});

describe('reveal selection', () => {
  const screens = [screen('a', [layer('1')]), screen('b', [layer('2'), layer('3', { kind: 'mask' })])];
  const base: PanelState = repairPanel(
    { ...initialPanelState, layout: 'single', singleSide: 'right' },
    { left: screens, right: screens },
  );
  const sel = (kind: SelectionRef['kind'], uniqueId: string, side: SelectionRef['side'] = 'left'): SelectionRef => ({
    side,
    kind,
    uniqueId,
  });

  it('ticks the screen of a slice in the all scope and makes the side the single side', () => {
    const all = updateSide(base, 'left', { inputScope: 'all', inputScreens: ['a'] });
    const next = revealSelection(all, 'left', screens, sel('slice', '2'));
    expect(next.singleSide).toBe('left');
    expect(next.sides.left).toMatchObject({ chosenScreen: 'b', inputScreens: ['a', 'b'] });
    expect(next.sides.right).toBe(all.sides.right);
  });

  it.each([
    [
      'a mask in output mode only chooses its screen',
      { mapMode: 'output' as const, inputScope: 'all' as const },
      sel('mask', '3'),
      'b',
      ['a'],
    ],
    ['a slice in the one scope only chooses its screen', {}, sel('slice', '2'), 'b', ['a']],
    [
      'a screen becomes the chosen screen and stays un-ticked',
      { inputScope: 'all' as const },
      sel('screen', 'b'),
      'b',
      ['a'],
    ],
    ['a layer on no screen changes nothing', {}, sel('slice', 'nowhere'), 'a', ['a']],
    ['a DMX node changes nothing', {}, sel('dmxSlice', '2'), 'a', ['a']],
  ])('%s', (_name, patch, selection, chosen, ticked) => {
    const start = updateSide(base, 'left', { ...patch, inputScreens: ['a'] });
    const next = revealSelection(start, 'left', screens, selection);
    expect(next.singleSide).toBe('left');
    expect(next.sides.left).toMatchObject({ chosenScreen: chosen, inputScreens: ticked });
  });

  it('does nothing for a selection on the other side or a side without screens', () => {
    expect(revealSelection(base, 'left', screens, sel('slice', '2', 'right'))).toBe(base);
    expect(revealSelection(base, 'left', [], sel('slice', '2'))).toBe(base);
    expect(revealSelection(base, 'left', screens, null)).toBe(base);
  });
});

describe('selection visibility', () => {
  const shown = [screen('a', [layer('1'), layer('2', { kind: 'mask' })])];
  const drawn = [
    screen('a', [
      layer('1', { inputPolygon: rect(0, 0, 1, 1) }),
      layer('2', { kind: 'mask', maskPolygons: [rect(0, 0, 1, 1)] }),
      layer('3'),
    ]),
  ];
  const shapes = buildShapes(drawn, 'input');

  it.each([
    ['no selection', null, true],
    ['a selection on the other side', { side: 'right', kind: 'slice', uniqueId: 'x' }, true],
    ['a shown screen', { side: 'left', kind: 'screen', uniqueId: 'a' }, true],
    ['a screen not shown', { side: 'left', kind: 'screen', uniqueId: 'b' }, false],
    ['a slice with a shape', { side: 'left', kind: 'slice', uniqueId: '1' }, true],
    ['a mask drawn through its mask polygon', { side: 'left', kind: 'mask', uniqueId: '2' }, true],
    ['a slice without a shape', { side: 'left', kind: 'slice', uniqueId: '9' }, false],
    ['a slice held but without a shape in the mode', { side: 'left', kind: 'slice', uniqueId: '3' }, false],
    ['a DMX node', { side: 'left', kind: 'dmxScreen', uniqueId: '9' }, true],
  ] as const)('%s: %s', (_name, selection, visible) => {
    expect(selectionVisible(selection, 'left', shown, shapes)).toBe(visible);
    // Looked up through the screens holding the layer, as on a bitmap, the answer is the same.
    const screens = selection?.kind === 'screen' ? shown : drawn;
    expect(selectionVisibleOn(selection, 'left', screens, 'input')).toBe(
      selectionVisible(selection, 'left', screens, buildShapes(screens, 'input')),
    );
    expect(selectionVisibleOn(selection, 'left', screens, 'input')).toBe(visible);
  });

  it('hides a selection only in the single layout on the other side', () => {
    const right: SelectionRef = { side: 'right', kind: 'slice', uniqueId: '1' };
    expect(selectionHidden('single', 'left', right)).toBe(true);
    expect(selectionHidden('single', 'right', right)).toBe(false);
    expect(selectionHidden('split', 'left', right)).toBe(false);
    expect(selectionHidden('single', 'left', null)).toBe(false);
  });
});

describe('colours and definition ids', () => {
  it.each([
    ['', 0],
    ['a', 97],
    ['a.b', 94741],
    ['21002', 47683475],
    ['uniqueId-negative', 1946005482],
    ['polygenelubricants', 2147483648],
    ['\u{1F600}', 1772899],
  ])('hash of %j is %d', (text, hash) => {
    expect(stringHash(text)).toBe(hash);
  });

  it('colours a layer by the hue of its hash', () => {
    expect(layerColor('')).toBe('hsl(0, 70%, 48%)');
    expect(layerColor('a')).toBe('hsl(97, 70%, 48%)');
    expect(layerColor('polygenelubricants')).toBe('hsl(128, 70%, 48%)');
  });

  it('keeps ids apart whose sanitised forms are equal', () => {
    expect(defId('slice-grid', 'left', 'a.b')).toBe('slice-grid-left-a-b-94741');
    expect(defId('slice-grid', 'left', 'a:b')).toBe('slice-grid-left-a-b-95113');
    expect(defId('slice-primary', 'right', 'Ab_9-x y/z')).toMatch(/^slice-primary-right-Ab_9-x-y-z-\d+$/);
  });
});

describe('drawing a large picture in slices', () => {
  // Three shapes per screen in input mode: a slice with one input mask, and a mask.
  const screens = ['a', 'b', 'c', 'd'].map((id) =>
    screen(id, [
      layer(`${id}1`, { inputPolygon: rect(0, 0, 10, 10), maskPolygons: [rect(1, 1, 2, 2)] }),
      layer(`${id}2`, { kind: 'mask', outputPolygon: rect(0, 0, 5, 5) }),
    ]),
  );
  const input: DrawnAs = { mapMode: 'input', labels: false, grid: true };
  const ids = (plan: ReturnType<typeof planDrawing>) => plan.screens.map((p) => `${p.screen.uniqueId}:${p.as.mapMode}`);

  it('costs a screen its shapes, and its labels when they are written', () => {
    expect(drawingCost(screens[0], input)).toBe(2);
    expect(drawingCost(screens[0], { ...input, labels: true })).toBe(3);
    expect(drawingCost(screens[0], { mapMode: 'output', labels: true, grid: true })).toBe(3);
  });

  it('draws new screens in order up to the budget and tells that more follow', () => {
    const first = planDrawing(screens, input, new Map(), 3);
    expect(ids(first)).toEqual(['a:input', 'b:input']);
    expect(first.pending).toBe(true);
    const drawn = new Map(first.screens.map((p) => [p.screen, p.as]));
    const second = planDrawing(screens, input, drawn, 3);
    expect(ids(second)).toEqual(['a:input', 'b:input', 'c:input', 'd:input']);
    expect(second.pending).toBe(false);
  });

  it('keeps drawn screens without cost, so a tick draws only the new screen', () => {
    const drawn = new Map(screens.slice(1).map((s) => [s, input]));
    const plan = planDrawing(screens, input, drawn, 1);
    expect(ids(plan)).toEqual(['a:input', 'b:input', 'c:input', 'd:input']);
    expect(plan.pending).toBe(false);
    expect(planDrawing([screens[2]], input, drawn, 0)).toEqual({
      screens: [{ screen: screens[2], as: input }],
      pending: false,
    });
  });

  it('keeps an outdated drawing beyond the budget until its turn', () => {
    const drawn = new Map(screens.map((s) => [s, input]));
    for (const want of [
      { ...input, labels: true },
      { ...input, grid: false },
      { ...input, mapMode: 'output' as const },
    ]) {
      const plan = planDrawing(screens, want, drawn, 1);
      expect(plan.screens.map((p) => p.as)).toEqual([want, input, input, input]);
      expect(plan.pending).toBe(true);
    }
  });

  it.each([
    [1500, 45, 3000],
    [3000, 90, 3000],
    [4000, 120, 3000],
    [3000, 400, 1500],
    [1500, 1000, 1500],
    [9000, 10, 12000],
  ])('sizes the slice after one of %i units that took %i ms at %i units', (budget, ms, next) => {
    expect(nextSliceBudget(budget, ms)).toBe(next);
  });

  it('joins per-screen bounds to the same content bounds as all shapes together', () => {
    const spread = [
      screen('x', [layer('1', { inputPolygon: rect(-50, 10, 20, 20) })]),
      screen('y', [layer('2', { inputPolygon: rect(300, 2000, 5, 5), maskPolygons: [rect(0, -7, 1, 1)] })]),
      screen('z'),
    ];
    for (const mode of ['input', 'output'] as const) {
      for (const composition of [COMPOSITION, null]) {
        expect(screensContentBounds(spread, mode, composition)).toEqual(
          contentBounds(buildShapes(spread, mode), mode, composition),
        );
      }
    }
  });
});

describe('rows of the tick list', () => {
  it.each([
    ['the top of a long list', 1800, 0, 110, { first: 0, end: 17 }],
    ['the middle', 1800, 22 * 900, 110, { first: 888, end: 917 }],
    ['the bottom', 1800, 22 * 1795, 110, { first: 1783, end: 1800 }],
    ['a short list, whole', 4, 0, 88, { first: 0, end: 4 }],
    ['a list not measured yet', 4, 0, 0, { first: 0, end: 4 }],
    ['no rows', 0, 0, 110, { first: 0, end: 0 }],
  ])('%s', (_name, count, top, height, want) => {
    expect(rowWindow(count, top, height, 22, 12)).toEqual(want);
  });
});

describe('bitmap picture', () => {
  // A screen of n one-shape layers.
  const sized = (id: string, n: number) =>
    screen(
      id,
      Array.from({ length: n }, (_, i) => layer(`${id}.${i}`, { inputPolygon: rect(0, 0, 10, 10) })),
    );

  it('cuts runs over all screens, once a run holds enough shapes', () => {
    const sizes = [1000, 600, RUN_SHAPES, 1, RUN_SHAPES - 1, 2];
    const screens = sizes.map((n, i) => sized(String(i), n));
    expect(screenRuns(screens, 'input')).toEqual([0, 0, 1, 2, 2, 3]);
    // Without output polygons no screen has a shape there: one run.
    expect(screenRuns(screens, 'output')).toEqual([0, 0, 0, 0, 0, 0]);
  });

  // A slice 0..100 with a mask triangle reaching past it, and an U-shaped mask layer beside it.
  const slice = layer('sl', {
    inputPolygon: rect(0, 0, 100, 100),
    maskPolygons: [
      {
        points: [
          { x: 50, y: -50 },
          { x: 150, y: 50 },
          { x: 50, y: 150 },
        ],
      },
    ],
  });
  const u = layer('u', {
    kind: 'mask',
    inputPolygon: {
      points: [
        { x: 200, y: 0 },
        { x: 300, y: 0 },
        { x: 300, y: 100 },
        { x: 270, y: 100 },
        { x: 270, y: 30 },
        { x: 230, y: 30 },
        { x: 230, y: 100 },
        { x: 200, y: 100 },
      ],
    },
  });
  const items = shapeItems(screen('s', [slice, u]), 'input');
  const [primary, clipped, uShape] = items;
  const none: Highlight | null = null;
  const lit: Highlight = { kind: 'slice', uid: 'sl' };

  it.each([
    ['inside the slice', primary, none, 50, 50, true],
    ['beyond the slice', primary, none, 102, 50, false],
    ['on its outline, within half the stroke', primary, none, 100.9, 50, true],
    ['beyond half the stroke', primary, none, 101.5, 50, false],
    ['beyond half the stroke of a selected slice, within its wider one', primary, lit, 101.5, 50, true],
    ['the mask outline inside the slice', clipped, none, 60, 50, true],
    ['the mask outline where it is clipped away', clipped, none, 120, 50, false],
    ['the U-shape on an arm', uShape, none, 210, 80, true],
    ['the U-shape in its notch', uShape, none, 250, 80, false],
  ])('%s', (_name, item, highlight, x, y, hit) => {
    expect(hitsShape(item, highlight, x, y)).toBe(hit);
  });

  // Stacked screens of the same layout, each a slice with a mask, a slice whose label is wider
  // than it, a mask layer with a triangle and the same triangle as a slice; the top one given.
  describe('shapes hidden by those above', () => {
    const tri = {
      points: [
        { x: 0, y: 500 },
        { x: 400, y: 500 },
        { x: 200, y: 800 },
      ],
    };
    const stackedScreen = (n: number) =>
      screen(`s${n}`, [
        layer(`a${n}`, { name: 'A', inputPolygon: rect(0, 0, 400, 200), maskPolygons: [rect(100, 50, 50, 50)] }),
        layer(`w${n}`, { name: 'A name far wider than its slice', inputPolygon: rect(0, 300, 100, 100) }),
        layer(`m${n}`, { kind: 'mask', name: 'M', inputPolygon: rect(500, 0, 300, 300), maskPolygons: [tri] }),
        layer(`t${n}`, { name: 'T', inputPolygon: tri }),
      ]);
    const stack = (count: number) => Array.from({ length: count }, (_, i) => stackedScreen(i));
    // Which shapes of the given screen are hidden, by their layer and role.
    const hiddenOf = (screens: PreviewScreen[], at: number, highlight: Highlight | null = null) => {
      const hidden = hiddenShapes(screens, 'input', highlight);
      return shapeItems(screens[at], 'input')
        .filter((sh) => hidden.has(sh))
        .map((sh) => `${sh.uid.replace(/\d+$/, '')} ${sh.primary ? 'primary' : 'mask'}`);
    };
    const all = ['a primary', 'm primary', 't primary', 'a mask', 'm mask'];

    it.each([
      ['nothing with fewer shapes above than hide one', HIDDEN_UNDER, 0, null, []],
      // The wide label shows past the slices above it; the triangle slice's label lies on no rectangle.
      [
        'all but the wide-labelled and the triangle slice',
        HIDDEN_UNDER + 1,
        0,
        null,
        all.filter((n) => n !== 't primary'),
      ],
      ['nothing on the screens nearer the top', HIDDEN_UNDER + 1, 1, null, []],
      [
        'all but the selected slice, its mask outline with it',
        HIDDEN_UNDER + 1,
        0,
        { kind: 'slice', uid: 'a0' },
        ['m primary', 'm mask'],
      ],
    ] as const)('hides %s', (_name, count, at, highlight, want) => {
      expect(hiddenOf(stack(count), at, highlight).sort()).toEqual([...want].sort());
    });

    // Each run's parts put together give its screens' shapes less the hidden ones, and a run's key
    // stays only while what it paints stays: its shapes, the selected one among them, its names.
    it('paints each run as its kept shapes, under keys that follow them', () => {
      const screens = stack(HIDDEN_UNDER + 12);
      const runOf = screens.map((_, i) => Math.floor(i / 10));
      const runs = runOf[runOf.length - 1] + 1;
      const index = new Map(screens.map((sc, i) => [sc, i]));
      const id = new Map(screens.flatMap((sc) => shapeItems(sc, 'input')).map((sh, i) => [sh, i]));
      const states: Array<[PreviewScreen[], Highlight | null]> = [
        [screens, null],
        [screens.slice(0, -1), null],
        [screens.filter((_, i) => i !== 50), null],
        [screens, { kind: 'slice', uid: `a${screens.length - 1}` }],
        [screens, { kind: 'slice', uid: 'a0' }],
        [screens.slice(0, -1), { kind: 'slice', uid: 'a0' }],
        [screens, { kind: 'screen', uid: 's3' }],
      ];
      const painted = new Map<string, string>();
      // The covers' numbers are shared by the walks, as over one payload; hiddenShapes numbers its own.
      const covers = new CoverIds();
      for (const [visible, highlight] of states) {
        const h = new HiddenShapes(visible, 'input', highlight, covers);
        h.walk();
        const { wanted, order } = runPlan(index, runOf, h);
        const hidden = hiddenShapes(visible, 'input', highlight);
        const got = new Map<number, number[]>();
        for (const k of order) {
          const scene = wanted.get(k)!.scene();
          if (k >= runs)
            got.set(Math.floor(k - runs), [
              ...(got.get(Math.floor(k - runs)) ?? []),
              ...scene.shapes.map((sh) => id.get(sh)!),
            ]);
          const lit = scene.shapes.filter((sh) => sh.uid === highlight?.uid).map((sh) => id.get(sh));
          const what = JSON.stringify([
            scene.shapes.map((sh) => id.get(sh)),
            lit,
            scene.frames.map((f) => f.uid),
            scene.lines,
          ]);
          // The same key always paints the same.
          expect(painted.get(wanted.get(k)!.content) ?? what).toBe(what);
          painted.set(wanted.get(k)!.content, what);
        }
        const want = new Map<number, number[]>();
        visible.forEach((sc) => {
          const kept = shapeItems(sc, 'input').filter((sh) => !hidden.has(sh));
          const r = runOf[index.get(sc)!];
          if (kept.length > 0) want.set(r, [...(want.get(r) ?? []), ...kept.map((sh) => id.get(sh)!)]);
        });
        expect(got).toEqual(want);
      }
    });

    // A tick works the hidden shapes out from the walk before it, and the plan takes over the
    // runs it leaves alone; both must come out as a walk and a plan from the start.
    describe('after a tick', () => {
      // Stacked screens, every third of a layout moved by a unit (covers of its own), each layout
      // deep enough to hide its lowest screens; on runs of 10.
      const moved = (n: number) =>
        screen(`s${n}`, [
          layer(`a${n}`, { name: 'A', inputPolygon: rect(1, 0, 400, 200), maskPolygons: [rect(100, 50, 50, 50)] }),
          layer(`m${n}`, { kind: 'mask', name: 'M', inputPolygon: rect(500, 0, 300, 300), maskPolygons: [tri] }),
        ]);
      const payload = Array.from({ length: 4 * HIDDEN_UNDER }, (_, i) => (i % 3 === 0 ? moved(i) : stackedScreen(i)));
      const index = new Map(payload.map((sc, i) => [sc, i]));
      const runOf = payload.map((_, i) => Math.floor(i / 10));
      const top = payload.length - 1;
      const deep = top - HIDDEN_UNDER;
      const without =
        (...gone: number[]) =>
        (i: number) =>
          !gone.includes(i);
      const lowSlice: Highlight = { kind: 'slice', uid: 'a2' };
      // Each case: the screens shown in turn (from all of them), with the highlight, and whether only
      // a few screens near the top changed: then the walk stops well short of the bottom and the
      // runs below are taken over.
      type Step = [(i: number) => boolean, Highlight | null, boolean?];
      const cases: Array<[string, Step[]]> = [
        [
          'the top screens un-ticked one by one, then ticked again',
          [
            [without(top), null, true],
            [without(top, top - 1), null, true],
            [without(top, top - 1, top - 2), null, true],
            [without(top - 1), null, true],
            [() => true, null, true],
          ],
        ],
        [
          'screens about the reach of the covers above',
          [
            [without(deep), null],
            [without(deep, deep + 1, deep - 1), null],
            [without(deep + 1, top), null],
            [without(deep - 2, deep + 3, 3, 10), null],
            [without(0), null],
          ],
        ],
        [
          'with a slice selected low down, then another',
          [
            [() => true, lowSlice],
            [without(top), lowSlice, true],
            [without(top, deep), lowSlice],
            [without(top, deep), { kind: 'slice', uid: `a${top - 3}` }],
            [without(deep), { kind: 'slice', uid: `a${top - 3}` }],
          ],
        ],
        [
          'many screens at once, and a single one left',
          [
            [(i) => i % 2 === 0, null],
            [(i) => i % 2 === 0 && i !== top - 1, null],
            [(i) => i === 5, null],
            [() => true, null],
          ],
        ],
      ];
      const id = new Map(payload.flatMap((sc) => shapeItems(sc, 'input')).map((sh, i) => [sh, i]));
      const ids = (shapes: readonly ShapeItem[]) => shapes.map((sh) => id.get(sh));
      const planned = (plan: ReturnType<typeof runPlan>) =>
        plan.order.map((k) => {
          const want = plan.wanted.get(k)!;
          const scene = want.scene();
          return [k, want.content, ids(scene.shapes), scene.frames.map((f) => f.uid), scene.lines, scene.highlight];
        });

      it.each(cases)('%s', (_name, steps) => {
        // Counts the screens whose covers a walk looks up.
        let looked = 0;
        const covers = new (class extends CoverIds {
          override of(items: readonly ShapeItem[]) {
            looked++;
            return super.of(items);
          }
        })();
        let fast = new HiddenShapes(payload, 'input', null, covers);
        fast.walk();
        let plan = runPlan(index, runOf, fast);
        for (const [shown, highlight, quick] of steps) {
          const visible = payload.filter((_, i) => shown(i));
          const plain = new HiddenShapes(visible, 'input', highlight, covers);
          plain.walk();
          looked = 0;
          fast = HiddenShapes.after(fast, visible, 'input', highlight, covers, index);
          // A screen at a time, as the page walks in slices.
          while (!fast.walk(0));
          if (quick) expect(looked).toBeLessThan(visible.length - HIDDEN_UNDER / 2);
          expect(fast.kept.map(ids)).toEqual(plain.kept.map(ids));
          const before = plan;
          plan = runPlan(index, runOf, fast, plan);
          expect(planned(plan)).toEqual(planned(runPlan(index, runOf, plain)));
          if (quick) expect(plan.runs.get(1)).toBe(before.runs.get(1));
        }
      });
    });

    it('counts only shapes covering the same pixels: same role, outline and clip', () => {
      const bottom = screen('b', [
        layer('a', { inputPolygon: rect(0, 0, 400, 200), maskPolygons: [rect(100, 50, 50, 50)] }),
      ]);
      const above = (layers: (i: number) => PreviewLayer[]) => [
        bottom,
        ...Array.from({ length: HIDDEN_UNDER }, (_, i) => screen(`s${i}`, layers(i))),
      ];
      const cases = {
        // The slice's outline again, dashed as a mask layer's mask, and the slice's mask unclipped.
        'dashed, unclipped': above((i) => [
          layer(`m${i}`, { kind: 'mask', inputPolygon: rect(0, 300, 10, 10), maskPolygons: [rect(0, 0, 400, 200)] }),
          layer(`n${i}`, { kind: 'mask', inputPolygon: rect(100, 50, 50, 50) }),
        ]),
        'moved by a unit': above((i) => [
          layer(`a${i}`, { inputPolygon: rect(1, 0, 400, 200), maskPolygons: [rect(100, 50, 50, 50)] }),
        ]),
        'the same': above((i) => [
          layer(`a${i}`, { inputPolygon: rect(0, 0, 400, 200), maskPolygons: [rect(100, 50, 50, 50)] }),
        ]),
      };
      expect(
        Object.fromEntries(Object.entries(cases).map(([name, screens]) => [name, hiddenOf(screens, 0).sort()])),
      ).toEqual({
        'dashed, unclipped': [],
        'moved by a unit': [],
        'the same': ['a mask', 'a primary'],
      });
    });
  });

  it('hits a screen frame anywhere inside it, its transparent fill included', () => {
    const f = frameItem(screen('s'));
    expect([hitsFrame(f, null, 960, 540), hitsFrame(f, null, 1920.4, 0), hitsFrame(f, null, 1921, 540)]).toEqual([
      true,
      true,
      false,
    ]);
  });

  it.each([
    // A 100 × 10 slice at 100, 100 on a 860 × 360 bitmap at scale 1: its label is wider than it.
    ['a shape with its label and outline', { kind: 'mask', uid: 'x' }, 1, 0, 0, { x: 27, y: 93, w: 246, h: 24 }],
    ['a selected shape with its glow', { kind: 'slice', uid: 'w' }, 1, 0, 0, { x: 9, y: 75, w: 282, h: 60 }],
    ['twice the pixels per unit', null, 2, 0, 0, { x: 54, y: 186, w: 492, h: 48 }],
    ['partly beyond the bitmap', null, 1, 700, 0, { x: 727, y: 93, w: 133, h: 24 }],
    ['wholly beyond the bitmap', null, 1, 2000, 0, { x: 0, y: 0, w: 0, h: 0 }],
  ] as const)('crops a bitmap to %s', (_name, highlight, dpr, offsetX, offsetY, want) => {
    const wide = screen('s', [layer('w', { name: 'A long slice name', inputPolygon: rect(100, 100, 100, 10) })]);
    const settings: PaintSettings = {
      width: 860 * dpr,
      height: 360 * dpr,
      dpr,
      view: { scale: 1, offsetX, offsetY },
      grid: true,
      labels: true,
      font: 'sans-serif',
    };
    const scene = { frames: [], shapes: [...shapeItems(wide, 'input')], highlight };
    expect(sceneCrop(scene, settings)).toEqual(want);
  });

  // A context that records what is drawn, in canvas pixels, with the state each drawing uses.
  function recorder(cropX: number, cropY: number) {
    const ops: { op: string; box: [number, number, number, number] }[] = [];
    let m = [1, 0, 0, 1, 0, 0];
    let path: number[] = [];
    const dev = (x: number, y: number) => [m[0] * x + m[4] + cropX, m[3] * y + m[5] + cropY];
    const state = { fillStyle: '', strokeStyle: '', lineWidth: 1, lineJoin: '', globalAlpha: 1, font: '', dash: '' };
    // What a drawing takes from the state: what is left over from before does not count.
    const style = (op: string) => {
      const { fillStyle, strokeStyle, lineWidth, lineJoin, globalAlpha, font, dash } = state;
      if (op === 'fill' || op === 'fillText')
        return JSON.stringify({ fillStyle, globalAlpha, font: op === 'fill' ? '' : font });
      if (op === 'clip') return '';
      return JSON.stringify({
        strokeStyle,
        lineWidth,
        lineJoin,
        globalAlpha,
        dash,
        font: op === 'strokeText' ? font : '',
      });
    };
    const pathOp = (op: string) => {
      const xs = path.filter((_, i) => i % 2 === 0);
      const ys = path.filter((_, i) => i % 2 === 1);
      const r = (state.lineWidth * m[0]) / 2;
      const box: [number, number, number, number] = [
        Math.min(...xs) - r,
        Math.min(...ys) - r,
        Math.max(...xs) + r,
        Math.max(...ys) + r,
      ];
      ops.push({ op: `${op} ${path.map((v) => v.toFixed(6)).join(' ')} ${style(op)}`, box });
    };
    const textOp = (op: string, text: string, x: number, y: number) => {
      const [dx, dy] = dev(x, y);
      const reach = text.length * 18 * m[0] + 8;
      ops.push({
        op: `${op} ${text} ${dx.toFixed(6)} ${dy.toFixed(6)} ${style(op)}`,
        box: [dx - reach, dy - reach, dx + reach, dy + reach],
      });
    };
    const ctx = {
      ...state,
      miterLimit: 10,
      textAlign: 'start',
      textBaseline: 'alphabetic',
      setTransform: (a: number, b: number, c: number, d: number, e: number, f: number) => (m = [a, b, c, d, e, f]),
      clearRect: () => undefined,
      setLineDash: (d: number[]) => (state.dash = d.join(',')),
      beginPath: () => (path = []),
      moveTo: (x: number, y: number) => path.push(...dev(x, y)),
      lineTo: (x: number, y: number) => path.push(...dev(x, y)),
      closePath: () => undefined,
      fill: () => pathOp('fill'),
      stroke: () => pathOp('stroke'),
      clip: () => pathOp('clip'),
      save: () => undefined,
      restore: () => undefined,
      strokeRect: (x: number, y: number, w: number, h: number) => {
        path = [...dev(x, y), ...dev(x + w, y + h)];
        pathOp('strokeRect');
      },
      fillText: (t: string, x: number, y: number) => textOp('fillText', t, x, y),
      strokeText: (t: string, x: number, y: number) => textOp('strokeText', t, x, y),
      measureText: () => ({ fontBoundingBoxAscent: 13, fontBoundingBoxDescent: 3 }),
    };
    // The styles are read back through the record.
    for (const key of Object.keys(state) as (keyof typeof state)[]) {
      Object.defineProperty(ctx, key, {
        get: () => state[key],
        set: (v) => {
          (state as Record<string, unknown>)[key] = v;
        },
      });
    }
    return { ctx: ctx as unknown as Context, ops };
  }

  // Paints a scene as the painter does: on its crop of the bitmap, skipping what leaves no paint
  // there, and nothing at all when the crop is empty.
  function culledPaint(scene: Scene, s: PaintSettings) {
    const crop = inkCrop(sceneInk(scene), s);
    if (crop.w === 0) return [];
    const { ctx, ops } = recorder(crop.x, crop.y);
    paintScene(ctx, scene, s, crop);
    return ops;
  }

  // A bitmap nine times as large with the same pixels per unit and the view in its middle third:
  // nothing of the scene lies beyond it, so nothing is skipped.
  function fullPaint(scene: Scene, s: PaintSettings) {
    const big: PaintSettings = {
      ...s,
      width: s.width * 3,
      height: s.height * 3,
      view: { scale: s.view.scale / 3, offsetX: (s.view.offsetX + 860) / 3, offsetY: (s.view.offsetY + 360) / 3 },
    };
    const { ctx, ops } = recorder(-s.width, -s.height);
    paintScene(ctx, scene, big, { x: 0, y: 0, w: big.width, h: big.height });
    return ops;
  }

  const onBitmap = (s: PaintSettings) => (o: { box: number[] }) =>
    o.box[2] > 0 && o.box[3] > 0 && o.box[0] < s.width && o.box[1] < s.height;

  // A row of screens, each a slice, a masked slice and a mask layer, at 0, 2000, 4000 ... units.
  const row = Array.from({ length: 6 }, (_, i) => {
    const x = i * 2000;
    const s = screen(`r${i}`, [
      layer(`r${i}a`, { name: `Slice ${i} a`, inputPolygon: rect(x + 100, 100, 800, 400) }),
      layer(`r${i}b`, {
        name: `Slice ${i} b`,
        inputPolygon: rect(x + 1000, 100, 800, 400),
        maskPolygons: [rect(x + 1100, 50, 300, 300)],
      }),
      layer(`r${i}m`, { kind: 'mask', name: `Mask ${i}`, inputPolygon: rect(x + 400, 600, 900, 300) }),
    ]);
    return { ...s, bounds: { ...s.bounds, minX: x, maxX: x + 1920 } };
  });
  const rowScene = (first: number, count: number): Scene => ({
    frames: row.slice(first, first + count).map(frameItem),
    lines: frameLines(row.slice(first, first + count), null),
    shapes: row.slice(first, first + count).flatMap((s) => [...shapeItems(s, 'input')]),
    highlight: null,
  });

  it.each([
    ['the whole row in view', 0.035, 10, 100],
    ['a close view of the second screen', 0.4, -800, 0],
    ['a view across two screens', 0.25, -300, 20],
    ['a view between shapes', 2, -2300, -1100],
    ['a view inside a frame, away from its name', 1, -500, -600],
    ['a view far beyond the row', 1, 20_000, 0],
  ])('paints on its crop what a full paint shows on the bitmap: %s', (_name, scale, offsetX, offsetY) => {
    const s: PaintSettings = {
      width: 860,
      height: 360,
      dpr: 1,
      view: { scale, offsetX, offsetY },
      grid: false,
      labels: true,
      font: 'sans-serif',
    };
    for (const scene of [rowScene(0, 6), rowScene(2, 2), rowScene(5, 1)]) {
      const seen = onBitmap(s);
      expect(
        culledPaint(scene, s)
          .filter(seen)
          .map((o) => o.op),
      ).toEqual(
        fullPaint(scene, s)
          .filter(seen)
          .map((o) => o.op),
      );
    }
  });
});
