import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { BRIDGE, fixture, openSession, OUT_DIR, SAMPLE_FILES, serveDist, type Session } from './harness';
import { activity, eventually, idle, paneButton, row, rowButton } from './helpers';
import { largeDocXml } from './largeDoc';
import {
  canvas,
  canvasCentre,
  control,
  detailsOf,
  drawingPointAt,
  pointOn,
  previewSide,
  settled,
  viewOf,
} from './previewHelpers';

const SAMPLE = join(SAMPLE_FILES, 'fully_loaded.xml');
const SAMPLE_SCREENS = ['Main Wall', 'Stage Floor', 'Ticker Column', 'Backstage Monitor'];

async function load(s: Session, side: 'left' | 'right', path: string) {
  s.dialogs.answer('open', path);
  await paneButton(s.page, side, 'Load XML').click();
  await idle(s.page);
}

function shapeSelector(side: string, uid: string, role = 'primary') {
  return `.preview-canvas[data-side="${side}"] .preview-view polygon[data-uid="${uid}"][data-role="${role}"]`;
}

function ticks(page: Page, side: 'left' | 'right') {
  return previewSide(page, side)
    .locator('.preview-tick')
    .evaluateAll((els) => els.map((el) => `${el.querySelector('input')!.checked ? '[x]' : '[ ]'} ${el.textContent}`));
}

describe.skipIf(!BRIDGE)('geometry preview of a small document', () => {
  let server: Awaited<ReturnType<typeof serveDist>>;
  let s: Session;

  beforeAll(async () => {
    server = await serveDist();
    s = await openSession(server.url);
    await load(s, 'left', fixture('preview_small.xml'));
  });
  afterAll(async () => {
    await s?.close();
    await server?.close();
  });

  it('fits the composition around a small slice and labels it', async () => {
    const view = await viewOf(s.page, 'left');
    expect(view.scale).toBeCloseTo(804 / 1920, 0);
    expect(view.scale).toBeCloseTo(Math.min(804 / 1920, 304 / 1080), 9);
    expect(await canvas(s.page, 'left').locator('.preview-composition text').textContent()).toBe('Full Composition');
    expect(await canvas(s.page, 'left').locator('.preview-label').allTextContents()).toEqual(['Corner']);
    expect(await canvas(s.page, 'left').locator('.preview-screen-name').allTextContents()).toEqual(['Origin']);
    expect(await previewSide(s.page, 'right').textContent()).toContain('Load XML on this side to preview geometry.');
  });

  it('shows the composition for a screen without layers in input mode, and a text in output mode', async () => {
    await control(s.page, 'left', 'Screen').selectOption({ label: 'Empty' });
    expect(await canvas(s.page, 'left').locator('.preview-view polygon').count()).toBe(0);
    expect(await canvas(s.page, 'left').locator('.preview-composition').count()).toBe(1);
    await control(s.page, 'left', 'Map').selectOption('output');
    await previewSide(s.page, 'left').getByText('No previewable polygons found for current mode.').waitFor();
    expect(await control(s.page, 'left', 'Input Scope').count()).toBe(0);
    await control(s.page, 'left', 'Map').selectOption('input');
  });

  it('resolves every fill and clip to its own definition, also for ids that sanitise alike', async () => {
    await control(s.page, 'left', 'Screen').selectOption({ label: 'Twins' });
    const shapes = await canvas(s.page, 'left')
      .locator('.preview-view polygon')
      .evaluateAll((els) =>
        els.map((el) => {
          const ref = (attr: string) => /^url\(#(.+)\)$/.exec(el.getAttribute(attr) ?? '')?.[1];
          const fill = ref('fill');
          const clip = ref('clip-path');
          return {
            shape: `${el.getAttribute('data-uid')} ${el.getAttribute('data-role')}`,
            fill: fill ? `${document.getElementById(fill)?.tagName} ${fill}` : el.getAttribute('fill'),
            clip: clip ? `${document.getElementById(clip)?.tagName} ${clip}` : null,
            fillOpacity: el.getAttribute('fill-opacity'),
            dashed: el.getAttribute('stroke-dasharray'),
          };
        }),
      );
    // p30 hashes to 109261, hue 181.
    const tint = (alpha: number) => `hsla(181, 70%, 48%, ${alpha})`;
    expect(shapes).toEqual([
      { shape: 'a.b primary', fill: 'pattern slice-grid-left-a-b-94741', clip: null, fillOpacity: '0.3', dashed: null },
      {
        shape: 'a.b mask',
        fill: 'pattern slice-grid-left-a-b-94741',
        clip: 'clipPath slice-primary-left-a-b-94741',
        fillOpacity: '1',
        dashed: '8 4',
      },
      { shape: 'a:b primary', fill: 'pattern slice-grid-left-a-b-95113', clip: null, fillOpacity: '1', dashed: null },
      { shape: 'p30 primary', fill: tint(68 / 255), clip: null, fillOpacity: '1', dashed: null },
      { shape: 'p30 mask', fill: tint(34 / 255), clip: null, fillOpacity: '1', dashed: '8 4' },
    ]);
    await canvas(s.page, 'left').screenshot({ path: join(OUT_DIR, 'preview-small-input.png') });
    await control(s.page, 'left', 'Map').selectOption('output');
    // Masks keep their outlines in output mode, unclipped; the slice is no longer dimmed.
    expect(await s.page.locator(shapeSelector('left', 'a.b', 'mask')).getAttribute('clip-path')).toBeNull();
    expect(await s.page.locator(shapeSelector('left', 'a.b')).getAttribute('fill-opacity')).toBe('1');
    await canvas(s.page, 'left').screenshot({ path: join(OUT_DIR, 'preview-small-output.png') });
  });
});

describe.skipIf(!BRIDGE)('geometry preview of the sample file on both sides', () => {
  let server: Awaited<ReturnType<typeof serveDist>>;
  let s: Session;
  const page = () => s.page;

  beforeAll(async () => {
    server = await serveDist();
    s = await openSession(server.url);
    await load(s, 'left', SAMPLE);
    await load(s, 'right', SAMPLE);
  });
  afterAll(async () => {
    await s?.close();
    await server?.close();
  });

  it('draws the composition, the chosen screen and its layers in input mode', async () => {
    const left = canvas(page(), 'left');
    expect(await control(page(), 'left', 'Screen').locator('option').allTextContents()).toEqual(SAMPLE_SCREENS);
    expect(await left.locator('.preview-screen-name').allTextContents()).toEqual(['Main Wall']);
    expect(await left.locator('.preview-composition text').textContent()).toBe('Full Composition');
    expect(
      await left.locator('.preview-view polygon').evaluateAll((els) => els.map((el) => el.getAttribute('data-role'))),
    ).toEqual([
      'primary', // Full Frame
      'mask',
      'primary', // Left Wing
      'primary', // Right Wing
      'mask',
      'primary', // Edge Blend
      'mask',
    ]);
    expect(await left.locator('.preview-label').allTextContents()).toEqual([
      'Full Frame',
      'Left Wing',
      'Right Wing',
      'Edge Blend',
    ]);
    expect(await left.locator('polygon title').first().textContent()).toBe('Full Frame');
    await page().locator('.preview-panel').scrollIntoViewIfNeeded();
    await page()
      .locator('.preview-panel')
      .screenshot({ path: join(OUT_DIR, 'preview-sample-input.png') });
  });

  it('zooms about the pointer with the wheel without scrolling the page', async () => {
    await canvas(page(), 'left').scrollIntoViewIfNeeded();
    const scrollBefore = await page().evaluate(() => window.scrollY);
    const before = await viewOf(page(), 'left');
    const at = await canvasCentre(page(), 'left', 0.7, 0.3);
    const under = await drawingPointAt(page(), 'left', at.x, at.y);
    await page().mouse.move(at.x, at.y);
    await page().mouse.wheel(0, -120);
    await eventually(async () => expect((await viewOf(page(), 'left')).scale).toBeCloseTo(before.scale * 1.08, 9));
    await page().mouse.wheel(0, -120);
    await page().mouse.wheel(0, 120);
    await eventually(async () =>
      expect((await viewOf(page(), 'left')).scale).toBeCloseTo(before.scale * 1.08 * 1.08 * 0.92, 9),
    );
    const still = await drawingPointAt(page(), 'left', at.x, at.y);
    // The browser's matrices are single precision: a thousandth of a unit is far below a pixel.
    expect(still.x).toBeCloseTo(under.x, 2);
    expect(still.y).toBeCloseTo(under.y, 2);
    expect(await page().evaluate(() => window.scrollY)).toBe(scrollBefore);
    // The other side keeps its own view.
    expect((await viewOf(page(), 'right')).scale).toBeCloseTo(before.scale, 12);

    // Close up, where the labels are large enough to read.
    for (let i = 0; i < 14; i++) await page().mouse.wheel(0, -100);
    expect((await viewOf(page(), 'left')).scale).toBeGreaterThan(0.8);
    await canvas(page(), 'left').screenshot({ path: join(OUT_DIR, 'preview-sample-input-zoomed.png') });
  });

  it('keeps the wheel steps that come while a settled view waits to be drawn', async () => {
    await canvas(page(), 'left').getByRole('button', { name: 'Fit' }).click();
    const before = await viewOf(page(), 'left');
    const at = await canvasCentre(page(), 'left', 0.6, 0.4);
    // A wheel step, and a second one the moment the first has settled: the page has asked for the
    // new view and not drawn it yet.
    await page().evaluate(
      ([x, y]) => {
        const target = document.querySelector('.preview-canvas[data-side="left"] svg')!;
        const step = () =>
          target.dispatchEvent(
            new WheelEvent('wheel', { deltaY: -120, clientX: x, clientY: y, bubbles: true, cancelable: true }),
          );
        const plain = window.setTimeout;
        // The step's own timers, the settle among them, are followed by the second step.
        window.setTimeout = ((cb: () => void, ms?: number) =>
          plain(() => {
            cb();
            step();
          }, ms)) as typeof window.setTimeout;
        try {
          step();
        } finally {
          window.setTimeout = plain;
        }
      },
      [at.x, at.y] as const,
    );
    await eventually(async () =>
      expect((await viewOf(page(), 'left')).scale).toBeCloseTo(before.scale * 1.08 * 1.08, 9),
    );
    await canvas(page(), 'left').getByRole('button', { name: 'Fit' }).click();
  });

  it('pans by dragging, also from a shape, without selecting it', async () => {
    // The Edge Blend mask lies over the whole Main Wall.
    const from = await pointOn(page(), shapeSelector('left', '21009'));
    const grabbed = await drawingPointAt(page(), 'left', from.x, from.y);
    const before = await viewOf(page(), 'left');
    await page().mouse.move(from.x, from.y);
    await page().mouse.down();
    await page().mouse.move(from.x + 90, from.y + 40, { steps: 6 });
    await page().mouse.up();
    const after = await viewOf(page(), 'left');
    expect(after.scale).toBe(before.scale);
    const held = await drawingPointAt(page(), 'left', from.x + 90, from.y + 40);
    expect(held.x).toBeCloseTo(grabbed.x, 2);
    expect(held.y).toBeCloseTo(grabbed.y, 2);
    expect(await page().getByText('Select a node to inspect metadata and IDs.').isVisible()).toBe(true);
    // Fit brings back the fitted view.
    await canvas(page(), 'left').getByRole('button', { name: 'Fit' }).click();
    const fitted = await viewOf(page(), 'left');
    expect(fitted.scale).toBeCloseTo(Math.min(804 / 1920, 304 / 1080), 9);
  });

  it('ends a drag once the pointer leaves the canvas', async () => {
    const box = (await canvas(page(), 'left').locator('svg').boundingBox())!;
    const from = await canvasCentre(page(), 'left');
    const grabbed = await drawingPointAt(page(), 'left', from.x, from.y);
    await page().mouse.move(from.x, from.y);
    await page().mouse.down();
    await page().mouse.move(from.x + 50, from.y + 20, { steps: 5 });
    // Out past the right edge in one move, then back in while the button is still down.
    await page().mouse.move(box.x + box.width + 40, from.y + 20);
    await page().mouse.move(from.x - 100, from.y - 60, { steps: 4 });
    await page().mouse.up();
    const held = await drawingPointAt(page(), 'left', from.x + 50, from.y + 20);
    expect(held.x).toBeCloseTo(grabbed.x, 2);
    expect(held.y).toBeCloseTo(grabbed.y, 2);
    expect(await canvas(page(), 'left').locator('.preview-stage.dragging').count()).toBe(0);
    await canvas(page(), 'left').getByRole('button', { name: 'Fit' }).click();
  });

  it('takes a press as a click by its largest travel, and a click does not pan', async () => {
    const before = await viewOf(page(), 'left');
    const from = await pointOn(page(), shapeSelector('left', '21009'));
    const cases = [
      // Away and back to where it was pressed: a drag that happens to end at its start.
      {
        path: [
          [12, 0],
          [0, 0],
        ],
        selects: false,
      },
      { path: [[3, -3]], selects: true },
    ];
    for (const { path, selects } of cases) {
      await page().mouse.move(from.x, from.y);
      await page().mouse.down();
      for (const [dx, dy] of path) await page().mouse.move(from.x + dx, from.y + dy);
      await page().mouse.up();
      expect(await viewOf(page(), 'left')).toEqual(before);
      if (selects) await eventually(async () => expect((await detailsOf(page())).Name).toBe('Edge Blend'));
      else expect(await page().getByText('Select a node to inspect metadata and IDs.').isVisible()).toBe(true);
    }
  });

  it('selects a layer or a screen by a click, like its tree row', async () => {
    await control(page(), 'left', 'Screen').selectOption({ label: 'Ticker Column' });
    const at = await pointOn(page(), shapeSelector('left', '21021'));
    const view = await viewOf(page(), 'left');
    await page().mouse.click(at.x, at.y);
    await eventually(async () => expect((await detailsOf(page())).Name).toBe('Ticker'));
    expect(await detailsOf(page())).toMatchObject({ Kind: 'slice', 'Unique ID': '21021' });
    expect(await row(page(), 'left', 'Ticker').getAttribute('class')).toContain('selected');
    expect(await page().locator(shapeSelector('left', '21021')).getAttribute('stroke-width')).toBe('4');
    // A selection is no reason to move the view.
    expect(await viewOf(page(), 'left')).toEqual(view);

    // The monitor's output frame is not fully covered by its slices.
    await control(page(), 'right', 'Map').selectOption('output');
    await control(page(), 'right', 'Screen').selectOption({ label: 'Backstage Monitor' });
    const frame = await pointOn(page(), '.preview-canvas[data-side="right"] .preview-frame');
    await page().mouse.click(frame.x, frame.y);
    await eventually(async () =>
      expect(await detailsOf(page())).toMatchObject({ Name: 'Backstage Monitor', Kind: 'screen' }),
    );
    expect(await canvas(page(), 'right').locator('.preview-frame').getAttribute('stroke')).toBe('#80ffd2');
    await page()
      .locator('.preview-panel')
      .screenshot({ path: join(OUT_DIR, 'preview-sample-output.png') });
  });

  it('ticks every screen again when the last one is un-ticked', async () => {
    await control(page(), 'left', 'Input Scope').selectOption('all');
    expect(await previewSide(page(), 'left').getByText('Screens in Input Map').isVisible()).toBe(true);
    expect(await control(page(), 'left', 'Screen').count()).toBe(0);
    expect(await ticks(page(), 'left')).toEqual(SAMPLE_SCREENS.map((n) => `[x] ${n}`));
    expect(await canvas(page(), 'left').locator('.preview-screen-name').allTextContents()).toEqual(SAMPLE_SCREENS);
    for (const name of SAMPLE_SCREENS.slice(0, 3)) await previewSide(page(), 'left').getByLabel(name).uncheck();
    expect(await canvas(page(), 'left').locator('.preview-screen-name').allTextContents()).toEqual([
      'Backstage Monitor',
    ]);
    await previewSide(page(), 'left').getByLabel('Backstage Monitor').click();
    expect(await ticks(page(), 'left')).toEqual(SAMPLE_SCREENS.map((n) => `[x] ${n}`));
    await page()
      .locator('.preview-panel')
      .screenshot({ path: join(OUT_DIR, 'preview-sample-all-screens.png') });
  });

  it('hints at a selection outside the filters and reveals it', async () => {
    await previewSide(page(), 'left').getByLabel('Stage Floor').uncheck();
    await row(page(), 'left', 'Center Stage').click();
    const hint = canvas(page(), 'left').locator('.preview-hint');
    await hint.waitFor();
    expect(await hint.locator('span').textContent()).toBe('Selected item is outside current preview filters.');
    await canvas(page(), 'left').screenshot({ path: join(OUT_DIR, 'preview-hint.png') });
    // The hint belongs to the selection's own side only.
    expect(await canvas(page(), 'right').locator('.preview-hint').count()).toBe(0);
    await hint.getByRole('button', { name: 'Reveal Selection' }).click();
    await hint.waitFor({ state: 'detached' });
    expect(await ticks(page(), 'left')).toEqual(SAMPLE_SCREENS.map((n) => `[x] ${n}`));
    expect(await canvas(page(), 'left').locator('.preview-screen-name').allTextContents()).toEqual(SAMPLE_SCREENS);
  });

  it('points at a selection on the side hidden by the single layout', async () => {
    const layout = page().locator('.preview-header').getByLabel('Layout', { exact: true });
    await layout.selectOption('single');
    expect(await page().locator('.preview-side').count()).toBe(1);
    expect(await page().locator('.preview-header').getByLabel('Side', { exact: true }).inputValue()).toBe('left');
    await row(page(), 'right', 'Ticker').click();
    const hint = page().locator('.preview-side-hint');
    expect(await hint.locator('span').textContent()).toBe(
      'Selection is on the Right side, which is hidden in Single layout.',
    );
    await page()
      .locator('.preview-panel')
      .screenshot({ path: join(OUT_DIR, 'preview-single-hint.png') });
    await hint.getByRole('button', { name: 'Reveal Selection Side' }).click();
    await previewSide(page(), 'right').waitFor();
    expect(await page().locator('.preview-header').getByLabel('Side', { exact: true }).inputValue()).toBe('right');
    expect(await hint.count()).toBe(0);
    // The right side kept its output-mode choices through the layout switch.
    expect(await control(page(), 'right', 'Map').inputValue()).toBe('output');
    await layout.selectOption('split');
    expect(await page().locator('.preview-side').count()).toBe(2);
  });

  it('resets a side view when a copy or an undo changes it, and only that side', async () => {
    await control(page(), 'right', 'Map').selectOption('input');
    await control(page(), 'right', 'Screen').selectOption({ label: 'Main Wall' });
    const fitted = { left: await viewOf(page(), 'left'), right: await viewOf(page(), 'right') };
    for (const side of ['left', 'right'] as const) {
      const at = await canvasCentre(page(), side, 0.3, 0.6);
      await page().mouse.move(at.x, at.y);
      await page().mouse.wheel(0, -120);
      await page().mouse.wheel(0, -120);
    }
    const zoomedLeft = await viewOf(page(), 'left');
    expect(zoomedLeft).not.toEqual(fitted.left);
    expect(await viewOf(page(), 'right')).not.toEqual(fitted.right);

    await rowButton(page(), 'left', 'Left Wing', 'Copy →').click();
    await idle(page());
    expect((await activity(page())).slice(0, 2)).toEqual([
      "Warning: Slice name 'Left Wing' existed in target; renamed to 'Left Wing (Copy)'.",
      expect.stringMatching(/^Copied slice to Right with \d+ uniqueId remap\(s\)\.$/),
    ]);
    expect(await viewOf(page(), 'right')).toEqual(fitted.right);
    expect(await viewOf(page(), 'left')).toEqual(zoomedLeft);
    expect(await canvas(page(), 'right').locator('.preview-label').allTextContents()).toHaveLength(5);

    const at = await canvasCentre(page(), 'right');
    await page().mouse.move(at.x, at.y);
    await page().mouse.wheel(0, 120);
    expect(await viewOf(page(), 'right')).not.toEqual(fitted.right);
    await paneButton(page(), 'right', 'Undo').click();
    await idle(page());
    expect((await activity(page()))[0]).toBe('Right undo complete.');
    expect(await viewOf(page(), 'right')).toEqual(fitted.right);
    expect(await canvas(page(), 'right').locator('.preview-label').allTextContents()).toHaveLength(4);
  });
});

declare global {
  interface Window {
    __qvFrames?: { stamps: number[]; long: number[]; moves: number; views: number; stop: boolean };
  }
}

describe.skipIf(!BRIDGE)('geometry preview of a large document', () => {
  const SCREENS = 160;
  const SLICES = 20;
  const MASKS = 4;
  // Every slice has one input rectangle; every mask an input rectangle and one contour.
  const SHAPES = SCREENS * (SLICES + 2 * MASKS);
  let server: Awaited<ReturnType<typeof serveDist>>;
  let s: Session;
  const file = join(mkdtempSync(join(tmpdir(), 'qv-e2e-preview-large-')), 'large.xml');
  const figures: Record<string, number | string> = { shapes: SHAPES };

  beforeAll(async () => {
    writeFileSync(file, largeDocXml(SCREENS, SLICES, MASKS));
    server = await serveDist();
    s = await openSession(server.url);
    await load(s, 'left', file);
  });
  afterAll(async () => {
    mkdirSync(OUT_DIR, { recursive: true });
    writeFileSync(join(OUT_DIR, 'preview-large-figures.json'), `${JSON.stringify(figures, null, 2)}\n`);
    console.log(`preview of ${SHAPES} shapes:`, figures);
    await s?.close();
    await server?.close();
  });

  // Frame timestamps and long animation frames while fn runs and the gesture settles, with the
  // number of picture moves during the gesture and of SVG view changes.
  async function recordFrames(fn: () => Promise<void>) {
    await s.page.evaluate(() => {
      const rec = { stamps: [] as number[], long: [] as number[], moves: 0, views: 0, stop: false };
      window.__qvFrames = rec;
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) rec.long.push(e.duration);
      }).observe({ type: 'long-animation-frame' });
      const svg = document.querySelector('.preview-canvas[data-side="left"] svg')!;
      new MutationObserver((m) => (rec.moves += m.length)).observe(svg, {
        attributes: true,
        attributeFilter: ['style'],
      });
      const g = svg.querySelector('.preview-view')!;
      new MutationObserver((m) => (rec.views += m.length)).observe(g, {
        attributes: true,
        attributeFilter: ['transform'],
      });
      const tick = (t: number) => {
        rec.stamps.push(t);
        if (!rec.stop) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    const t0 = Date.now();
    await fn();
    const input = Date.now() - t0;
    await settled(s.page, 'left');
    await s.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const rec = await s.page.evaluate(() => {
      window.__qvFrames!.stop = true;
      return window.__qvFrames!;
    });
    const gaps = rec.stamps.slice(1).map((t, i) => t - rec.stamps[i]);
    const sorted = [...gaps].sort((a, b) => a - b);
    const pick = (q: number) =>
      Math.round(sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] * 10) / 10;
    return {
      input,
      frames: gaps.length,
      moves: rec.moves,
      views: rec.views,
      median: pick(0.5),
      p95: pick(0.95),
      max: pick(1),
      long: rec.long,
    };
  }

  it('keeps wheel zoom and drag pan responsive with every screen in the input map', async () => {
    const t0 = Date.now();
    await control(s.page, 'left', 'Input Scope').selectOption('all');
    await s.page.waitForFunction(
      (n) => document.querySelectorAll('.preview-canvas[data-side="left"] .preview-view polygon').length === n,
      SHAPES,
    );
    await s.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    figures.allScreensDrawnMs = Date.now() - t0;
    expect(await canvas(s.page, 'left').locator('.preview-screen-name').count()).toBe(SCREENS);
    await canvas(s.page, 'left').scrollIntoViewIfNeeded();
    const fitted = await viewOf(s.page, 'left');
    const at = await canvasCentre(s.page, 'left', 0.4, 0.4);

    const zoom = await recordFrames(async () => {
      await s.page.mouse.move(at.x, at.y);
      for (let i = 0; i < 20; i++) await s.page.mouse.wheel(0, -100);
      for (let i = 0; i < 10; i++) await s.page.mouse.wheel(0, 100);
    });
    const zoomed = await viewOf(s.page, 'left');
    expect(zoomed.scale).toBeCloseTo(fitted.scale * 1.08 ** 20 * 0.92 ** 10, 9);

    const pan = await recordFrames(async () => {
      await s.page.mouse.move(at.x, at.y);
      await s.page.mouse.down();
      await s.page.mouse.move(at.x + 240, at.y + 90, { steps: 60 });
      await s.page.mouse.up();
    });
    const panned = await viewOf(s.page, 'left');
    expect(panned.scale).toBe(zoomed.scale);
    expect(panned.offsetX).toBeGreaterThan(zoomed.offsetX);

    for (const [name, r] of [
      ['zoom', zoom],
      ['pan', pan],
    ] as const) {
      figures[`${name}Events`] = name === 'zoom' ? 30 : 60;
      figures[`${name}InputMs`] = r.input;
      figures[`${name}PictureMoves`] = r.moves;
      figures[`${name}SvgViewChanges`] = r.views;
      figures[`${name}Frames`] = r.frames;
      figures[`${name}FrameMedianMs`] = r.median;
      figures[`${name}FrameP95Ms`] = r.p95;
      figures[`${name}FrameMaxMs`] = r.max;
      figures[`${name}LongFramesMs`] = r.long.map((d) => Math.round(d)).join(' ') || 'none';
    }
    await canvas(s.page, 'left').screenshot({ path: join(OUT_DIR, 'preview-large.png') });
  });

  it('lists every screen for ticking while drawing only the rows near the view', async () => {
    const list = previewSide(s.page, 'left').locator('.preview-tick-list');
    const drawnRows = await list.locator('.preview-tick').count();
    expect(drawnRows).toBeGreaterThan(0);
    expect(drawnRows).toBeLessThan(SCREENS / 2);
    await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
    const last = previewSide(s.page, 'left').getByLabel(`Screen ${SCREENS}`, { exact: true });
    await last.uncheck();
    await eventually(async () =>
      expect(await canvas(s.page, 'left').locator('.preview-screen-name').count()).toBe(SCREENS - 1),
    );
    expect(await canvas(s.page, 'left').getByText(`Screen ${SCREENS}`, { exact: true }).count()).toBe(0);
    await last.check();
    await eventually(async () =>
      expect(await canvas(s.page, 'left').locator('.preview-screen-name').count()).toBe(SCREENS),
    );
  });

  it('gives a shape of a large picture its tooltip when it is hovered', async () => {
    await canvas(s.page, 'left').getByRole('button', { name: 'Fit' }).click();
    // Over the second slice below the masks, where the topmost shape is the last screen's.
    const at = await s.page.evaluate(() => {
      const g = document.querySelector('.preview-canvas[data-side="left"] .preview-view') as SVGGElement;
      const p = new DOMPoint(300, 120).matrixTransform(g.getScreenCTM()!);
      return { x: Math.round(p.x), y: Math.round(p.y) };
    });
    const hit = () =>
      s.page.evaluate(
        ([x, y]) => {
          const el = document.elementFromPoint(x, y)!;
          return { tag: el.tagName, uid: el.getAttribute('data-uid'), titles: el.querySelectorAll('title').length };
        },
        [at.x, at.y] as const,
      );
    const before = await hit();
    expect(before).toMatchObject({ tag: 'polygon', titles: 0 });
    await s.page.mouse.move(at.x, at.y);
    const polygon = s.page.locator(
      `.preview-canvas[data-side="left"] polygon[data-uid="${before.uid}"][data-role="primary"]`,
    );
    await eventually(async () => expect(await polygon.locator('title').textContent()).toBe(`Slice ${SCREENS}.2`));
  });
});
