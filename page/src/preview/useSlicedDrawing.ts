// Which screens the SVG drawing holds, and as what. A large picture is drawn a slice of screens per
// frame, so the page keeps answering meanwhile; a group already drawn as wanted is kept, so a tick
// or a switch back draws only what changed.
import { useEffect, useMemo, useState } from 'react';
import type { PreviewScreen } from '../types';
import { nextSliceBudget, planDrawing, sameDrawnAs, SLICE_MIN, type DrawnAs } from './preview';

// Drawing runs told apart while screens wait to be shown (the stylesheet has a rule for each).
const HIDDEN_RUNS = 8;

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

// `screens` are all of the side's screens (a new list starts from nothing drawn), `drawing` the
// ones to draw now, as `want` says.
export function useSlicedDrawing(screens: readonly PreviewScreen[], drawing: readonly PreviewScreen[], want: DrawnAs) {
  const { mapMode, labels, grid } = want;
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
  const plan = useMemo(
    () => planDrawing(drawing, { mapMode, labels, grid }, drawnAs, drawn.budget),
    [drawing, mapMode, labels, grid, drawnAs, drawn.budget],
  );
  // Screens that first appear while a large picture is drawn in slices stay unpainted until the
  // last slice, then show in one step: painting the growing picture on every slice would cost
  // slices times the picture. Screens already shown stay shown meanwhile. Runs are told apart by
  // a number that comes round again only after many runs.
  const run = plan.pending ? drawn.run || (drawn.lastRun % HIDDEN_RUNS) + 1 : 0;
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
  return {
    // The screens drawn, each as it is drawn, and whether slices are still due.
    plan,
    // The drawing run under way (0: none), and the one a screen first appeared in.
    run,
    runOf: (screen: PreviewScreen) => drawnRuns.get(screen) ?? run,
  };
}

function sameDrawing(a: ReadonlyMap<PreviewScreen, DrawnAs>, b: ReadonlyMap<PreviewScreen, DrawnAs>): boolean {
  if (a.size !== b.size) return false;
  for (const [screen, as] of a) {
    const other = b.get(screen);
    if (!other || !sameDrawnAs(other, as)) return false;
  }
  return true;
}
