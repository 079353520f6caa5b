// One side's drawing surface: fitted view, wheel zoom, drag pan, and click selection.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import type { DocSide, NodeKind, PreviewBounds, PreviewScreen, SelectionRef } from '../types';
import {
  CANVAS_HEIGHT,
  CANVAS_WIDTH,
  clientDeltaToCanvas,
  clientToCanvas,
  fitView,
  gestureTransform,
  insideBox,
  isSelected,
  panView,
  pressTravel,
  sameView,
  screenShapes,
  screensContentBounds,
  selectionVisible,
  selectionVisibleOn,
  showGrid,
  showLabels,
  visibleScreens,
  zoomAt,
  type BoxRect,
  type InputScope,
  type MapMode,
  type PreviewView,
  type Shape,
} from './preview';
import { bitmapShapes, frameLines } from './paint';
import { useBitmapPicture } from './bitmapPicture';
import { Composition, FrameLines, ScreenDefinitions, ScreenFrame, ScreenLayers, sliceHues, Tiles } from './svgShapes';
import { useSlicedDrawing } from './useSlicedDrawing';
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
// Quiet time after the last wheel step before the SVG is redrawn at the new view.
const WHEEL_SETTLE_MS = 100;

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
  const shapeCount = useMemo(() => {
    let n = 0;
    for (const screen of visible) n += screenShapes(screen, mapMode).length;
    return n;
  }, [visible, mapMode]);
  // A large picture is painted on a bitmap instead; the SVG then holds no screen of it.
  const onBitmap = shapeCount > bitmapShapes(inDesktopWindow());
  // The drawing's shapes in one list, for the SVG only: on hundreds of thousands of shapes the list
  // alone takes a tick a good part of its time. A plain loop: a flatMap takes many times as long.
  const shapes = useMemo(() => {
    const all: Shape[] = [];
    if (onBitmap) return all;
    for (const screen of visible) for (const shape of screenShapes(screen, mapMode)) all.push(shape);
    return all;
  }, [visible, mapMode, onBitmap]);
  // Whether the selection shows; on the bitmap its own shapes are looked up.
  const seen = useMemo(
    () =>
      onBitmap
        ? selectionVisibleOn(selection, side, visible, mapMode)
        : selectionVisible(selection, side, visible, shapes),
    [selection, side, visible, mapMode, onBitmap, shapes],
  );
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
  // The view a settle asked for, until it is drawn.
  const settling = useRef<PreviewView | null>(null);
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
  const showLive = (next: PreviewView) => {
    const stage = stageRef.current;
    const svg = svgRef.current;
    if (!stage || !svg) return;
    live.current = next;
    movePicture(svg, stage, committed.current, next);
    stage.setAttribute('data-gesture', '');
    placeBitmap();
  };
  // The new SVG view and the removed picture transform reach the screen in the same frame.
  useLayoutEffect(() => {
    committed.current = view;
    drag.current = drag.current && { ...drag.current, view };
    const asked = settling.current === view;
    settling.current = null;
    // Wheel steps that came after the settle asked for this view go on from it.
    if (asked && live.current && !sameView(live.current, view)) showLive(live.current);
    else clearLive();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- clearLive and showLive work on refs only
  }, [view]);
  const settle = () => {
    window.clearTimeout(settleTimer.current);
    const next = live.current;
    if (!next) return;
    // The same view would not re-render, and so would leave the picture moved.
    if (sameView(next, committed.current)) clearLive();
    else {
      settling.current = next;
      setView(next);
    }
  };
  useEffect(() => () => window.clearTimeout(settleTimer.current), []);

  const labels = showLabels(view.scale);
  const grid = showGrid(view.scale);
  // The bitmap's tooltip would cover the whole SVG drawing.
  useEffect(() => {
    if (!onBitmap) titleRef.current?.remove();
  }, [onBitmap]);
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
  // The SVG drawing, a slice of screens per frame; it holds no screen of a picture on the bitmap.
  const { plan, run, runOf } = useSlicedDrawing(screens, onBitmap ? NO_SCREENS : visible, { mapMode, labels, grid });
  const keys = useMemo(() => new Map(screens.map((screen, i) => [screen, i])), [screens]);
  const hues = useMemo(() => (grid && !onBitmap ? sliceHues(shapes) : ''), [grid, onBitmap, shapes]);
  const framed = selection && selection.side === side && selection.kind === 'screen' ? selection.uniqueId : null;
  const lines = useMemo(
    () =>
      frameLines(
        plan.screens.map((p) => p.screen),
        framed,
      ),
    [plan.screens, framed],
  );

  let empty: string | null = null;
  if (screens.length === 0) empty = 'Load XML on this side to preview geometry.';
  else if (visible.length === 0) empty = 'No visible screens for current preview controls.';
  else if (shapeCount === 0 && !(mapMode === 'input' && compositionBounds)) {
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

  const selectedLayer =
    selection && selection.side === side && (selection.kind === 'slice' || selection.kind === 'mask')
      ? selection
      : null;
  const input = mapMode === 'input';
  const eagerTitles = shapeCount <= EAGER_TITLES;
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
            <FrameLines lines={lines} />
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

const NO_SCREENS: readonly PreviewScreen[] = [];

// Up to this many shapes every shape has its tooltip element from the start.
const EAGER_TITLES = 3000;

function layerName(shapes: readonly Shape[], kind: string | null, uniqueId: string | null): string | null {
  const shape = shapes.find((s) => s.layer.kind === kind && s.layer.uniqueId === uniqueId);
  return shape ? shape.layer.name : null;
}

function hasLayer(screen: PreviewScreen, ref: SelectionRef): boolean {
  return screen.layers.some((l) => l.uniqueId === ref.uniqueId && l.kind === ref.kind);
}
