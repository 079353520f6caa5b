import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { BRIDGE, OUT_DIR, SAMPLE_FILES, sessionForBlock } from './harness';
import { activity, idle, pane, paneButton } from './helpers';

const SAMPLE = join(SAMPLE_FILES, 'fully_loaded.xml');

describe.skipIf(!BRIDGE)('the sample file on both sides', () => {
  const session = sessionForBlock();

  it('reads every screen, slice and mask as a match and every DMX node as read-only', async () => {
    expect(existsSync(SAMPLE)).toBe(true);
    for (const side of ['left', 'right'] as const) {
      session().dialogs.answer('open', SAMPLE);
      await paneButton(session().page, side, 'Load XML').click();
      await idle(session().page);
    }
    expect((await activity(session().page)).length).toBe(2);
    expect(await pane(session().page, 'left').locator('.file-path').textContent()).toBe(SAMPLE);
    for (const side of ['left', 'right'] as const) {
      const seen = await pane(session().page, side)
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
    await session().page.screenshot({ path: join(OUT_DIR, 'sample-both-sides.png'), fullPage: true });
  });
});
