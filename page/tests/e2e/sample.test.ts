import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BRIDGE, openSession, OUT_DIR, SAMPLE_FILES, serveDist, type Session } from './harness';
import { activity, idle, pane, paneButton, rows } from './helpers';

const SAMPLE = join(SAMPLE_FILES, 'fully_loaded.xml');

describe.skipIf(!BRIDGE)('the sample file on both sides', () => {
  let server: Awaited<ReturnType<typeof serveDist>>;
  let s: Session;

  beforeAll(async () => {
    server = await serveDist();
    s = await openSession(server.url);
  });
  afterAll(async () => {
    await s?.close();
    await server?.close();
  });

  it('reads every screen, slice and mask as a match and every DMX node as read-only', async () => {
    expect(existsSync(SAMPLE)).toBe(true);
    for (const side of ['left', 'right'] as const) {
      s.dialogs.answer('open', SAMPLE);
      await paneButton(s.page, side, 'Load XML').click();
      await idle(s.page);
    }
    expect((await activity(s.page)).length).toBe(2);
    expect(await pane(s.page, 'left').locator('.file-path').textContent()).toBe(SAMPLE);
    const dmxNames = await pane(s.page, 'left')
      .locator('.tree-row-dmxScreen .tree-name, .tree-row-dmxSlice .tree-name')
      .allTextContents();
    expect(dmxNames.length).toBeGreaterThan(0);
    for (const side of ['left', 'right'] as const) {
      const seen = await rows(s.page, side);
      const wrong = seen.filter((r) => {
        const name = r.slice(0, r.lastIndexOf(': '));
        return !r.endsWith(dmxNames.includes(name) ? ': Read-only' : ': Match');
      });
      expect(wrong).toEqual([]);
    }
    await s.page.screenshot({ path: join(OUT_DIR, 'sample-both-sides.png'), fullPage: true });
  });
});
