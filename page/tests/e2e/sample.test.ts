import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BRIDGE, openSession, OUT_DIR, SAMPLE_FILES, serveDist, type Session } from './harness';
import { activity, idle, pane, paneButton } from './helpers';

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
    for (const side of ['left', 'right'] as const) {
      const seen = await pane(s.page, side)
        .locator('.tree-row')
        .evaluateAll((els) =>
          els.map((el) => {
            const dmx = el.classList.contains('tree-row-dmxScreen') || el.classList.contains('tree-row-dmxSlice');
            return `${dmx ? 'dmx' : 'node'} ${el.querySelector('.tree-name')?.textContent}: ${el.querySelector('.status-pill')?.textContent}`;
          }),
        );
      expect(seen.some((r) => r.startsWith('dmx '))).toBe(true);
      expect(seen.filter((r) => !(r.startsWith('dmx ') ? r.endsWith(': Read-only') : r.endsWith(': Match')))).toEqual(
        [],
      );
    }
    await s.page.screenshot({ path: join(OUT_DIR, 'sample-both-sides.png'), fullPage: true });
  });
});
