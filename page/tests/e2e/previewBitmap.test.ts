import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BRIDGE, openSession, serveDist, type Session } from './harness';
import { eventually, idle, paneButton } from './helpers';
import { canvas, control, detailsOf, previewSide, settled } from './previewHelpers';
import { decodePng, differingShare, type Pixels } from './png';
import { inputShapesPerScreen, previewDocXml, type PreviewDocShape } from './previewDoc';

// Stacked screens all fit to the composition, so every subset of them has the same fitted view:
// just above the bitmap threshold with all ticked, just below it with a few un-ticked.
const DOC: PreviewDocShape = { screens: 210, slices: 20, masks: 2, maskedSliceEvery: 4, layout: 'stacked' };
const PER_SCREEN = inputShapesPerScreen(DOC);
const UNTICKED = 8;

describe.skipIf(!BRIDGE)('geometry preview painted on a bitmap', () => {
  let server: Awaited<ReturnType<typeof serveDist>>;
  let s: Session;
  const page = () => s.page;

  beforeAll(async () => {
    const file = join(mkdtempSync(join(tmpdir(), 'qv-e2e-bitmap-')), 'stacked.xml');
    writeFileSync(file, previewDocXml(DOC));
    server = await serveDist();
    s = await openSession(server.url);
    s.dialogs.answer('open', file);
    await paneButton(page(), 'left', 'Load XML').click();
    await idle(page());
    await control(page(), 'left', 'Input Scope').selectOption('all');
    await canvas(page(), 'left').scrollIntoViewIfNeeded();
  });
  afterAll(async () => {
    await s?.close();
    await server?.close();
  });

  async function drawn() {
    await settled(page(), 'left');
    await page().waitForFunction(() => !document.querySelector('.preview-canvas[data-side="left"][aria-busy]'));
    await page().evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }

  function polygons(): Promise<number> {
    return canvas(page(), 'left').locator('.preview-view polygon').count();
  }

  function bitmaps(): Promise<number> {
    return canvas(page(), 'left').locator('.preview-bitmap').count();
  }

  async function shot(): Promise<Pixels> {
    return decodePng(await canvas(page(), 'left').screenshot());
  }

  // The fitted picture, and the picture zoomed in far enough for grids and larger labels.
  async function pictures(): Promise<Pixels[]> {
    await canvas(page(), 'left').getByRole('button', { name: 'Fit' }).click();
    await drawn();
    const fitted = await shot();
    // About the first slice's label, inside its mask outline.
    const at = await clientOf(240, 135);
    await page().mouse.move(at.x, at.y);
    for (let i = 0; i < 10; i++) await page().mouse.wheel(0, -100);
    await drawn();
    const zoomed = await shot();
    for (let i = 0; i < 25; i++) await page().mouse.wheel(0, -100);
    await drawn();
    const close = await shot();
    await page().mouse.move(0, 0);
    return [fitted, zoomed, close];
  }

  // The part of the canvas's picture that shows the drawing rectangle x0, y0 to x1, y1.
  async function shotOf(x0: number, y0: number, x1: number, y1: number): Promise<Pixels> {
    // The screenshot first: it scrolls the canvas into view.
    const whole = await shot();
    const box = (await canvas(page(), 'left').boundingBox())!;
    const a = await clientOf(x0, y0);
    const b = await clientOf(x1, y1);
    const left = Math.max(0, Math.round(a.x - box.x));
    const top = Math.max(0, Math.round(a.y - box.y));
    const width = Math.min(whole.width, Math.round(b.x - box.x)) - left;
    const height = Math.min(whole.height, Math.round(b.y - box.y)) - top;
    const data = new Uint8Array(width * height * 4);
    for (let y = 0; y < height; y++) {
      const from = ((top + y) * whole.width + left) * 4;
      data.set(whole.data.subarray(from, from + width * 4), y * width * 4);
    }
    return { width, height, data };
  }

  // Closer views: a label zoomed far enough for its outline's corners to show (16× the fit), a
  // selected slice at the fit and zoomed in until its grid shows, and a selected screen frame.
  async function closeUps(): Promise<Record<string, Pixels>> {
    const out: Record<string, Pixels> = {};
    const fit = canvas(page(), 'left').getByRole('button', { name: 'Fit' });
    await fit.click();
    await drawn();
    // The top mask's label: its M and k have the sharpest corners of any label here.
    const label = await clientOf(200, 1950);
    await page().mouse.move(label.x, label.y);
    for (let i = 0; i < 36; i++) await page().mouse.wheel(0, -100);
    await page().mouse.move(0, 0);
    await drawn();
    out.label16x = await shotOf(140, 1940, 260, 1960);

    await fit.click();
    await drawn();
    const slice = await clientOf(1200, 135);
    await page().mouse.click(slice.x, slice.y);
    await eventually(async () => expect((await detailsOf(page())).Name).toBe(`Slice ${DOC.screens}.3`));
    await drawn();
    out.selectedSlice = await shot();
    const at = await clientOf(1200, 135);
    await page().mouse.move(at.x, at.y);
    for (let i = 0; i < 12; i++) await page().mouse.wheel(0, -100);
    await drawn();
    await page().mouse.move(0, 0);
    out.selectedSliceGrid = await shot();

    await fit.click();
    await drawn();
    const frame = await clientOf(1000, 950);
    await page().mouse.click(frame.x, frame.y);
    await eventually(async () => expect((await detailsOf(page())).Name).toBe(`Screen ${DOC.screens}`));
    await drawn();
    await page().mouse.move(0, 0);
    out.selectedFrame = await shot();
    return out;
  }

  // The tick list draws only the rows near its view: scroll to the screen's row first.
  async function tick(screen: number, on: boolean) {
    const list = previewSide(page(), 'left').locator('.preview-tick-list');
    await list.evaluate((el, row) => (el.scrollTop = row * 22), screen - 1);
    const box = previewSide(page(), 'left').getByLabel(`Screen ${screen}`, { exact: true });
    if (on) await box.check();
    else await box.uncheck();
  }

  // Client position of a drawing point, by the view group's own geometry.
  function clientOf(x: number, y: number) {
    return page().evaluate(
      ([dx, dy]) => {
        const g = document.querySelector('.preview-canvas[data-side="left"] .preview-view') as SVGGElement;
        const p = new DOMPoint(dx, dy).matrixTransform(g.getScreenCTM()!);
        return { x: Math.round(p.x), y: Math.round(p.y) };
      },
      [x, y] as const,
    );
  }

  async function tooltipAt(x: number, y: number): Promise<string> {
    const at = await clientOf(x, y);
    await page().mouse.move(at.x - 2, at.y);
    await page().mouse.move(at.x, at.y);
    // Over no shape there is no title at all.
    const title = canvas(page(), 'left').locator('svg > title');
    return (await title.count()) > 0 ? ((await title.textContent()) ?? '') : '';
  }

  it('paints a large picture that looks like the SVG drawing of it', async () => {
    await drawn();
    expect(await bitmaps()).toBe(1);
    expect(await polygons()).toBe(0);
    // Painted by workers, not by the page's thread.
    expect(page().workers().length).toBeGreaterThan(0);
    const onBitmap = await pictures();

    for (let i = 1; i <= UNTICKED; i++) await tick(i, false);
    await drawn();
    expect(await bitmaps()).toBe(0);
    expect(await polygons()).toBe((DOC.screens - UNTICKED) * PER_SCREEN);
    const asSvg = await pictures();

    // The un-ticked screens lie at the bottom of the stack, covered by two hundred others; tiny
    // labels and grid lines are rasterised a little differently, so a few pixels may differ.
    const apart = ['fitted', 'zoomed', 'close'].map((name, i) => ({
      name,
      share: Math.round(differingShare(onBitmap[i], asSvg[i], 24) * 10000) / 10000,
    }));
    expect(apart.filter((a) => a.share >= 0.002)).toEqual([]);
    for (let i = 1; i <= UNTICKED; i++) await tick(i, true);
    await drawn();
    expect(await bitmaps()).toBe(1);
  });

  it('paints labels close in, a selection and the frames as the SVG drawing does', async () => {
    await drawn();
    expect(await bitmaps()).toBe(1);
    const onBitmap = await closeUps();
    for (let i = 1; i <= UNTICKED; i++) await tick(i, false);
    await drawn();
    expect(await bitmaps()).toBe(0);
    const asSvg = await closeUps();
    for (let i = 1; i <= UNTICKED; i++) await tick(i, true);
    await drawn();
    expect(await bitmaps()).toBe(1);

    const apart = Object.keys(onBitmap).map((name) => ({
      name,
      share: Math.round(differingShare(onBitmap[name], asSvg[name], 24) * 10000) / 10000,
    }));
    expect(apart.filter((a) => a.share >= 0.002)).toEqual([]);
  });

  it('selects and names what lies under the pointer, and repaints what a tick changes', async () => {
    await canvas(page(), 'left').getByRole('button', { name: 'Fit' }).click();
    await drawn();
    const top = DOC.screens;
    // The second slice's middle, and a spot of the screen frame that no shape covers.
    const slice = [720, 135] as const;
    const frame = [1000, 950] as const;
    expect(await tooltipAt(...slice)).toBe(`Slice ${top}.2`);
    await page().mouse.down();
    await page().mouse.up();
    await eventually(async () =>
      expect(await detailsOf(page())).toMatchObject({ Name: `Slice ${top}.2`, Kind: 'slice' }),
    );
    expect(await tooltipAt(...frame)).toBe('');
    await page().mouse.down();
    await page().mouse.up();
    await eventually(async () =>
      expect(await detailsOf(page())).toMatchObject({ Name: `Screen ${top}`, Kind: 'screen' }),
    );

    await tick(top, false);
    await drawn();
    expect(await tooltipAt(...slice)).toBe(`Slice ${top - 1}.2`);
    await tick(top, true);
    await drawn();
    expect(await tooltipAt(...slice)).toBe(`Slice ${top}.2`);

    // No tooltip while the picture is dragged.
    const from = await clientOf(...slice);
    await page().mouse.move(from.x, from.y);
    await page().mouse.down();
    await page().mouse.move(from.x + 20, from.y + 10, { steps: 4 });
    expect(await canvas(page(), 'left').locator('svg > title').count()).toBe(0);
    await page().mouse.up();

    await control(page(), 'left', 'Input Scope').selectOption('one');
    await drawn();
    expect(await bitmaps()).toBe(0);
    expect(await polygons()).toBe(PER_SCREEN);
  });

  it('paints on the page, the same picture, once its workers have failed', async () => {
    await control(page(), 'left', 'Input Scope').selectOption('all');
    await drawn();
    expect(await bitmaps()).toBe(1);
    const byWorkers = await pictures();
    expect(page().workers().length).toBeGreaterThan(0);
    // Each worker fails as a script error would, long after it started; the scenes it held are
    // lost with it.
    for (const w of page().workers()) {
      await w.evaluate(() => {
        setTimeout(() => {
          throw new Error('worker lost');
        });
      });
    }
    await eventually(async () => expect(page().workers()).toHaveLength(0));
    // Zooming in again repaints every run, now on the page.
    const byPage = await pictures();
    expect(page().workers()).toHaveLength(0);
    const apart = ['fitted', 'zoomed', 'close'].map((name, i) => ({
      name,
      share: Math.round(differingShare(byWorkers[i], byPage[i], 24) * 10000) / 10000,
    }));
    expect(apart.filter((a) => a.share >= 0.002)).toEqual([]);
  });
});

describe.skipIf(!BRIDGE)('geometry preview painted on a bitmap without workers', () => {
  let server: Awaited<ReturnType<typeof serveDist>>;
  let s: Session;

  beforeAll(async () => {
    const file = join(mkdtempSync(join(tmpdir(), 'qv-e2e-bitmap-')), 'stacked.xml');
    writeFileSync(file, previewDocXml(DOC));
    server = await serveDist();
    s = await openSession(server.url);
    await s.page.addInitScript(() => Reflect.deleteProperty(window, 'Worker'));
    await s.page.reload();
    s.dialogs.answer('open', file);
    await paneButton(s.page, 'left', 'Load XML').click();
    await idle(s.page);
  });
  afterAll(async () => {
    await s?.close();
    await server?.close();
  });

  it('paints the picture on the page itself', async () => {
    expect(await s.page.evaluate(() => typeof Worker)).toBe('undefined');
    await control(s.page, 'left', 'Input Scope').selectOption('all');
    await canvas(s.page, 'left').scrollIntoViewIfNeeded();
    await s.page.waitForFunction(() => !document.querySelector('.preview-canvas[data-side="left"][aria-busy]'));
    // The middle of the top screen's second slice, on the bitmap and in the hit test.
    const at = await s.page.evaluate(() => {
      const g = document.querySelector('.preview-canvas[data-side="left"] .preview-view') as SVGGElement;
      const p = new DOMPoint(720, 135).matrixTransform(g.getScreenCTM()!);
      const c = document.querySelector('.preview-bitmap') as HTMLCanvasElement;
      const r = c.getBoundingClientRect();
      const k = c.width / r.width;
      const px = c.getContext('2d')!.getImageData(Math.round((p.x - r.left) * k), Math.round((p.y - r.top) * k), 1, 1);
      return { x: Math.round(p.x), y: Math.round(p.y), alpha: px.data[3] };
    });
    expect(at.alpha).toBe(255);
    await s.page.mouse.move(at.x, at.y);
    await eventually(async () =>
      expect(await canvas(s.page, 'left').locator('svg > title').textContent()).toBe(`Slice ${DOC.screens}.2`),
    );
  });
});
