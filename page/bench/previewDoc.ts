// A document with thousands of screens for the preview benchmark: every screen maps the same
// composition, so "All Selected Screens" stacks them all into one picture.
export interface PreviewDocShape {
  screens: number;
  slices: number;
  masks: number;
  // Every n-th slice has an input mask, so the dimmed fills and the clips are drawn too.
  maskedSliceEvery: number;
}

export const BENCH_DOC: PreviewDocShape = { screens: 1800, slices: 20, masks: 2, maskedSliceEvery: 4 };

const rectXml = (tag: string, x: number, y: number, w: number, h: number) =>
  `<${tag} orientation="0"><v x="${x}" y="${y}"/><v x="${x + w}" y="${y}"/><v x="${x + w}" y="${y + h}"/><v x="${x}" y="${y + h}"/></${tag}>`;

const contourXml = (points: Array<[number, number]>) =>
  `<ShapeObject><Shape><Contour><points>${points.map(([x, y]) => `<v x="${x}" y="${y}"/>`).join('')}</points></Contour></Shape></ShapeObject>`;

const commonXml = (name: string) =>
  `<Params name="Common"><Param name="Name" T="STRING" default="Layer" value="${name}"/><Param name="Enabled" T="BOOL" default="1" value="1"/></Params>`;

export function previewDocXml(shape: PreviewDocShape = BENCH_DOC): string {
  const out: string[] = [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<XmlState name="preview-bench">',
    '  <versionInfo majorVersion="7" minorVersion="2" microVersion="1" revision="1"/>',
    '  <ScreenSetup name="ScreenSetup">',
    '    <CurrentCompositionTextureSize width="3840" height="2160"/>',
    '    <screens>',
  ];
  let id = 1000;
  for (let s = 0; s < shape.screens; s++) {
    const sid = id++;
    const name = `Screen ${s + 1}`;
    out.push(
      `      <Screen name="${name}" uniqueId="${sid}">`,
      `        <Params name="Params"><Param name="Name" T="STRING" default="" value="${name}"/></Params>`,
      `        <OutputDevice><OutputDeviceVirtual name="${name}" deviceId="Virtual${name}" idHash="${sid}" width="1920" height="1080"/></OutputDevice>`,
      '        <layers>',
    );
    for (let l = 0; l < shape.slices; l++) {
      const x = (l % 8) * 480;
      const y = Math.floor(l / 8) * 270;
      const mask =
        l % shape.maskedSliceEvery === 0
          ? `<SliceMask>${contourXml([[x + 40, y + 30], [x + 440, y + 30], [x + 240, y + 250]])}</SliceMask>`
          : '';
      out.push(
        `          <Slice uniqueId="${id++}">${commonXml(`Slice ${s + 1}.${l + 1}`)}${rectXml('InputRect', x, y, 480, 270)}${rectXml('OutputRect', x / 2, y / 2, 240, 135)}${mask}</Slice>`,
      );
    }
    for (let m = 0; m < shape.masks; m++) {
      const x = m * 400;
      out.push(
        `          <Mask uniqueId="${id++}">${commonXml(`Mask ${s + 1}.${m + 1}`)}${rectXml('InputRect', x, 1800, 400, 300)}${rectXml('OutputRect', x, 900, 200, 150)}${contourXml([[x, 1800], [x + 400, 1800], [x + 200, 2100]])}</Mask>`,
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
