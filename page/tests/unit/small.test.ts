import { describe, expect, it } from 'vitest';
import { pushActivity } from '../../src/logic/activity';
import { defaultExportName } from '../../src/logic/exportName';
import { versionText, dmxText } from '../../src/logic/display';

describe('defaultExportName', () => {
  it.each([
    ['left', null, 'left_export.xml'],
    ['right', null, 'right_export.xml'],
    ['left', '/home/me/shows/main.xml', 'main_export.xml'],
    ['left', 'main.xml', 'main_export.xml'],
    ['left', '/a/setup.final.xml', 'setup.final_export.xml'],
    ['left', '/a/setup', 'setup_export.xml'],
    ['left', '/a/.xml', '.xml_export.xml'],
    ['right', '/a.b/file', 'file_export.xml'],
  ] as const)('%s %s', (side, path, name) => expect(defaultExportName(side, path)).toBe(name));
});

describe('pushActivity', () => {
  it('keeps the newest eight lines, newest first', () => {
    let lines: string[] = [];
    for (let i = 1; i <= 9; i++) lines = pushActivity(lines, `line ${i}`);
    expect(lines).toEqual(['line 9', 'line 8', 'line 7', 'line 6', 'line 5', 'line 4', 'line 3', 'line 2']);
  });
});

describe('summary texts', () => {
  it('shows a missing version as 0.0.0 with an empty revision', () => {
    expect(versionText({ major: 0, minor: 0, micro: 0, revision: '' })).toBe('0.0.0 (rev )');
    expect(versionText({ major: 7, minor: 3, micro: 1, revision: '44' })).toBe('7.3.1 (rev 44)');
  });
  it('writes the DMX cell with both counts', () => {
    expect(dmxText({ screens: 0, slices: 0, masks: 0, dmxScreens: 1, dmxSlices: 3 })).toBe('1 screen(s), 3 slice(s)');
  });
});
