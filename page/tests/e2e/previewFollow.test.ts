import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BRIDGE, openSession, serveDist, type Session } from './harness';
import { activity, idle, pane, paneButton, rowButton } from './helpers';
import { canvas, clientOfPoint, control, pictureDrawn, tickScreen } from './previewHelpers';
import { decodePng, differingShare, type Pixels } from './png';
import { inputShapesPerScreen, previewDocXml, type PreviewDocShape } from './previewDoc';
import { BITMAP_SHAPES } from '../../src/preview/paint';

// Stacked documents above the bitmap threshold. The second has one slice more and one mask less
// on each screen, and every shape a little lower, still inside the composition; the third is the
// first with fewer screens. The fitted view stays, and as each screen has as many shapes as in the
// first, the runs hold the same screens' places in the list, so a run keyed by those places would
// keep the earlier picture.
const FIRST: PreviewDocShape = { screens: 210, slices: 20, masks: 2, maskedSliceEvery: 4, layout: 'stacked' };
const OTHER: PreviewDocShape = { ...FIRST, slices: 21, masks: 1, origin: [0, 50] };
const FEWER: PreviewDocShape = { ...FIRST, screens: 207 };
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

type Point = [number, number];

describe.skipIf(!BRIDGE)('geometry preview on a bitmap follows the document', () => {
  let server: Awaited<ReturnType<typeof serveDist>>;
  let s: Session;
  const page = () => s.page;
  const files: Record<'first' | 'other' | 'fewer' | 'source', string> = { first: '', other: '', fewer: '', source: '' };

  beforeAll(async () => {
    const dir = mkdtempSync(join(tmpdir(), 'qv-e2e-follow-'));
    for (const [name, doc] of [
      ['first', FIRST],
      ['other', OTHER],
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

  const target = () => pane(page(), 'left').getByLabel('Target screen for incoming slice/mask copy');
  const bitmaps = () => canvas(page(), 'left').locator('.preview-bitmap').count();

  // The fitted picture, and one zoomed in on a drawing point.
  async function pictures([x, y]: Point): Promise<Pixels[]> {
    await canvas(page(), 'left').getByRole('button', { name: 'Fit' }).click();
    await pictureDrawn(page(), 'left');
    const fitted = decodePng(await canvas(page(), 'left').screenshot());
    const at = await clientOfPoint(page(), 'left', x, y);
    await page().mouse.move(at.x, at.y);
    for (let i = 0; i < 12; i++) await page().mouse.wheel(0, -100);
    await pictureDrawn(page(), 'left');
    const zoomed = decodePng(await canvas(page(), 'left').screenshot());
    await page().mouse.move(0, 0);
    return [fitted, zoomed];
  }

  // The bitmap picture as it stands, then the SVG drawing of the same document; the share of
  // pixels where they differ, for the fitted and the zoomed picture.
  async function apart(doc: PreviewDocShape, at: Point): Promise<number[]> {
    await pictureDrawn(page(), 'left');
    expect(await bitmaps()).toBe(1);
    const onBitmap = await pictures(at);
    const hide = belowThreshold(doc);
    for (let i = 1; i <= hide; i++) await tickScreen(page(), 'left', i, false);
    await pictureDrawn(page(), 'left');
    expect(await bitmaps()).toBe(0);
    const asSvg = await pictures(at);
    for (let i = 1; i <= hide; i++) await tickScreen(page(), 'left', i, true);
    await pictureDrawn(page(), 'left');
    expect(await bitmaps()).toBe(1);
    return onBitmap.map((p, i) => Math.round(differingShare(p, asSvg[i], 24) * 10000) / 10000);
  }

  async function search(text: string) {
    await pane(page(), 'left').getByPlaceholder('Find screens, slices, masks...').fill(text);
  }

  // Tiny labels and grid lines are rasterised a little differently, as in the plain comparison:
  // the share of differing pixels stays below 0.2 % in both pictures.
  async function matchesDrawing(doc: PreviewDocShape, at: Point) {
    expect((await apart(doc, at)).filter((share) => share >= 0.002)).toEqual([]);
  }

  // Where the copied slice lands, and the top screen's second slice, which takes the pasted mask.
  const COPIED: Point = [1440, 1135];
  const PASTED: Point = [720, 135];
  // Where the first document has its second mask and the second has none.
  const SECOND_MASK: Point = [600, 1950];

  it('shows the loaded document', async () => {
    await matchesDrawing(FIRST, COPIED);
  });

  it('shows a slice copied into the last screen, and its undo and redo', async () => {
    // Into the last screen of the stack, the one on top.
    await target().selectOption({ label: `Screen ${FIRST.screens}` });
    await rowButton(page(), 'right', 'Slice 1.1', '← Copy').click();
    await idle(page());
    expect((await activity(page()))[0]).toMatch(/^Copied slice to Left/);
    await matchesDrawing(FIRST, COPIED);
    await paneButton(page(), 'left', 'Undo').click();
    await idle(page());
    await matchesDrawing(FIRST, COPIED);
    await paneButton(page(), 'left', 'Redo').click();
    await idle(page());
    await matchesDrawing(FIRST, COPIED);
  });

  it('shows a pasted input mask, and its undo', async () => {
    await rowButton(page(), 'right', 'Slice 1.1', 'Copy Input Mask').click();
    const slice = `Slice ${FIRST.screens}.2`;
    await search(slice);
    await rowButton(page(), 'left', slice, 'Paste Input Mask').click();
    await idle(page());
    expect((await activity(page()))[0]).toBe(`Pasted input mask from Right 'Slice 1.1' to Left slice '${slice}'.`);
    await search('');
    await matchesDrawing(FIRST, PASTED);
    await paneButton(page(), 'left', 'Undo').click();
    await idle(page());
    await matchesDrawing(FIRST, PASTED);
  });

  // The side is dirty from the copy: the load asks first.
  it('shows another loaded document with as many screens', async () => {
    s.dialogs.answer('open', files.other);
    await paneButton(page(), 'left', 'Load XML').click();
    await page().getByRole('dialog').getByRole('button', { name: 'Discard and Load' }).click();
    await idle(page());
    expect((await activity(page()))[0]).toBe(`Left loaded: ${OTHER.screens} screen(s).`);
    await matchesDrawing(OTHER, SECOND_MASK);
  });

  it('shows a loaded document with fewer screens', async () => {
    s.dialogs.answer('open', files.fewer);
    await paneButton(page(), 'left', 'Load XML').click();
    await idle(page());
    expect((await activity(page()))[0]).toBe(`Left loaded: ${FEWER.screens} screen(s).`);
    expect(inputShapesPerScreen(FEWER)).toBe(inputShapesPerScreen(FIRST));
    await matchesDrawing(FEWER, SECOND_MASK);
  });
});
