// A generated document with many screens and layers, for the large-document browser test.

// A 1920 × 1080 screen's opening lines, up to its layers.
export function screenStartXml(sid: number, name: string): string[] {
  return [
    `      <Screen name="${name}" uniqueId="${sid}">`,
    `        <Params name="Params"><Param name="Name" T="STRING" default="" value="${name}"/></Params>`,
    `        <OutputDevice><OutputDeviceVirtual name="${name}" deviceId="Virtual${name}" idHash="${sid}" width="1920" height="1080"/></OutputDevice>`,
    '        <layers>',
  ];
}

export function largeDocXml(screens: number, slicesPerScreen: number, masksPerScreen: number): string {
  const out: string[] = [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<XmlState name="large">',
    '  <versionInfo majorVersion="7" minorVersion="2" microVersion="1" revision="1"/>',
    '  <ScreenSetup name="ScreenSetup">',
    '    <CurrentCompositionTextureSize width="3840" height="2160"/>',
    '    <screens>',
  ];
  let id = 1000;
  const rect = (tag: string, x: number, y: number, w: number, h: number) =>
    `<${tag} orientation="0"><v x="${x}" y="${y}"/><v x="${x + w}" y="${y}"/><v x="${x + w}" y="${y + h}"/><v x="${x}" y="${y + h}"/></${tag}>`;
  const common = (name: string) =>
    `<Params name="Common"><Param name="Name" T="STRING" default="Layer" value="${name}"/><Param name="Enabled" T="BOOL" default="1" value="1"/></Params>`;
  for (let s = 0; s < screens; s++) {
    const sid = id++;
    const name = `Screen ${s + 1}`;
    out.push(...screenStartXml(sid, name));
    for (let l = 0; l < slicesPerScreen; l++) {
      const x = (l % 8) * 240;
      const y = Math.floor(l / 8) * 135;
      out.push(
        `          <Slice uniqueId="${id++}">${common(`Slice ${s + 1}.${l + 1}`)}${rect('InputRect', x, y, 240, 135)}${rect('OutputRect', x, y, 240, 135)}</Slice>`,
      );
    }
    for (let m = 0; m < masksPerScreen; m++) {
      out.push(
        `          <Mask uniqueId="${id++}">${common(`Mask ${s + 1}.${m + 1}`)}${rect('InputRect', m * 100, 0, 100, 100)}${rect('OutputRect', m * 100, 0, 100, 100)}<ShapeObject><Shape><Contour><points><v x="${m * 100}" y="0"/><v x="${m * 100 + 100}" y="0"/><v x="${m * 100 + 50}" y="100"/></points></Contour></Shape></ShapeObject></Mask>`,
      );
    }
    out.push('        </layers>', '      </Screen>');
  }
  out.push('    </screens>', '  </ScreenSetup>', '</XmlState>', '');
  return out.join('\n');
}
