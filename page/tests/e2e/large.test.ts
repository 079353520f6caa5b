import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BRIDGE, openSession, OUT_DIR, serveDist, type Session } from './harness';
import { idle, pane, paneButton, row } from './helpers';
import { largeDocXml } from './largeDoc';

const SCREENS = 160;
const SLICES = 20;
const MASKS = 4;
const ROWS = SCREENS * (1 + SLICES + MASKS);

declare global {
  interface Window {
    __qvRenderTimes?: Record<string, number>;
  }
}

describe.skipIf(!BRIDGE)('a pane with a few thousand rows', () => {
  let server: Awaited<ReturnType<typeof serveDist>>;
  let s: Session;
  const file = join(mkdtempSync(join(tmpdir(), 'qv-e2e-large-')), 'large.xml');
  const figures: Record<string, number> = {};

  beforeAll(async () => {
    writeFileSync(file, largeDocXml(SCREENS, SLICES, MASKS));
    server = await serveDist();
    s = await openSession(server.url);
    // Time from a load reply reaching the page to the first painted frame holding every row.
    await s.page.evaluate((expected) => {
      const inner = window.__qvInvoke!;
      window.__qvRenderTimes = {};
      window.__qvInvoke = async (cmd, args) => {
        const reply = await inner(cmd, args);
        if (cmd === 'parse_xml') {
          const start = performance.now();
          const side = String(args.side);
          const poll = () => {
            if (document.querySelectorAll(`.file-pane-${side} .tree-row`).length >= expected) {
              requestAnimationFrame(() => (window.__qvRenderTimes![side] = performance.now() - start));
            } else requestAnimationFrame(poll);
          };
          requestAnimationFrame(poll);
        }
        return reply;
      };
    }, ROWS);
  });

  afterAll(async () => {
    mkdirSync(OUT_DIR, { recursive: true });
    writeFileSync(join(OUT_DIR, 'large-doc-figures.json'), `${JSON.stringify({ rows: ROWS, ms: figures }, null, 2)}\n`);
    console.log(`large document, ${ROWS} rows per pane:`, figures);
    await s?.close();
    await server?.close();
  });

  async function loadTimed(side: 'left' | 'right') {
    s.dialogs.answer('open', file);
    await paneButton(s.page, side, 'Load XML').click();
    await idle(s.page);
    await s.page.waitForFunction((sd) => window.__qvRenderTimes?.[sd] !== undefined, side, { timeout: 60_000 });
    figures[`replyToPaint_${side}`] = Math.round(await s.page.evaluate((sd) => window.__qvRenderTimes![sd], side));
  }

  it('renders every row of both sides, with statuses once both are loaded', async () => {
    await loadTimed('left');
    await loadTimed('right');
    expect(await pane(s.page, 'left').locator('.tree-row').count()).toBe(ROWS);
    expect(await pane(s.page, 'right').locator('.tree-status-only-in-right').count()).toBe(0);
  });

  it('keeps the last row reachable by scrolling and by search', async () => {
    const last = row(s.page, 'left', `Mask ${SCREENS}.${MASKS}`);
    await last.scrollIntoViewIfNeeded();
    expect(await last.isVisible()).toBe(true);

    const t0 = Date.now();
    await last.click();
    await s.page.waitForFunction(() => document.querySelector('.tree-row.selected') !== null);
    figures.selectClick = Date.now() - t0;

    const search = pane(s.page, 'left').getByPlaceholder('Find screens, slices, masks...');
    const t1 = Date.now();
    await search.fill(`Slice ${SCREENS}.${SLICES}`);
    await s.page.waitForFunction(() => document.querySelectorAll('.file-pane-left .tree-row').length === 2);
    figures.searchFilter = Date.now() - t1;
    expect(await row(s.page, 'left', `Slice ${SCREENS}.${SLICES}`).isVisible()).toBe(true);
  });
});
