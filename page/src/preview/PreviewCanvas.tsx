// One side's drawing surface: fitted view, wheel zoom, drag pan, and click selection.
import {
  Fragment,
  memo,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
} from 'react';
import type { DocSide, NodeKind, PreviewBounds, PreviewScreen, SelectionRef } from '../types';
import {
  CANVAS_HEIGHT,
  CANVAS_WIDTH,
  centroid,
  clientDeltaToCanvas,
  clientToCanvas,
  defId,
  fitView,
  gestureTransform,
  GRID_TILE,
  gridTint,
  insideBox,
  isSelected,
  layerColor,
  layerHue,
  layerTint,
  nextSliceBudget,
  panView,
  planDrawing,
  pointsAttr,
  pressTravel,
  sameDrawnAs,
  sameView,
  screenShapes,
  screensContentBounds,
  selectionVisible,
  showGrid,
  showLabels,
  SLICE_MIN,
  visibleScreens,
  zoomAt,
  type BoxRect,
  type DrawnAs,
  type InputScope,
  type MapMode,
  type PreviewView,
  type Shape,
} from './preview';
import { bitmapShapes } from './paint';
import { useBitmapPicture } from './bitmapPicture';
import { inDesktopWindow } from '../native';

export interface PreviewCanvasProps {
  side: DocSide;
  screens: readonly PreviewScreen[];
  mapMode: MapMode;
  compositionBounds: PreviewBounds | null;
  inputScope: InputScope;
  selectedScreenId: string | null;
  selectedInputScreenIds: readonly string[];
  selection: SelectionRef | null;
  onSelectNode: (ref: SelectionRef) => void;
  onRevealSelection: () => void;
}

// Largest travel (CSS pixels) during a press for which it still counts as a click.
const CLICK_SLOP = 3;
// Drawing runs told apart while screens wait to be shown (the stylesheet has a rule for each).
const HIDDEN_RUNS = 8;

// Quiet time after the last wheel step before the SVG is redrawn at the new view.
const WHEEL_SETTLE_MS = 160;

interface Drag {
  pointerId: number;
  clientX: number;
  clientY: number;
  view: PreviewView;
  // What the press landed on, selected on release when the pointer did not travel.
  hit: SelectionRef | null;
  // The farthest the pointer has been from where it was pressed.
  travel: number;
}

export function PreviewCanvas(props: PreviewCanvasProps) {
  const { side, screens, mapMode, compositionBounds, inputScope, selectedScreenId, selectedInputScreenIds } = props;
  const { selection, onSelectNode, onRevealSelection } = props;

  const visible = useMemo(
    () => visibleScreens(screens, mapMode, inputScope, selectedScreenId, selectedInputScreenIds),
    [screens, mapMode, inputScope, selectedScreenId, selectedInputScreenIds],
  );
  const shapes = useMemo(() => visible.flatMap((screen) => screenShapes(screen, mapMode)), [visible, mapMode]);
  const fitted = useMemo(
    () => fitView(screensContentBounds(visible, mapMode, compositionBounds)),
    [visible, mapMode, compositionBounds],
  );

  // The view follows every new fit (new payload, other screens or mode) but not selection changes.
  const [view, setView] = useState(fitted);
  const [fittedFor, setFittedFor] = useState(fitted);
  if (fittedFor !== fitted) {
    setFittedFor(fitted);
    setView(fitted);
  }

  const stageRef = useRef<HTMLDivElement>(null);
  const svgRef = useRef<SVGSVGElement>(null);
  const bitmapRef = useRef<HTMLCanvasElement>(null);
  const titleRef = useRef<SVGTitleElement | null>(null);
  // The view the bitmap was last painted for.
  const paintedView = useRef<PreviewView | null>(null);
  const drag = useRef<Drag | null>(null);

  // Repainting thousands of shapes takes longer than a frame, so a gesture moves the painted
  // picture (a compositor transform) and the SVG view catches up once the gesture settles.
  const committed = useRef(view);
  const live = useRef<PreviewView | null>(null);
  const settleTimer = useRef<number | undefined>(undefined);
  // The bitmap shows the view it was painted for, moved to look like the view shown now until the
  // bitmap for that view is in.
  const placeBitmap = () => {
    const stage = stageRef.current;
    const bitmap = bitmapRef.current;
    const from = paintedView.current;
    if (!stage || !bitmap || !from) return;
    const to = live.current ?? committed.current;
    if (sameView(from, to)) {
      bitmap.style.transform = '';
      return;
    }
    movePicture(bitmap, stage, from, to);
  };
  const clearLive = () => {
    live.current = null;
    window.clearTimeout(settleTimer.current);
    if (svgRef.current) svgRef.current.style.transform = '';
    stageRef.current?.removeAttribute('data-gesture');
    placeBitmap();
  };
  // The new SVG view and the removed picture transform reach the screen in the same frame.
  useLayoutEffect(() => {
    committed.current = view;
    drag.current = drag.current && { ...drag.current, view };
    clearLive();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- clearLive works on refs only
  }, [view]);
  const showLive = (next: PreviewView) => {
    const stage = stageRef.current;
    const svg = svgRef.current;
    if (!stage || !svg) return;
    live.current = next;
    movePicture(svg, stage, committed.current, next);
    stage.setAttribute('data-gesture', '');
    placeBitmap();
  };
  const settle = () => {
    window.clearTimeout(settleTimer.current);
    const next = live.current;
    if (!next) return;
    // The same view would not re-render, and so would leave the picture moved.
    if (sameView(next, committed.current)) clearLive();
    else setView(next);
  };
  useEffect(() => () => window.clearTimeout(settleTimer.current), []);

  // A large picture is drawn a slice of screens per frame, so the page keeps answering meanwhile;
  // a group already drawn as wanted is kept, so a tick or a switch back draws only what changed.
  const labels = showLabels(view.scale);
  const grid = showGrid(view.scale);
  const [drawn, setDrawn] = useState<DrawnState>(() => ({
    screens,
    as: NOTHING_DRAWN,
    budget: SLICE_MIN,
    at: null,
    runs: NO_RUNS,
    run: 0,
    lastRun: 0,
  }));
  const drawnAs = drawn.screens === screens ? drawn.as : NOTHING_DRAWN;
  const drawnRuns = drawn.screens === screens ? drawn.runs : NO_RUNS;
  // A large picture is painted on a bitmap instead; the SVG then holds no screen of it.
  const onBitmap = shapes.length > bitmapShapes(inDesktopWindow());
  // The bitmap's tooltip would cover the whole SVG drawing.
  useEffect(() => {
    if (!onBitmap) titleRef.current?.remove();
  }, [onBitmap]);
  const plan = useMemo(
    () => planDrawing(onBitmap ? NO_SCREENS : visible, { mapMode, labels, grid }, drawnAs, drawn.budget),
    [onBitmap, visible, mapMode, labels, grid, drawnAs, drawn.budget],
  );
  const picture = useBitmapPicture(
    onBitmap,
    { side, screens, visible, mapMode, view, labels, grid, selection },
    stageRef,
    bitmapRef,
    (painted) => {
      paintedView.current = painted;
      placeBitmap();
    },
  );
  // Screens that first appear while a large picture is drawn in slices stay unpainted until the
  // last slice, then show in one step: painting the growing picture on every slice would cost
  // slices times the picture. Screens already shown stay shown meanwhile. Runs are told apart by
  // a number that comes round again only after many runs.
  const run = plan.pending ? drawn.run || (drawn.lastRun % HIDDEN_RUNS) + 1 : 0;
  const runOf = (screen: PreviewScreen) => drawnRuns.get(screen) ?? run;
  useEffect(() => {
    const next = new Map(plan.screens.map((p) => [p.screen, p.as]));
    if (!plan.pending && sameDrawing(next, drawnAs)) return;
    let timer: number | undefined;
    // Recorded once the frame showing this slice has begun; the record draws the next slice, its
    // size following how long this one took from its record to here.
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => {
        const now = performance.now();
        const budget = plan.pending && drawn.at !== null ? nextSliceBudget(drawn.budget, now - drawn.at) : SLICE_MIN;
        const runs = new Map(drawnRuns);
        for (const p of plan.screens) if (!runs.has(p.screen)) runs.set(p.screen, run);
        setDrawn({
          screens,
          as: next,
          budget,
          at: plan.pending ? now : null,
          runs,
          run,
          lastRun: run || drawn.lastRun,
        });
      }, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
  }, [plan, drawnAs, drawnRuns, run, screens, drawn]);
  const keys = useMemo(() => new Map(screens.map((screen, i) => [screen, i])), [screens]);
  const hues = useMemo(() => (grid && !onBitmap ? sliceHues(shapes) : ''), [grid, onBitmap, shapes]);

  let empty: string | null = null;
  if (screens.length === 0) empty = 'Load XML on this side to preview geometry.';
  else if (visible.length === 0) empty = 'No visible screens for current preview controls.';
  else if (shapes.length === 0 && !(mapMode === 'input' && compositionBounds)) {
    empty = 'No previewable polygons found for current mode.';
  }

  // React's wheel handler is passive; cancelling needs a listener of our own.
  const onWheel = useRef<(e: WheelEvent) => void>(() => undefined);
  // eslint-disable-next-line react-hooks/refs -- the listener always calls the latest render's handler
  onWheel.current = (e: WheelEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const stage = stageRef.current;
    if (!stage) return;
    const p = clientToCanvas(stageBox(stage), e.clientX, e.clientY);
    const before = live.current ?? committed.current;
    const next = zoomAt(before, p.x, p.y, e.deltaY);
    showLive(next);
    window.clearTimeout(settleTimer.current);
    const d = drag.current;
    if (d) {
      // Zooming in mid-drag: the rest of the drag goes on from the zoomed view.
      d.view = panView(next, d.view.offsetX - before.offsetX, d.view.offsetY - before.offsetY);
    } else {
      settleTimer.current = window.setTimeout(settle, WHEEL_SETTLE_MS);
    }
  };
  const boxRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const listener = (e: WheelEvent) => onWheel.current(e);
    box.addEventListener('wheel', listener, { passive: false });
    return () => box.removeEventListener('wheel', listener);
  }, [empty]);

  if (empty !== null) return <p className="preview-empty muted">{empty}</p>;

  // What lies under a client position on the bitmap, as shown now (a gesture may be moving it).
  const bitmapHit = (clientX: number, clientY: number) => {
    const stage = stageRef.current;
    if (!onBitmap || !stage) return null;
    const p = clientToCanvas(stageBox(stage), clientX, clientY);
    const v = live.current ?? committed.current;
    return picture.hitAt((p.x - v.offsetX) / v.scale, (p.y - v.offsetY) / v.scale);
  };
  const onPointerDown = (e: ReactPointerEvent<SVGSVGElement>) => {
    const target = (e.target as Element).closest('[data-kind]');
    let hit: SelectionRef | null = null;
    if (e.button === 0 && target) {
      hit = {
        side,
        kind: target.getAttribute('data-kind') as NodeKind,
        uniqueId: target.getAttribute('data-uid') ?? '',
      };
    } else if (e.button === 0) hit = bitmapHit(e.clientX, e.clientY)?.ref ?? null;
    window.clearTimeout(settleTimer.current);
    const start = live.current ?? committed.current;
    drag.current = { pointerId: e.pointerId, clientX: e.clientX, clientY: e.clientY, view: start, hit, travel: 0 };
    e.currentTarget.setPointerCapture(e.pointerId);
    // A class on the stage only: a re-render or a rule reaching the shapes would restyle them all.
    stageRef.current?.classList.add('dragging');
    showTitle(svgRef.current, titleRef, null);
  };
  const onPointerMove = (e: ReactPointerEvent<SVGSVGElement>) => {
    const d = drag.current;
    const stage = stageRef.current;
    if (!d && onBitmap) hoverTitle(e.clientX, e.clientY);
    if (!d || d.pointerId !== e.pointerId || !stage) return;
    const box = stageBox(stage);
    // The captured pointer never leaves the canvas as far as events go; its position does.
    if (!insideBox(box, e.clientX, e.clientY)) {
      endDrag(e, false);
      return;
    }
    d.travel = pressTravel(d.travel, e.clientX - d.clientX, e.clientY - d.clientY);
    const delta = clientDeltaToCanvas(box, e.clientX - d.clientX, e.clientY - d.clientY);
    showLive(panView(d.view, delta.x, delta.y));
  };
  const endDrag = (e: ReactPointerEvent<SVGSVGElement>, release: boolean) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    drag.current = null;
    stageRef.current?.classList.remove('dragging');
    if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    if (release) d.travel = pressTravel(d.travel, e.clientX - d.clientX, e.clientY - d.clientY);
    const click = d.travel <= CLICK_SLOP;
    // A click keeps the view: its few pixels of travel are a shaky hand, not a pan.
    if (click && live.current) live.current = d.view;
    settle();
    if (release && click && d.hit) onSelectNode(d.hit);
  };
  const fit = () => {
    clearLive();
    setView(fitted);
  };

  const seen = selectionVisible(selection, side, visible, shapes);
  const selectedLayer =
    selection && selection.side === side && (selection.kind === 'slice' || selection.kind === 'mask')
      ? selection
      : null;
  const input = mapMode === 'input';
  const eagerTitles = shapes.length <= EAGER_TITLES;
  // On the bitmap, the tooltip is that of the shape under the pointer, looked up as it moves; over
  // no shape there is no title at all (an empty one shows an empty tooltip).
  const hoverTitle = (clientX: number, clientY: number) => {
    const name = bitmapHit(clientX, clientY)?.name ?? null;
    showTitle(svgRef.current, titleRef, name);
  };
  // A tooltip given on the first hover: the browser's style work for thousands of title
  // elements grows with the size of the drawing.
  const addTitle = (e: ReactPointerEvent<SVGSVGElement>) => {
    if (eagerTitles) return;
    const target = e.target as Element;
    if (target.tagName !== 'polygon' || target.firstElementChild) return;
    const name = layerName(shapes, target.getAttribute('data-kind'), target.getAttribute('data-uid'));
    if (name === null) return;
    const title = document.createElementNS('http://www.w3.org/2000/svg', 'title');
    title.textContent = name;
    target.appendChild(title);
  };

  return (
    <div
      ref={boxRef}
      className="preview-canvas"
      data-side={side}
      data-hiding={run || undefined}
      aria-busy={plan.pending || picture.busy || undefined}
    >
      <div ref={stageRef} className="preview-stage">
        <svg
          ref={svgRef}
          className="preview-svg"
          viewBox={`0 0 ${CANVAS_WIDTH} ${CANVAS_HEIGHT}`}
          width="100%"
          height={CANVAS_HEIGHT}
          onPointerOver={addTitle}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={(e) => endDrag(e, true)}
          onPointerCancel={(e) => endDrag(e, false)}
          onPointerLeave={(e) => {
            showTitle(svgRef.current, titleRef, null);
            endDrag(e, false);
          }}
          onLostPointerCapture={(e) => endDrag(e, false)}
        >
          <rect x={0} y={0} width={CANVAS_WIDTH} height={CANVAS_HEIGHT} fill="#0f0f0f" />
          <defs>
            {/* Blended in sRGB like every other paint: in the filters' default linear space the
                shadow below a translucent fill washes it out, and the bitmap could not match. */}
            <filter
              id={`preview-shadow-${side}`}
              x="-20%"
              y="-20%"
              width="140%"
              height="140%"
              colorInterpolationFilters="sRGB"
            >
              <feDropShadow dx="0" dy="0" stdDeviation="6" floodColor="#80ffd2" floodOpacity="0.55" />
            </filter>
            <Tiles side={side} hues={hues} />
            {plan.screens.map(({ screen, as }) => (
              <ScreenDefinitions
                key={`d${keys.get(screen)}`}
                side={side}
                screen={screen}
                mapMode={as.mapMode}
                grid={as.grid}
              />
            ))}
          </defs>
          <g className="preview-view" transform={`translate(${view.offsetX} ${view.offsetY}) scale(${view.scale})`}>
            {input && compositionBounds && <Composition bounds={compositionBounds} />}
            {plan.screens.map(({ screen }) => (
              <ScreenFrame
                key={`f${keys.get(screen)}`}
                screen={screen}
                run={runOf(screen)}
                selected={isSelected(selection, side, 'screen', screen.uniqueId)}
              />
            ))}
            {plan.screens.map(({ screen, as }) => (
              <ScreenLayers
                key={`l${keys.get(screen)}`}
                side={side}
                screen={screen}
                run={runOf(screen)}
                mapMode={as.mapMode}
                labels={as.labels}
                grid={as.grid}
                titles={eagerTitles}
                selected={selectedLayer && hasLayer(screen, selectedLayer) ? selectedLayer : null}
              />
            ))}
          </g>
        </svg>
        {onBitmap && <canvas ref={bitmapRef} className="preview-bitmap" />}
      </div>
      <button type="button" className="preview-fit" onClick={fit}>
        Fit
      </button>
      {!seen && (
        <div className="preview-hint">
          <span>Selected item is outside current preview filters.</span>
          <button type="button" onClick={onRevealSelection}>
            Reveal Selection
          </button>
        </div>
      )}
    </div>
  );
}

// Shows a picture painted for view `from` as if painted for `to`.
function movePicture(el: HTMLElement | SVGElement, stage: HTMLElement, from: PreviewView, to: PreviewView) {
  const t = gestureTransform({ width: stage.clientWidth, height: stage.clientHeight }, from, to);
  el.style.transform = `translate(${t.x}px, ${t.y}px) scale(${t.scale})`;
}

// Puts the bitmap's tooltip on the svg, or takes it away.
function showTitle(svg: SVGSVGElement | null, ref: { current: SVGTitleElement | null }, name: string | null) {
  let title = ref.current;
  if (name === null || !svg) {
    title?.remove();
    return;
  }
  if (!title) ref.current = title = document.createElementNS('http://www.w3.org/2000/svg', 'title');
  if (title.textContent !== name) title.textContent = name;
  if (title.parentNode !== svg) svg.insertBefore(title, svg.firstChild);
}

// The stage is the svg's untransformed box: pointer positions are read against it even while a
// gesture moves the svg itself.
function stageBox(stage: HTMLElement): BoxRect {
  const r = stage.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

interface DrawnState {
  // The screens the record belongs to: a new payload starts from nothing drawn.
  screens: readonly PreviewScreen[];
  as: ReadonlyMap<PreviewScreen, DrawnAs>;
  // Size of the next slice, and when this record was made while slices were still due.
  budget: number;
  at: number | null;
  // The drawing run each screen first appeared in (0: at once), the run under way (0: none) and
  // the last one begun.
  runs: ReadonlyMap<PreviewScreen, number>;
  run: number;
  lastRun: number;
}

const NOTHING_DRAWN: ReadonlyMap<PreviewScreen, DrawnAs> = new Map();
const NO_RUNS: ReadonlyMap<PreviewScreen, number> = new Map();
const NO_SCREENS: readonly PreviewScreen[] = [];

// Up to this many shapes every shape has its tooltip element from the start.
const EAGER_TITLES = 3000;

function layerName(shapes: readonly Shape[], kind: string | null, uniqueId: string | null): string | null {
  const shape = shapes.find((s) => s.layer.kind === kind && s.layer.uniqueId === uniqueId);
  return shape ? shape.layer.name : null;
}

function sameDrawing(a: ReadonlyMap<PreviewScreen, DrawnAs>, b: ReadonlyMap<PreviewScreen, DrawnAs>): boolean {
  if (a.size !== b.size) return false;
  for (const [screen, as] of a) {
    const other = b.get(screen);
    if (!other || !sameDrawnAs(other, as)) return false;
  }
  return true;
}

function hasLayer(screen: PreviewScreen, ref: SelectionRef): boolean {
  return screen.layers.some((l) => l.uniqueId === ref.uniqueId && l.kind === ref.kind);
}

// The hues of the slices drawn, as one key: each hue's grid tile is drawn once and every slice's
// own pattern takes its tile from there.
function sliceHues(shapes: readonly Shape[]): string {
  const hues = new Set<number>();
  for (const s of shapes) if (s.role === 'primary' && s.layer.kind === 'slice') hues.add(layerHue(s.layer.uniqueId));
  return [...hues].sort((a, b) => a - b).join(' ');
}

const Tiles = memo(function Tiles({ side, hues }: { side: DocSide; hues: string }) {
  if (hues === '') return null;
  return (
    <>
      {hues.split(' ').map((hue) => {
        const color = `hsl(${hue}, 70%, 48%)`;
        return (
          <pattern key={hue} id={tileId(side, hue)} width={GRID_TILE} height={GRID_TILE} patternUnits="userSpaceOnUse">
            <rect width={GRID_TILE} height={GRID_TILE} fill={color} fillOpacity={0.2} />
            <path d="M 0 0 L 40 0 L 40 40" fill="none" stroke={color} strokeOpacity={0.9} strokeWidth={2} />
            <path d="M 20 0 L 20 40 M 0 20 L 40 20" fill="none" stroke={color} strokeOpacity={0.5} strokeWidth={1.2} />
          </pattern>
        );
      })}
    </>
  );
});

function tileId(side: DocSide, hue: number | string): string {
  return `slice-tile-${side}-${hue}`;
}

// Each slice's own grid pattern (drawn by its hue's tile) while grids are drawn, and its clip
// shape where its mask outlines are clipped to it. A definition nothing draws with is left out:
// thousands of them cost the browser much work (the embedded view most of all).
const ScreenDefinitions = memo(function ScreenDefinitions({
  side,
  screen,
  mapMode,
  grid,
}: {
  side: DocSide;
  screen: PreviewScreen;
  mapMode: MapMode;
  grid: boolean;
}) {
  return (
    <g>
      {screenShapes(screen, mapMode).map((shape, i) => {
        if (shape.role !== 'primary' || shape.layer.kind !== 'slice') return null;
        const { uniqueId } = shape.layer;
        const clips = mapMode === 'input' && shape.layer.maskPolygons.length > 0;
        return (
          <Fragment key={i}>
            {grid && <pattern id={defId('slice-grid', side, uniqueId)} href={`#${tileId(side, layerHue(uniqueId))}`} />}
            {clips && (
              <clipPath id={defId('slice-primary', side, uniqueId)}>
                <polygon points={pointsAttr(shape.polygon)} />
              </clipPath>
            )}
          </Fragment>
        );
      })}
    </g>
  );
});

function Composition({ bounds }: { bounds: PreviewBounds }) {
  return (
    <g className="preview-composition">
      <rect
        x={bounds.minX}
        y={bounds.minY}
        width={bounds.width}
        height={bounds.height}
        fill="transparent"
        stroke="#80ffd2"
        strokeWidth={2}
        strokeDasharray="12 6"
      />
      <text x={bounds.minX + 10} y={bounds.minY + 30} fontSize={20} fontWeight="bold" className="preview-text">
        Full Composition
      </text>
    </g>
  );
}

const ScreenFrame = memo(function ScreenFrame({
  screen,
  run,
  selected,
}: {
  screen: PreviewScreen;
  run: number;
  selected: boolean;
}) {
  const b = screen.bounds;
  return (
    <g className="preview-screen" data-run={run || undefined}>
      <rect
        className="preview-frame"
        data-kind="screen"
        data-uid={screen.uniqueId}
        x={b.minX}
        y={b.minY}
        width={b.width}
        height={b.height}
        fill="transparent"
        stroke={selected ? '#80ffd2' : '#2a5244'}
        strokeWidth={selected ? 2 : 1}
        strokeDasharray="8 6"
      />
      <text x={b.minX + 10} y={b.minY + 20} fontSize={18} className="preview-text preview-screen-name">
        {screen.name}
      </text>
    </g>
  );
});

interface ScreenLayersProps {
  side: DocSide;
  screen: PreviewScreen;
  // The drawing run the screen first appeared in (0 when it appeared at once).
  run: number;
  mapMode: MapMode;
  labels: boolean;
  // Whether slices are filled with their grid pattern or, too small for it, with its mean tint.
  grid: boolean;
  // Whether each shape carries its tooltip from the start; otherwise it gets it when first hovered.
  titles: boolean;
  // The selection when it is one of this screen's layers.
  selected: SelectionRef | null;
}

// One screen's shapes in order, each with its label; it changes only with its own props. What
// every shape or label draws alike comes from the stylesheet: tens of thousands of them are drawn
// at once, and each attribute costs every one of them.
const ScreenLayers = memo(function ScreenLayers({
  side,
  screen,
  run,
  mapMode,
  labels,
  grid,
  titles,
  selected,
}: ScreenLayersProps) {
  const input = mapMode === 'input';
  return (
    <g className="preview-layers" data-run={run || undefined}>
      {screenShapes(screen, mapMode).map((shape, i) => {
        const { layer, polygon, role } = shape;
        const slice = layer.kind === 'slice';
        const isSel = isSelected(selected, side, layer.kind, layer.uniqueId);
        const fill = slice
          ? grid
            ? `url(#${defId('slice-grid', side, layer.uniqueId)})`
            : gridTint(layer.uniqueId)
          : layerTint(layer.uniqueId, role === 'mask' ? 34 / 255 : 68 / 255);
        // A slice with an input mask is dimmed so the mask outlines over it stay readable.
        const dimmed = input && slice && role === 'primary' && layer.maskPolygons.length > 0;
        const clipped = input && slice && role === 'mask' && layer.inputPolygon !== null;
        const c = labels && role === 'primary' ? centroid(polygon) : null;
        return (
          <Fragment key={i}>
            <polygon
              className={isSel ? 'preview-shape selected' : 'preview-shape'}
              data-kind={layer.kind}
              data-uid={layer.uniqueId}
              data-role={role}
              points={pointsAttr(polygon)}
              fill={fill}
              fillOpacity={dimmed ? 0.3 : 1}
              stroke={layerColor(layer.uniqueId)}
              strokeWidth={isSel ? 4 : 2}
              strokeDasharray={role === 'mask' ? '8 4' : undefined}
              clipPath={clipped ? `url(#${defId('slice-primary', side, layer.uniqueId)})` : undefined}
              filter={isSel ? `url(#preview-shadow-${side})` : undefined}
            >
              {titles && <title>{layer.name}</title>}
            </polygon>
            {c && (
              <text x={c.x} y={c.y} className="preview-label">
                {layer.name}
              </text>
            )}
          </Fragment>
        );
      })}
    </g>
  );
});
