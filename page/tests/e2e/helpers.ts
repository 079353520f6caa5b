import type { Page } from 'playwright-core';
import type { DocSide } from '../../src/types';

// Retries an assertion until it holds, like a person waiting for the page to catch up.
export async function eventually<T>(check: () => Promise<T> | T, timeoutMs = 20_000): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > end) throw e;
      await new Promise((r) => setTimeout(r, 40));
    }
  }
}

export function pane(page: Page, side: DocSide) {
  return page.locator(`.file-pane-${side}`);
}

function exactly(text: string): RegExp {
  return new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
}

export function row(page: Page, side: DocSide, name: string) {
  return pane(page, side)
    .locator('.tree-row')
    .filter({ has: page.locator('.tree-name', { hasText: exactly(name) }) });
}

export function rowButton(page: Page, side: DocSide, rowName: string, label: string) {
  return row(page, side, rowName).getByRole('button', { name: label, exact: true });
}

export function paneButton(page: Page, side: DocSide, label: string) {
  return pane(page, side).locator('.pane-buttons').getByRole('button', { name: label, exact: true });
}

// Every shown row of a pane as "name: status label".
export function rows(page: Page, side: DocSide): Promise<string[]> {
  return pane(page, side)
    .locator('.tree-row')
    .evaluateAll((els) =>
      els.map(
        (el) => `${el.querySelector('.tree-name')?.textContent}: ${el.querySelector('.status-pill')?.textContent}`,
      ),
    );
}

export function activity(page: Page): Promise<string[]> {
  return page.locator('.activity-list li').allTextContents();
}

export async function summary(page: Page, side: DocSide): Promise<Record<string, string>> {
  const cells = await pane(page, side)
    .locator('.summary-cell')
    .evaluateAll((els) => els.map((el) => [el.children[0].textContent ?? '', el.children[1].textContent ?? '']));
  return Object.fromEntries(cells);
}

// Whether the page currently refuses to be left: the guard cancels the unload event.
export function unloadBlocked(page: Page): Promise<boolean> {
  return page.evaluate(() => {
    const e = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(e);
    return e.defaultPrevented;
  });
}

export async function idle(page: Page): Promise<void> {
  await eventually(async () => {
    const disabled = await paneButton(page, 'left', 'Load XML').isDisabled();
    if (disabled) throw new Error('still busy');
  });
}
