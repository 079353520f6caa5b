// A canvas's large picture on a bitmap: the visible screens in runs, each run's scene painted by the
// pool and kept, so that a tick, a selection or a switch repaints only the runs it changes; the
// bitmaps are put together once every run wanted is in, and the old picture stays until then.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import type { DocSide, PreviewScreen, SelectionRef } from '../types';
import {
  context2d,
  CoverIds,
  frameItem,
  frameLines,
  HiddenShapes,
  hitsFrame,
  inkCrop,
  hitsShape,
  screenRuns,
  shapeItems,
  sceneInk,
  shapeKind,
  type Highlight,
  type Ink,
  type PaintSettings,
  type Scene,
  type ShapeItem,
  sameHighlight,
} from './paint';
import { type MapMode, type PreviewView } from './preview';
import { paintPool, type Picture } from './paintPool';

export interface PictureInput {
  side: DocSide;
  // Every screen of the side: the runs are cut over them.
  screens: readonly PreviewScreen[];
  visible: readonly PreviewScreen[];
  mapMode: MapMode;
  view: PreviewView;
  labels: boolean;
  grid: boolean;
  selection: SelectionRef | null;
}

interface Run {
  key: string;
  // What the pool holds as this run's scene, and what its picture shows.
  sent: string;
  // Where the scene sent may leave paint.
  ink: Ink | null;
  shows: string;
  picture: Picture | null;
  cancel: (() => void) | null;
}

interface Own {
  id: number;
  runs: Map<number, Run>;
  hidden: HiddenShapes | null;
  // The covers' numbers for the walks over the screens of one payload.
  covers: { screens: readonly PreviewScreen[]; ids: CoverIds } | null;
  // The last plan of runs: kept while only the view changes, its runs taken over by the next.
  plan: RunPlan | null;
}

// Time spent building scenes before the page gets its thread back.
const BUILD_SLICE_MS = 12;

// Shapes painted on one bitmap at most: a run's shapes are painted in parts of this many.
const PART_SHAPES = 500;

let instances = 0;

// A serial number per payload screen: payloads are never changed in place (every load, copy,
// paste, undo and redo brings new screen objects), so the serial names all a screen paints, and
// a new payload's screen never shares one with an old screen, whatever its place in the list.
const screenSerials = new WeakMap<PreviewScreen, number>();
let nextSerial = 1;

function screenSerial(screen: PreviewScreen): number {
  let serial = screenSerials.get(screen);
  if (serial === undefined) screenSerials.set(screen, (serial = nextSerial++));
  return serial;
}

export function highlightOf(selection: SelectionRef | null, side: DocSide): Highlight | null {
  if (!selection || selection.side !== side) return null;
  const { kind, uniqueId } = selection;
  return kind === 'screen' || kind === 'slice' || kind === 'mask' ? { kind, uid: uniqueId } : null;
}

export function useBitmapPicture(
  enabled: boolean,
  input: PictureInput,
  stageRef: RefObject<HTMLDivElement | null>,
  canvasRef: RefObject<HTMLCanvasElement | null>,
  // Told the view of each picture put on the canvas.
  onComposite: (view: PreviewView) => void,
) {
  const { side, screens, visible, mapMode, view, labels, grid, selection } = input;
  const [size, setSize] = useState({ width: 0, height: 0 });
  // The inputs the picture on the canvas was put together for.
  const [painted, setPainted] = useState<object | null>(null);
  const state = useRef<Own | null>(null);
  const composite = useRef(onComposite);
  useEffect(() => {
    composite.current = onComposite;
  });

  // Measured before the first paint, so the canvas is busy from the first frame it shows.
  useLayoutEffect(() => {
    const stage = stageRef.current;
    if (!enabled || !stage) return;
    const measure = () => {
      const r = stage.getBoundingClientRect();
      setSize((s) => (s.width === r.width && s.height === r.height ? s : { width: r.width, height: r.height }));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(stage);
    return () => observer.disconnect();
  }, [enabled, stageRef]);

  const runOf = useMemo(() => (enabled ? screenRuns(screens, mapMode) : []), [enabled, screens, mapMode]);
  const index = useMemo(() => new Map(screens.map((s, i) => [s, i])), [screens]);
  const highlight = useMemo(() => highlightOf(selection, side), [selection, side]);
  const token = useMemo(
    () => ({ visible, mapMode, view, labels, grid, highlight, size, runOf }),
    [visible, mapMode, view, labels, grid, highlight, size, runOf],
  );

  // Everything is let go when the picture is no longer painted on a bitmap.
  useEffect(() => {
    if (!enabled) return;
    const own: Own = { id: ++instances, runs: new Map<number, Run>(), hidden: null, covers: null, plan: null };
    state.current = own;
    return () => {
      const pool = paintPool();
      for (const run of own.runs.values()) release(pool, run);
      state.current = null;
    };
  }, [enabled]);

  useEffect(() => {
    const own = state.current;
    const canvas = canvasRef.current;
    if (!enabled || !own || !canvas || size.width === 0 || size.height === 0) return;
    const pool = paintPool();
    const dpr = window.devicePixelRatio || 1;
    const settings: PaintSettings = {
      width: Math.max(1, Math.round(size.width * dpr)),
      height: Math.max(1, Math.round(size.height * dpr)),
      dpr,
      view,
      grid,
      labels,
      font: getComputedStyle(canvas).fontFamily || 'sans-serif',
    };
    const look = `${settings.width}x${settings.height}@${dpr} ${view.scale} ${view.offsetX} ${view.offsetY} ${grid} ${labels} ${settings.font}`;

    let cancelled = false;
    let later: (() => void) | undefined;
    // Which shapes the others hide follows the screens shown and the selection, not the view.
    let h = own.hidden;
    if (!h || h.visible !== visible || h.mapMode !== mapMode || h.highlight !== highlight) {
      if (own.covers?.screens !== screens) own.covers = { screens, ids: new CoverIds() };
      // A tick's change is worked out from the walk before it.
      own.hidden = h = HiddenShapes.after(h, visible, mapMode, highlight, own.covers.ids, index);
    }
    const walk = () => {
      later = undefined;
      if (h.walk(performance.now() + BUILD_SLICE_MS)) start();
      else later = nextTask(walk);
    };

    const start = () => {
      const { wanted, order } = (own.plan = runPlan(index, runOf, h, own.plan));
      for (const [r, run] of own.runs) {
        if (!wanted.has(r)) {
          release(pool, run);
          own.runs.delete(r);
        }
      }

      const put = () => {
        const ctx = context2d(canvas);
        if (canvas.width !== settings.width || canvas.height !== settings.height) {
          canvas.width = settings.width;
          canvas.height = settings.height;
        }
        ctx.clearRect(0, 0, canvas.width, canvas.height);
        for (const r of order) {
          const picture = own.runs.get(r)?.picture;
          if (picture) ctx.drawImage(picture.image, picture.x, picture.y);
        }
        setPainted(token);
        composite.current(view);
      };
      const due = order.filter((r) => own.runs.get(r)?.shows !== `${wanted.get(r)!.content} ${look}`);
      if (due.length === 0) {
        if (painted !== token) put();
        return;
      }
      let left = due.length;
      const ask = (r: number) => {
        const want = wanted.get(r)!;
        let run = own.runs.get(r);
        if (!run) {
          run = { key: `${own.id}:${r}`, sent: '', ink: null, shows: '', picture: null, cancel: null };
          own.runs.set(r, run);
        }
        const current = run;
        if (current.sent !== want.content) {
          const scene = want.scene();
          pool.scene(current.key, scene);
          current.sent = want.content;
          current.ink = sceneInk(scene);
        }
        current.cancel?.();
        current.cancel = null;
        // A run wholly out of view paints nothing: it needs no painter's turn.
        if (inkCrop(current.ink, settings).w === 0) {
          closePicture(current.picture);
          current.picture = null;
          current.shows = `${want.content} ${look}`;
          if (--left === 0) put();
          return;
        }
        current.cancel = pool.paint(current.key, settings, (picture) => {
          current.cancel = null;
          if (cancelled) {
            closePicture(picture);
            return;
          }
          if (!picture) {
            // The painter was lost: the scene goes again, to another one.
            current.sent = '';
            ask(r);
            return;
          }
          closePicture(current.picture);
          current.picture = picture;
          current.shows = `${want.content} ${look}`;
          if (--left === 0) put();
        });
      };
      // Scenes are built a slice at a time; painting begins with the first.
      let next = 0;
      const build = () => {
        later = undefined;
        const until = performance.now() + BUILD_SLICE_MS;
        while (next < due.length && (next === 0 || performance.now() < until)) ask(due[next++]);
        if (next < due.length) later = nextTask(build);
      };
      build();
    };
    walk();
    return () => {
      cancelled = true;
      later?.();
      for (const run of own.runs.values()) {
        run.cancel?.();
        run.cancel = null;
      }
    };
    // `painted` is read only to skip a composite already shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, token, canvasRef, screens, index]);

  // The topmost shape, else screen frame, at a drawing point: shapes lie above every frame.
  const hitAt = (x: number, y: number): { ref: SelectionRef; name: string | null } | null => {
    if (!enabled) return null;
    for (let i = visible.length - 1; i >= 0; i--) {
      const items = shapeItems(visible[i], mapMode);
      for (let j = items.length - 1; j >= 0; j--) {
        const sh: ShapeItem = items[j];
        if (hitsShape(sh, highlight, x, y)) {
          return { ref: { side, kind: shapeKind(sh), uniqueId: sh.uid }, name: sh.name };
        }
      }
    }
    for (let i = visible.length - 1; i >= 0; i--) {
      const f = frameItem(visible[i]);
      if (hitsFrame(f, highlight, x, y)) return { ref: { side, kind: 'screen', uniqueId: f.uid }, name: null };
    }
    return null;
  };

  // A canvas not laid out has nothing to show, and so nothing to wait for.
  const shown = size.width > 0 && size.height > 0;
  return { busy: enabled && shown && painted !== token, hitAt };
}

// A run's scene as wanted: what it paints, as a key, and the scene itself, built when sent.
export interface WantedRun {
  content: string;
  scene: () => Scene;
}

export interface RunPlan {
  wanted: Map<number, WantedRun>;
  order: number[];
  // What it was planned from, and each run's screens and kept shapes with what it wants: a tick
  // changes a run or two, and the other runs' keys and scenes are taken over as they are.
  from: { index: ReadonlyMap<PreviewScreen, number>; runOf: readonly number[]; h: HiddenShapes };
  runs: Map<number, PlannedRun>;
}

interface PlannedRun {
  members: PreviewScreen[];
  kept: (readonly ShapeItem[])[];
  wants: [number, WantedRun][];
}

// The runs to paint and the order to put them together in, from bottom to top: every frame line of
// the picture, then each run as its screens' names and its shapes in parts. Follows only its
// arguments (the hidden shapes name the visible screens, the mode and the highlight), not the view.
export function runPlan(
  index: ReadonlyMap<PreviewScreen, number>,
  runOf: readonly number[],
  h: HiddenShapes,
  // The plan before, whose runs are taken over where their screens and kept shapes are the same.
  prev: RunPlan | null = null,
): RunPlan {
  const f = prev?.from;
  if (f && f.index === index && f.runOf === runOf && f.h === h) return prev!;
  const { visible, mapMode, highlight } = h;
  const reuse =
    f !== undefined &&
    f.index === index &&
    f.runOf === runOf &&
    f.h.mapMode === mapMode &&
    sameHighlight(f.h.highlight, highlight);
  // The places in `visible` of each run's screens, in order.
  const byRun = new Map<number, number[]>();
  visible.forEach((screen, v) => {
    const i = index.get(screen);
    if (i === undefined) return;
    const r = runOf[i];
    let list = byRun.get(r);
    if (!list) byRun.set(r, (list = []));
    list.push(v);
  });
  const runCount = runOf.length > 0 ? runOf[runOf.length - 1] + 1 : 0;
  const hl = highlight ? `${highlight.kind}:${highlight.uid}` : '';
  const wanted = new Map<number, WantedRun>();
  const runs = new Map<number, PlannedRun>();
  for (const [r, list] of byRun) {
    const members = list.map((v) => visible[v]);
    const keptNow = list.map((v) => h.kept[v]);
    const before = reuse ? prev!.runs.get(r) : undefined;
    if (before && sameItems(before.members, members) && sameItems(before.kept, keptNow)) {
      runs.set(r, before);
      for (const [k, want] of before.wants) wanted.set(k, want);
      continue;
    }
    const wants: [number, WantedRun][] = [];
    // What the run paints: its screens themselves, not their places in the list.
    const content = members.map(screenSerial).join(',');
    const lit =
      highlight !== null &&
      highlight.kind !== 'screen' &&
      members.some((s) => s.layers.some((l) => l.kind === highlight.kind && l.uniqueId === highlight.uid));
    wants.push([
      r,
      {
        content: `names ${content}`,
        scene: () => ({ frames: members.map(frameItem), shapes: [], highlight }),
      },
    ]);
    // The shapes hidden by those above, in other runs too, are left out: the key names the rest.
    const kept: ShapeItem[] = [];
    const which: string[] = [];
    list.forEach((v, m) => {
      const mine = keptNow[m];
      which.push(keptOf(shapeItems(visible[v], mapMode), mine));
      for (const sh of mine) kept.push(sh);
    });
    const shapes = `${mapMode} ${content} ${lit ? hl : ''} kept ${which.join(',')}`;
    // In parts, painted side by side: a run's grids alone take a painter a good while.
    const parts = Math.ceil(kept.length / PART_SHAPES);
    for (let p = 0; p < parts; p++) {
      const part = kept.slice(p * PART_SHAPES, (p + 1) * PART_SHAPES);
      wants.push([
        runCount + r + p / parts,
        {
          content: `${shapes} part ${p}/${parts}`,
          scene: () => ({ frames: [], shapes: part, highlight }),
        },
      ]);
    }
    runs.set(r, { members, kept: keptNow, wants });
    for (const [k, want] of wants) wanted.set(k, want);
  }
  // Below all: every frame line of the picture, once.
  const lines = frameLines(visible, highlight?.kind === 'screen' ? highlight.uid : null);
  if (lines.length > 0) {
    wanted.set(-1, {
      content: `lines ${lines.map((l) => `${l.x} ${l.y} ${l.w} ${l.h} ${l.selected}`).join(',')}`,
      scene: () => ({ frames: [], shapes: [], lines, highlight }),
    });
  }
  return { wanted, order: [...wanted.keys()].sort((a, b) => a - b), from: { index, runOf, h }, runs };
}

function sameItems<T>(a: readonly T[], b: readonly T[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// Which of a screen's shapes are kept, as their places: all of them "a", none "n".
function keptOf(all: readonly ShapeItem[], kept: readonly ShapeItem[]): string {
  if (kept === all || kept.length === all.length) return 'a';
  if (kept.length === 0) return 'n';
  const at: number[] = [];
  let k = 0;
  for (let i = 0; i < all.length && k < kept.length; i++) {
    if (all[i] !== kept[k]) continue;
    at.push(i);
    k++;
  }
  return at.join(' ');
}

// Runs a function in a task of its own, soon after what else the thread has to do, and gives the
// means to call it off. A port message, not a timer: nested timers are held back a few milliseconds
// each, and a long walk takes dozens of turns.
function nextTask(fn: () => void): () => void {
  let off = false;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    if (!off) fn();
  };
  channel.port2.postMessage(null);
  return () => {
    off = true;
    channel.port1.close();
  };
}

function closePicture(picture: Picture | null) {
  if (picture && 'close' in picture.image) picture.image.close();
}

function release(pool: ReturnType<typeof paintPool>, run: Run) {
  run.cancel?.();
  pool.forget(run.key);
  closePicture(run.picture);
}
