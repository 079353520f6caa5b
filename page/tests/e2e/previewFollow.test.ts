import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BRIDGE, openSession, serveDist, type Session } from './harness';
import { activity, idle, pane, paneButton, rowButton } from './helpers';
import { canvas, clientOfPoint, control, pictureDrawn, tickScreen } from './previewHelpers';
import { decodePng, differingShare, type Pixels } from './png';
import { inputShapesPerScreen, previewDocXml, type PreviewDocShape } from './previewDoc';
import { BITMAP_SHAPES } from '../../src/logic/paint';

// Two stacked documents above the bitmap threshold, the second with fewer screens and more
// slices, so a picture left from the first differs from the second's wherever a slice differs.
const FIRST: PreviewDocShape = { screens: 210, slices: 20, masks: 2, maskedSliceEvery: 4, layout: 'stacked' };
const FEWER: PreviewDocShape = { screens: 180, slices: 24, masks: 2, maskedSliceEvery: 4, layout: 'stacked' };
// One masked slice where the stacked screens leave the composition empty: copied, and its mask
// pasted, it shows wherever it lands.
const SOURCE: PreviewDocShape = {
  screens: 1,
  slices: 1,
  masks: 0,
  maskedSliceEvery: 1,
  layout: 'stacked',
  origin: [1200, 1000],
};

// The bottom screens to un-tick for the SVG drawing of the same picture: they lie under all the
// others, and without them the picture (a few copied shapes included) is below the threshold.
const belowThreshold = (doc: PreviewDocShape) =>
  doc.screens - Math.floor((BITMAP_SHAPES - 10) / inputShapesPerScreen(doc));

describe.skipIf(!BRIDGE)('geometry preview on a bitmap follows the document', () => {
  let server: Awaited<ReturnType<typeof serveDist>>;
  let s: Session;
  const page = () => s.page;
  const files: Record<'first' | 'fewer' | 'source', string> = { first: '', fewer: '', source: '' };

  beforeAll(async () => {
    const dir = mkdtempSync(join(tmpdir(), 'qv-e2e-follow-'));
    for (const [name, doc] of [
      ['first', FIRST],
      ['fewer', FEWER],
      ['source', SOURCE],
    ] as const) {
      files[name] = join(dir, `${name}.xml`);
      writeFileSync(files[name], previewDocXml(doc));
    }
    server = await serveDist();
    s = await openSession(server.url);
    s.dialogs.answer('open', files.first, files.source);
    await paneButton(page(), 'left', 'Load XML').click();
    await idle(page());
    await paneButton(page(), 'right', 'Load XML').click();
    await idle(page());
    await control(page(), 'left', 'Input Scope').selectOption('all');
    await canvas(page(), 'left').scrollIntoViewIfNeeded();
  });
  afterAll(async () => {
    await s?.close();
    await server?.close();
  });

  const bitmaps = () => canvas(page(), 'left').locator('.preview-bitmap').count();

  // The fitted picture, and one zoomed in on the copied slice's place.
  async function pictures(): Promise<Pixels[]> {
    await canvas(page(), 'left').getByRole('button', { name: 'Fit' }).click();
    await pictureDrawn(page(), 'left');
    const fitted = decodePng(await canvas(page(), 'left').screenshot());
    const at = await clientOfPoint(page(), 'left', 1440, 1135);
    await page().mouse.move(at.x, at.y);
    for (let i = 0; i < 12; i++) await page().mouse.wheel(0, -100);
    await pictureDrawn(page(), 'left');
    const zoomed = decodePng(await canvas(page(), 'left').screenshot());
    await page().mouse.move(0, 0);
    return [fitted, zoomed];
  }

  // The bitmap picture as it stands, then the SVG drawing of the same document; the share of
  // pixels where they differ, for the fitted and the zoomed picture.
  async function apart(doc: PreviewDocShape): Promise<number[]> {
    await pictureDrawn(page(), 'left');
    expect(await bitmaps()).toBe(1);
    const onBitmap = await pictures();
    const hide = belowThreshold(doc);
    for (let i = 1; i <= hide; i++) await tickScreen(page(), 'left', i, false);
    await pictureDrawn(page(), 'left');
    expect(await bitmaps()).toBe(0);
    const asSvg = await pictures();
    for (let i = 1; i <= hide; i++) await tickScreen(page(), 'left', i, true);
    await pictureDrawn(page(), 'left');
    expect(await bitmaps()).toBe(1);
    return onBitmap.map((p, i) => Math.round(differingShare(p, asSvg[i], 24) * 10000) / 10000);
  }

  async function search(text: string) {
    await pane(page(), 'left').getByPlaceholder('Find screens, slices, masks...').fill(text);
  }

  it('shows on the bitmap what the SVG shows after each load, copy, paste, undo and redo', async () => {
    const steps: Array<{ step: string; shares: number[] }> = [];
    const check = async (step: string, doc: PreviewDocShape) => steps.push({ step, shares: await apart(doc) });

    await check('load', FIRST);

    // Into the last screen of the stack, the one on top.
    const target = pane(page(), 'left').getByLabel('Target screen for incoming slice/mask copy');
    await target.selectOption({ label: `Screen ${FIRST.screens}` });
    await rowButton(page(), 'right', 'Slice 1.1', '← Copy').click();
    await idle(page());
    expect((await activity(page()))[0]).toMatch(/^Copied slice to Left/);
    await check('copy into the last screen', FIRST);

    await paneButton(page(), 'left', 'Undo').click();
    await idle(page());
    await check('undo of the copy', FIRST);
    await paneButton(page(), 'left', 'Redo').click();
    await idle(page());
    await check('redo of the copy', FIRST);

    await rowButton(page(), 'right', 'Slice 1.1', 'Copy Input Mask').click();
    const slice = `Slice ${FIRST.screens}.2`;
    await search(slice);
    await rowButton(page(), 'left', slice, 'Paste Input Mask').click();
    await idle(page());
    expect((await activity(page()))[0]).toBe(`Pasted input mask from Right 'Slice 1.1' to Left slice '${slice}'.`);
    await search('');
    await check('input mask paste', FIRST);
    await paneButton(page(), 'left', 'Undo').click();
    await idle(page());
    await check('undo of the paste', FIRST);

    s.dialogs.answer('open', files.fewer);
    await paneButton(page(), 'left', 'Load XML').click();
    await page().getByRole('dialog').getByRole('button', { name: 'Discard and Load' }).click();
    await idle(page());
    expect((await activity(page()))[0]).toBe(`Left loaded: ${FEWER.screens} screen(s).`);
    await check('load with fewer screens', FEWER);

    // Tiny labels and grid lines are rasterised a little differently, as in the plain comparison.
    expect(steps.filter((st) => st.shares.some((share) => share >= 0.002))).toEqual([]);
  });
});
