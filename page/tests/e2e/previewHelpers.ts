import type { Page } from 'playwright-core';
import type { DocSide } from '../../src/types';

export function previewSide(page: Page, side: DocSide) {
  return page.locator(`.preview-side-${side}`);
}

export function canvas(page: Page, side: DocSide) {
  return page.locator(`.preview-canvas[data-side="${side}"]`);
}

export function control(page: Page, side: DocSide, label: string) {
  return previewSide(page, side).getByLabel(label, { exact: true });
}

export interface View {
  scale: number;
  offsetX: number;
  offsetY: number;
}

// Waits until a running gesture has settled into the SVG view.
export async function settled(page: Page, side: DocSide): Promise<void> {
  await page.waitForFunction(
    (sd) => document.querySelector(`.preview-canvas[data-side="${sd}"] .preview-stage[data-gesture]`) === null,
    side,
  );
}

// The view the SVG is drawn with, once any gesture has settled.
export async function viewOf(page: Page, side: DocSide): Promise<View> {
  await settled(page, side);
  const t = await canvas(page, side).locator('.preview-view').getAttribute('transform');
  const m = /^translate\((\S+) (\S+)\) scale\((\S+)\)$/.exec(t ?? '');
  if (!m) throw new Error(`unexpected view transform ${t}`);
  return { offsetX: Number(m[1]), offsetY: Number(m[2]), scale: Number(m[3]) };
}

// The drawing point shown at a client position, by the browser's own geometry of the view group.
export function drawingPointAt(page: Page, side: DocSide, x: number, y: number): Promise<{ x: number; y: number }> {
  return page.evaluate(
    ([sd, cx, cy]) => {
      const g = document.querySelector(`.preview-canvas[data-side="${sd}"] .preview-view`) as SVGGElement;
      const p = new DOMPoint(cx as number, cy as number).matrixTransform(g.getScreenCTM()!.inverse());
      return { x: p.x, y: p.y };
    },
    [side, x, y] as const,
  );
}

// A client position where the element matched by selector is the topmost one, so a real click lands on it.
export function pointOn(page: Page, selector: string): Promise<{ x: number; y: number }> {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    if (!el) throw new Error(`no element ${sel}`);
    const r = el.getBoundingClientRect();
    for (let j = 1; j < 24; j++) {
      for (let i = 1; i < 24; i++) {
        // Whole pixels: the input events carry whole client coordinates.
        const x = Math.round(r.left + (r.width * i) / 24);
        const y = Math.round(r.top + (r.height * j) / 24);
        if (document.elementFromPoint(x, y) === el) return { x, y };
      }
    }
    throw new Error(`${sel} is covered everywhere`);
  }, selector);
}

export async function canvasCentre(page: Page, side: DocSide, fx = 0.5, fy = 0.5): Promise<{ x: number; y: number }> {
  const box = await canvas(page, side).locator('svg').boundingBox();
  if (!box) throw new Error('canvas not shown');
  return { x: Math.round(box.x + box.width * fx), y: Math.round(box.y + box.height * fy) };
}

export function detailsOf(page: Page): Promise<Record<string, string>> {
  return page
    .locator('.details-field')
    .evaluateAll((els) =>
      Object.fromEntries(
        els.map((el) => [el.querySelector('dt')?.textContent ?? '', el.querySelector('dd')?.textContent ?? '']),
      ),
    );
}

// Waits until a side's picture is in: no gesture running, nothing left to draw or paint, and the
// last of it on screen.
export async function pictureDrawn(page: Page, side: DocSide): Promise<void> {
  await settled(page, side);
  await page.waitForFunction((sd) => !document.querySelector(`.preview-canvas[data-side="${sd}"][aria-busy]`), side);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// Ticks or un-ticks "Screen n" in the side's list, which draws only the rows near its view.
export async function tickScreen(page: Page, side: DocSide, n: number, on: boolean): Promise<void> {
  const list = previewSide(page, side).locator('.preview-tick-list');
  await list.evaluate((el, row) => (el.scrollTop = row * 22), n - 1);
  const box = previewSide(page, side).getByLabel(`Screen ${n}`, { exact: true });
  if (on) await box.check();
  else await box.uncheck();
}

// Client position of a drawing point, by the view group's own geometry.
export function clientOfPoint(page: Page, side: DocSide, x: number, y: number): Promise<{ x: number; y: number }> {
  return page.evaluate(
    ([sd, dx, dy]) => {
      const g = document.querySelector(`.preview-canvas[data-side="${sd}"] .preview-view`) as SVGGElement;
      const p = new DOMPoint(dx as number, dy as number).matrixTransform(g.getScreenCTM()!);
      return { x: Math.round(p.x), y: Math.round(p.y) };
    },
    [side, x, y] as const,
  );
}
