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
    // Time from a load reply reaching the page to the first painted frame showing its tree.
    await s.page.evaluate(() => {
      const inner = window.__qvInvoke!;
      window.__qvRenderTimes = {};
      window.__qvInvoke = async (cmd, args) => {
        const reply = await inner(cmd, args);
        if (cmd === 'parse_xml') {
          const start = performance.now();
          const side = String(args.side);
          const poll = () => {
            if (document.querySelector(`.file-pane-${side} .tree-row`) !== null) {
              requestAnimationFrame(() => (window.__qvRenderTimes![side] = performance.now() - start));
            } else requestAnimationFrame(poll);
          };
          requestAnimationFrame(poll);
        }
        return reply;
      };
    });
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

  // Scrolls the pane's tree from top to bottom and collects every row it passes, with its status.
  function scrollThrough(side: 'left' | 'right'): Promise<string[]> {
    return pane(s.page, side)
      .locator('.tree-area')
      .evaluate(async (area) => {
        const seen = new Map<string, string>();
        const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        // Steps stay inside the band the tree renders around the view, so no row is skipped.
        for (let top = 0; ; top += area.clientHeight + 800) {
          area.scrollTop = top;
          await frame();
          for (const el of area.querySelectorAll('.tree-row')) {
            seen.set(el.querySelector('.tree-name')!.textContent!, el.querySelector('.status-pill')!.textContent!);
          }
          if (area.scrollTop + area.clientHeight >= area.scrollHeight) break;
        }
        area.scrollTop = 0;
        return [...seen].map(([name, status]) => `${name}: ${status}`);
      });
  }

  it('renders every row of both sides, with statuses once both are loaded', async () => {
    await loadTimed('left');
    await loadTimed('right');
    const seen = await scrollThrough('right');
    expect(seen.length).toBe(ROWS);
    expect(seen.filter((r) => !r.endsWith(': Match'))).toEqual([]);
    expect(seen).toContain(`Mask ${SCREENS}.${MASKS}: Match`);
  });

  it('keeps the last row reachable by scrolling and by search', async () => {
    const last = row(s.page, 'left', `Mask ${SCREENS}.${MASKS}`);
    expect(await last.count()).toBe(0);
    await pane(s.page, 'left')
      .locator('.tree-area')
      .evaluate((area) => (area.scrollTop = area.scrollHeight));
    await last.waitFor();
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

  it('keeps the focused row and its focus while it is scrolled far out of view', async () => {
    await pane(s.page, 'left').getByPlaceholder('Find screens, slices, masks...').fill('');
    const area = pane(s.page, 'left').locator('.tree-area');
    await area.evaluate((el) => (el.scrollTop = 0));
    const first = row(s.page, 'left', 'Slice 1.2');
    await first.focus();
    for (const fraction of [0.5, 1, 0.25]) {
      await area.evaluate(async (el, f) => {
        el.scrollTop = el.scrollHeight * f;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      }, fraction);
      expect(await row(s.page, 'left', `Mask ${SCREENS}.${MASKS}`).count()).toBe(fraction === 1 ? 1 : 0);
      const focused = await s.page.evaluate(() => {
        const el = document.activeElement;
        return el?.classList.contains('tree-row') ? el.querySelector('.tree-name')?.textContent : el?.tagName;
      });
      expect(focused).toBe('Slice 1.2');
    }
    // Keyboard focus moves on from the kept row as usual.
    await s.page.keyboard.press('Tab');
    expect(await s.page.evaluate(() => document.activeElement?.textContent)).toBe('Copy →');
    await area.evaluate((el) => (el.scrollTop = 0));
  });
});
