// The preview on a document of 1,800 screens: time from choosing "All Selected Screens" to the
// complete picture, the longest task while it is drawn, ticking and switching back, frame times of
// zoom and pan on the big picture, the time from a zoom's or a pan's end to the sharp picture,
// and the renderer's memory. Prints figures; asserts no time. bench/window/ measures the real
// window the same way. QV_BENCH_SCREENS=7200 runs it on 7,200 screens (an 80 MB document, a minute
// more).
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BRIDGE, openSession, OUT_DIR, serveDist, type Session } from '../tests/e2e/harness';
import { eventually, paneButton } from '../tests/e2e/helpers';
import { canvas, canvasCentre, control, previewSide, settled } from '../tests/e2e/previewHelpers';
import { BENCH_DOC, inputShapesPerScreen, previewDocXml } from '../tests/e2e/previewDoc';

const SCREENS = BENCH_DOC.screens;
const PER_SCREEN = inputShapesPerScreen();
const LAYERS_PER_SCREEN = BENCH_DOC.slices + BENCH_DOC.masks;

declare global {
  interface Window {
    __qvBench?: {
      changedAt: number;
      long: number[];
      frames: number[];
      stop: boolean;
      // When the last wheel step and the last pointer release reached the page.
      wheelAt: number;
      upAt: number;
      sharpAt: number;
      watching: boolean;
    };
  }
}

// ---- The renderer process, found among this process's descendants ----

function children(): Map<number, number[]> {
  const map = new Map<number, number[]>();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      map.set(ppid, [...(map.get(ppid) ?? []), Number(name)]);
    } catch {
      // Gone meanwhile.
    }
  }
  return map;
}

function statusKb(pid: number, field: string): number {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
}

// The page's renderer: the largest renderer process below us (the others are spare or utility ones).
function rendererPid(): number {
  const tree = children();
  const found: number[] = [];
  const walk = (pid: number) => {
    for (const c of tree.get(pid) ?? []) {
      try {
        if (readFileSync(`/proc/${c}/cmdline`, 'utf8').includes('--type=renderer')) found.push(c);
      } catch {
        // Gone meanwhile.
      }
      walk(c);
    }
  };
  walk(process.pid);
  if (found.length === 0) throw new Error('no renderer process found');
  return found.sort((a, b) => statusKb(b, 'VmRSS') - statusKb(a, 'VmRSS'))[0];
}

const mb = (kb: number) => Math.round(kb / 1024);

describe.skipIf(!BRIDGE)(`preview of ${SCREENS} screens, ${BENCH_DOC.layout}`, () => {
  let server: Awaited<ReturnType<typeof serveDist>>;
  let s: Session;
  let renderer = 0;
  const file = join(mkdtempSync(join(tmpdir(), 'qv-bench-preview-')), 'screens.xml');
  const figures: Record<string, number | string> = {};
  const page = () => s.page;

  beforeAll(async () => {
    const xml = previewDocXml();
    writeFileSync(file, xml);
    figures.documentMB = Math.round(xml.length / 1e6);
    figures.layers = SCREENS * LAYERS_PER_SCREEN;
    figures.shapesAllScreens = SCREENS * PER_SCREEN;
    server = await serveDist();
    s = await openSession(server.url);
    // Before the change a choice could keep the page busy for minutes.
    page().setDefaultTimeout(900_000);
    s.dialogs.answer('open', file);
    await paneButton(page(), 'left', 'Load XML').click();
    // Thousands of screens take the page a good while to load.
    await eventually(async () => {
      if (await paneButton(page(), 'left', 'Load XML').isDisabled()) throw new Error('still busy');
    }, 280_000);
    renderer = rendererPid();
    await page().evaluate(() => {
      const rec = {
        changedAt: 0,
        long: [] as number[],
        frames: [] as number[],
        stop: true,
        wheelAt: 0,
        upAt: 0,
        sharpAt: 0,
        watching: false,
      };
      window.__qvBench = rec;
      window.addEventListener('wheel', () => (rec.wheelAt = performance.now()), true);
      window.addEventListener('pointerup', () => (rec.upAt = performance.now()), true);
      // The moment a choice reaches the page, before any of its handlers run.
      window.addEventListener('change', () => (rec.changedAt = performance.now()), true);
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) if (e.startTime + e.duration >= rec.changedAt) rec.long.push(e.duration);
      }).observe({ type: 'longtask' });
    });
  }, 300_000);

  afterAll(async () => {
    mkdirSync(OUT_DIR, { recursive: true });
    writeFileSync(join(OUT_DIR, 'preview-bench-figures.json'), `${JSON.stringify(figures, null, 2)}\n`);
    console.log(`preview of ${SCREENS} screens:`, figures);
    await s?.close();
    await server?.close();
  });

  // Runs a choice and waits for the picture it leads to: every expected shape, label and screen
  // name present and one frame painted after that. Gives the time from the choice and the longest
  // task since (tasks under 50 ms are not reported by the browser).
  async function timeChoice(choose: () => Promise<unknown>, shapes: number, screens: number) {
    await page().evaluate(() => {
      window.__qvBench!.long = [];
      window.__qvBench!.changedAt = Infinity;
    });
    const choosing = choose();
    const ms = await page().evaluate(
      ([n, names, layers]) =>
        new Promise<number>((done) => {
          const complete = () => {
            const box = document.querySelector('.preview-canvas[data-side="left"]');
            const view = box?.querySelector('.preview-view');
            if (!box || !view || box.closest('[aria-busy="true"]') || box.querySelector('[aria-busy="true"]'))
              return false;
            // A large picture is painted on a bitmap, complete once the canvas is no longer busy.
            if (box.querySelector('.preview-bitmap')) return true;
            const scale = Number(/scale\((\S+)\)/.exec(view.getAttribute('transform') ?? '')?.[1]);
            // Live collections: counting them again is cheap while nothing changed.
            return (
              view.getElementsByTagName('polygon').length === n &&
              view.getElementsByClassName('preview-screen-name').length === names &&
              view.getElementsByClassName('preview-label').length === (scale > 0.14 ? layers : 0)
            );
          };
          const poll = () => {
            // Not before the choice has reached the page.
            if (window.__qvBench!.changedAt !== Infinity && complete())
              requestAnimationFrame(() => done(performance.now() - window.__qvBench!.changedAt));
            else requestAnimationFrame(poll);
          };
          requestAnimationFrame(poll);
        }),
      [shapes, screens, screens * LAYERS_PER_SCREEN] as const,
    );
    await choosing;
    const long = await page().evaluate(() => window.__qvBench!.long);
    if (process.env.QV_BENCH_VERBOSE) console.log('long tasks:', long.map(Math.round).join(' '));
    return { ms: Math.round(ms), longestTask: long.length ? Math.round(Math.max(...long)) : '< 50' };
  }

  // Time until the canvas has no slice left to draw.
  async function drawn(): Promise<number> {
    const t0 = Date.now();
    await page().waitForFunction(() => !document.querySelector('.preview-canvas[aria-busy="true"]'), undefined, {
      polling: 100,
    });
    return Date.now() - t0;
  }

  // Watches, frame by frame from before a gesture, for the first frame after its last event in
  // which the picture is sharp: the gesture settled and nothing left to paint.
  function watchSharp(): Promise<void> {
    return page().evaluate(() => {
      const rec = window.__qvBench!;
      rec.sharpAt = 0;
      rec.watching = true;
      const tick = (t: number) => {
        const box = document.querySelector('.preview-canvas[data-side="left"]');
        const sharp = box && !box.querySelector('.preview-stage[data-gesture]') && !box.matches('[aria-busy="true"]');
        const last = Math.max(rec.wheelAt, rec.upAt);
        if (sharp && last > 0 && rec.sharpAt < last) rec.sharpAt = t;
        if (rec.watching) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
  }

  // Time from the gesture's last event to that frame, once the picture is sharp again.
  async function sharpAfterGesture(): Promise<number> {
    await page().waitForFunction(() => {
      const rec = window.__qvBench!;
      return rec.sharpAt > Math.max(rec.wheelAt, rec.upAt);
    });
    return page().evaluate(() => {
      const rec = window.__qvBench!;
      rec.watching = false;
      return Math.round(rec.sharpAt - Math.max(rec.wheelAt, rec.upAt));
    });
  }

  function labelCount(): Promise<number> {
    return canvas(page(), 'left').locator('.preview-label').count();
  }

  // Gaps between frames while a gesture runs and settles.
  async function frameTimes(gesture: () => Promise<void>) {
    await page().evaluate(() => {
      const rec = window.__qvBench!;
      rec.frames = [];
      rec.stop = false;
      const tick = (t: number) => {
        rec.frames.push(t);
        if (!rec.stop) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    await gesture();
    await settled(page(), 'left');
    await page().evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const stamps = await page().evaluate(() => {
      window.__qvBench!.stop = true;
      return window.__qvBench!.frames;
    });
    const gaps = stamps
      .slice(1)
      .map((t, i) => t - stamps[i])
      .sort((a, b) => a - b);
    const pick = (q: number) => Math.round(gaps[Math.min(gaps.length - 1, Math.floor(q * gaps.length))] * 10) / 10;
    return { median: pick(0.5), p95: pick(0.95), max: pick(1) };
  }

  it('draws all screens, ticks one, and goes back to one screen', async () => {
    await page().locator('.preview-panel').scrollIntoViewIfNeeded();
    await page().evaluate(() => new Promise((r) => setTimeout(r, 500)));
    const oneKb = statusKb(renderer, 'VmRSS');
    figures.rendererOneScreenMB = mb(oneKb);
    // From here the peak is that of the big picture alone.
    writeFileSync(`/proc/${renderer}/clear_refs`, '5');

    const all = await timeChoice(
      () => control(page(), 'left', 'Input Scope').selectOption('all'),
      SCREENS * PER_SCREEN,
      SCREENS,
    );
    figures.allScreensMs = all.ms;
    figures.allScreensLongestTaskMs = all.longestTask;
    figures.labelsAllScreens = await labelCount();
    await canvas(page(), 'left').screenshot({ path: join(OUT_DIR, 'preview-bench-all.png') });
    figures.allScreensOnBitmap = (await canvas(page(), 'left').locator('.preview-bitmap').count()) > 0 ? 'yes' : 'no';
    figures.rendererAllScreensPeakMB = mb(statusKb(renderer, 'VmHWM'));
    await page().evaluate(() => new Promise((r) => setTimeout(r, 500)));
    figures.rendererAllScreensMB = mb(statusKb(renderer, 'VmRSS'));
    figures.memoryRatio = Math.round((statusKb(renderer, 'VmRSS') / oneKb) * 100) / 100;

    await canvas(page(), 'left').scrollIntoViewIfNeeded();
    const at = await canvasCentre(page(), 'left', 0.4, 0.4);
    await watchSharp();
    const zoom = await frameTimes(async () => {
      await page().mouse.move(at.x, at.y);
      for (let i = 0; i < 20; i++) await page().mouse.wheel(0, -100);
      for (let i = 0; i < 10; i++) await page().mouse.wheel(0, 100);
    });
    // Closer in, the slices' grids are drawn again, and away from the fit the picture follows.
    figures.redrawAfterZoomMs = await drawn();
    figures.zoomEndToSharpMs = await sharpAfterGesture();
    await watchSharp();
    const pan = await frameTimes(async () => {
      await page().mouse.move(at.x, at.y);
      await page().mouse.down();
      await page().mouse.move(at.x + 240, at.y + 90, { steps: 60 });
      await page().mouse.up();
    });
    Object.assign(figures, {
      zoomFrameMedianMs: zoom.median,
      zoomFrameP95Ms: zoom.p95,
      zoomFrameMaxMs: zoom.max,
      panFrameMedianMs: pan.median,
      panFrameP95Ms: pan.p95,
      panFrameMaxMs: pan.max,
    });
    figures.panEndToSharpMs = await sharpAfterGesture();
    await canvas(page(), 'left').getByRole('button', { name: 'Fit' }).click();
    figures.redrawAfterFitMs = await drawn();

    // From the click on a tick box to the changed picture.
    const first = previewSide(page(), 'left').getByLabel('Screen 1', { exact: true });
    const untick = await timeChoice(() => first.uncheck(), (SCREENS - 1) * PER_SCREEN, SCREENS - 1);
    figures.untickMs = untick.ms;
    figures.untickLongestTaskMs = untick.longestTask;
    const tick = await timeChoice(() => first.check(), SCREENS * PER_SCREEN, SCREENS);
    figures.tickMs = tick.ms;
    figures.tickLongestTaskMs = tick.longestTask;

    const back = await timeChoice(() => control(page(), 'left', 'Input Scope').selectOption('one'), PER_SCREEN, 1);
    figures.backToOneScreenMs = back.ms;
    figures.backToOneScreenLongestTaskMs = back.longestTask;
    expect(await canvas(page(), 'left').locator('.preview-screen-name').allTextContents()).toEqual(['Screen 1']);
  }, 1_800_000);
});
