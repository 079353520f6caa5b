// A document with thousands of screens for the preview benchmark.
import { screenStartXml } from './largeDoc';

export interface PreviewDocShape {
  screens: number;
  slices: number;
  masks: number;
  // Every n-th slice has an input mask, so the dimmed fills and the clips are drawn too.
  maskedSliceEvery: number;
  // "stacked": every screen maps the same 4K composition (labels show at the fitted view);
  // "spread": each screen maps its own cell of an 8K composition.
  layout: 'stacked' | 'spread';
  // Where the stacked layout's input shapes start in the composition; the top left corner unless given.
  origin?: [number, number];
}

// QV_BENCH_SCREENS picks another number of screens, for a quicker look.
export const BENCH_DOC: PreviewDocShape = {
  screens: Number(process.env.QV_BENCH_SCREENS) || 1800,
  slices: 20,
  masks: 2,
  maskedSliceEvery: 4,
  layout: process.env.QV_BENCH_LAYOUT === 'spread' ? 'spread' : 'stacked',
};

// Columns of the spread layout's grid of cells.
const SPREAD_COLUMNS = 60;

type Place = (x: number, y: number) => [number, number];
const asIs: Place = (x, y) => [x, y];

const pointsXml = (points: Array<[number, number]>, place: Place) =>
  points
    .map(([x, y]) => place(x, y))
    .map(([x, y]) => `<v x="${x}" y="${y}"/>`)
    .join('');

const rectXml = (tag: string, x: number, y: number, w: number, h: number, place: Place = asIs) =>
  `<${tag} orientation="0">${pointsXml(
    [
      [x, y],
      [x + w, y],
      [x + w, y + h],
      [x, y + h],
    ],
    place,
  )}</${tag}>`;

const contourXml = (points: Array<[number, number]>, place: Place) =>
  `<ShapeObject><Shape><Contour><points>${pointsXml(points, place)}</points></Contour></Shape></ShapeObject>`;

const commonXml = (name: string) =>
  `<Params name="Common"><Param name="Name" T="STRING" default="Layer" value="${name}"/><Param name="Enabled" T="BOOL" default="1" value="1"/></Params>`;

export function previewDocXml(shape: PreviewDocShape = BENCH_DOC): string {
  const out: string[] = [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<XmlState name="preview-bench">',
    '  <versionInfo majorVersion="7" minorVersion="2" microVersion="1" revision="1"/>',
    '  <ScreenSetup name="ScreenSetup">',
    `    <CurrentCompositionTextureSize width="${shape.layout === 'spread' ? 7680 : 3840}" height="${shape.layout === 'spread' ? 4320 : 2160}"/>`,
    '    <screens>',
  ];
  const spread = shape.layout === 'spread';
  const rows = Math.ceil(shape.screens / SPREAD_COLUMNS);
  const cellW = 7680 / SPREAD_COLUMNS;
  const cellH = 4320 / rows;
  // Drawing coordinates of the 4K layout, moved and shrunk into the screen's cell when spread.
  const [originX, originY] = shape.origin ?? [0, 0];
  let place = (x: number, y: number): [number, number] => [originX + x, originY + y];
  let id = 1000;
  for (let s = 0; s < shape.screens; s++) {
    if (spread) {
      const ox = (s % SPREAD_COLUMNS) * cellW;
      const oy = Math.floor(s / SPREAD_COLUMNS) * cellH;
      place = (x, y) => [ox + (x / 3840) * cellW, oy + (y / 2160) * cellH];
    }
    const sid = id++;
    const name = `Screen ${s + 1}`;
    out.push(...screenStartXml(sid, name));
    for (let l = 0; l < shape.slices; l++) {
      const x = (l % 8) * 480;
      const y = Math.floor(l / 8) * 270;
      const mask =
        l % shape.maskedSliceEvery === 0
          ? `<SliceMask>${contourXml(
              [
                [x + 40, y + 30],
                [x + 440, y + 30],
                [x + 240, y + 250],
              ],
              place,
            )}</SliceMask>`
          : '';
      out.push(
        `          <Slice uniqueId="${id++}">${commonXml(`Slice ${s + 1}.${l + 1}`)}${rectXml('InputRect', x, y, 480, 270, place)}${rectXml('OutputRect', x / 2, y / 2, 240, 135)}${mask}</Slice>`,
      );
    }
    for (let m = 0; m < shape.masks; m++) {
      const x = m * 400;
      out.push(
        `          <Mask uniqueId="${id++}">${commonXml(`Mask ${s + 1}.${m + 1}`)}${rectXml('InputRect', x, 1800, 400, 300, place)}${rectXml('OutputRect', x, 900, 200, 150)}${contourXml(
          [
            [x, 1800],
            [x + 400, 1800],
            [x + 200, 2100],
          ],
          place,
        )}</Mask>`,
      );
    }
    out.push('        </layers>', '      </Screen>');
  }
  out.push('    </screens>', '  </ScreenSetup>', '</XmlState>', '');
  return out.join('\n');
}

// What one screen contributes in input mode: a primary shape per layer, one mask shape per
// masked slice and per mask.
export function inputShapesPerScreen(shape: PreviewDocShape = BENCH_DOC): number {
  return shape.slices + Math.ceil(shape.slices / shape.maskedSliceEvery) + 2 * shape.masks;
}
