import { describe, expect, it } from 'vitest';
import { BRIDGE, fixture, sessionForBlock } from './harness';
import { activity, idle, pane, paneButton, row, rowButton, summary } from './helpers';

// Dialog focus, loading over unexported work, a clipboard line that moves nothing, and rows
// whose uniqueId is empty.
describe.skipIf(!BRIDGE)('editor page safeguards', () => {
  const session = sessionForBlock();

  const page = () => session().page;
  const dialog = () => page().getByRole('dialog');

  async function load(side: 'left' | 'right', path: string) {
    session().dialogs.answer('open', path);
    await paneButton(page(), side, 'Load XML').click();
    await idle(page());
  }

  // Where the focused element is: inside the dialog, or "pane/row/button text" behind it.
  function focusWhere(): Promise<string> {
    return page().evaluate(() => {
      const el = document.activeElement as HTMLElement | null;
      if (!el || el === document.body) return 'body';
      if (el.closest('[role="dialog"]')) return `dialog:${el.textContent}`;
      const side = el.closest<HTMLElement>('.file-pane')?.dataset.side ?? '?';
      const name = el.closest('.tree-row')?.querySelector('.tree-name')?.textContent ?? '-';
      return `${side}/${name}/${el.tagName === 'BUTTON' ? el.textContent : el.getAttribute('role')}`;
    });
  }

  // Page positions of things a user is about to click.
  function positions() {
    return Promise.all(
      [
        row(page(), 'right', 'Overlay'),
        row(page(), 'left', 'Side Fill'),
        paneButton(page(), 'right', 'Load XML'),
        page().locator('.panes'),
      ].map(async (l) => {
        const box = await l.boundingBox();
        return box && { x: box.x, y: box.y };
      }),
    );
  }

  it('shows and hides the clipboard line without moving the trees or the buttons', async () => {
    await load('left', fixture('compare_left.xml'));
    await load('right', fixture('compare_right.xml'));
    const before = await positions();
    await rowButton(page(), 'left', 'Backdrop', 'Copy Input Mask').click();
    await page().locator('.clipboard-line').waitFor();
    expect(await positions()).toEqual(before);

    // A name long enough to wrap stays on one cut line.
    await page().setViewportSize({ width: 700, height: 1040 });
    const narrow = await positions();
    await page().evaluate(() => {
      const line = document.querySelector('.clipboard-line')!;
      line.textContent = `${line.textContent} ${'very long slice name '.repeat(20)}`;
    });
    expect(await positions()).toEqual(narrow);
    await page().setViewportSize({ width: 1700, height: 1040 });
  });

  it('holds keyboard focus in the dialog and gives it back on close', async () => {
    const paste = rowButton(page(), 'right', 'Overlay', 'Paste Input Mask');
    await paste.focus();
    await page().keyboard.press('Enter');
    await dialog().waitFor();
    expect(await dialog().locator('h2').textContent()).toBe('Overwrite Input Mask?');
    expect(await focusWhere()).toBe('dialog:Cancel');

    const sent = session().sent.length;
    const seen: string[] = [];
    for (let i = 0; i < 5; i++) {
      await page().keyboard.press('Tab');
      seen.push(await focusWhere());
    }
    for (let i = 0; i < 3; i++) {
      await page().keyboard.press('Shift+Tab');
      seen.push(await focusWhere());
    }
    const cancel = 'dialog:Cancel';
    const confirm = 'dialog:Overwrite and Paste';
    expect(seen).toEqual([confirm, cancel, confirm, cancel, confirm, cancel, confirm, cancel]);
    // Enter on Cancel cancels; nothing behind the dialog runs.
    await page().keyboard.press('Enter');
    expect(await dialog().count()).toBe(0);
    expect(session().sent.length).toBe(sent);
    expect(await focusWhere()).toBe('right/Overlay/Paste Input Mask');

    // Escape acts as Cancel, and focus goes back to the button that opened the dialog.
    await page().keyboard.press('Enter');
    await dialog().waitFor();
    await page().keyboard.press('Escape');
    expect(await dialog().count()).toBe(0);
    expect(session().sent.length).toBe(sent);
    expect(await focusWhere()).toBe('right/Overlay/Paste Input Mask');
    expect(await page().locator('.clipboard-line').count()).toBe(1);
  });

  it('closes the error dialog with Escape', async () => {
    await rowButton(page(), 'left', 'Square Logo', 'Copy Input Mask').click();
    await rowButton(page(), 'right', 'Wide Strip', 'Paste Input Mask').click();
    await idle(page());
    expect(await dialog().locator('h2').textContent()).toBe('Input Mask Paste Failed');
    expect(await focusWhere()).toBe('dialog:Close');
    await page().keyboard.press('Tab');
    expect(await focusWhere()).toBe('dialog:Close');
    await page().keyboard.press('Escape');
    expect(await dialog().count()).toBe(0);
  });

  it('keeps the clipboard line in place when a paste clears it', async () => {
    const before = await positions();
    await rowButton(page(), 'left', 'Backdrop', 'Copy Input Mask').click();
    await rowButton(page(), 'right', 'Overlay', 'Paste Input Mask').click();
    await dialog().getByRole('button', { name: 'Overwrite and Paste' }).click();
    await idle(page());
    expect(await page().locator('.clipboard-line').count()).toBe(0);
    expect((await activity(page()))[1]).toBe("Pasted input mask from Left 'Backdrop' to Right slice 'Overlay'.");
    expect(await positions()).toEqual(before);
  });

  it('asks before loading over unexported changes; Cancel and Escape keep them', async () => {
    expect((await summary(page(), 'right')).Status).toBe('Modified from original');
    const opened = session().dialogs.seen.length;
    const sent = session().sent.length;
    await paneButton(page(), 'right', 'Load XML').click();
    expect(await dialog().locator('h2').textContent()).toBe('Discard Unexported Changes?');
    expect(await dialog().locator('p').textContent()).toBe(
      'Right has changes that were not exported. Loading another file discards them and their undo history.',
    );
    expect(await focusWhere()).toBe('dialog:Cancel');
    await dialog().getByRole('button', { name: 'Cancel' }).click();
    expect(await focusWhere()).toBe('right/-/Load XML');
    await paneButton(page(), 'right', 'Load XML').click();
    await page().keyboard.press('Escape');
    expect(await dialog().count()).toBe(0);
    expect(session().dialogs.seen.length).toBe(opened);
    expect(session().sent.length).toBe(sent);
    expect((await summary(page(), 'right')).Status).toBe('Modified from original');
    expect(await page().locator('.status-badge').textContent()).toBe('Modified from original');
  });

  it('rings the focused dialog button while Tab moves, and shows the safe choice as the default', async () => {
    await paneButton(page(), 'right', 'Load XML').click();
    const ring = () =>
      page().evaluate(() => {
        const el = document.activeElement as HTMLElement;
        const style = getComputedStyle(el);
        return { on: el.textContent, outline: `${style.outlineStyle} ${style.outlineWidth}` };
      });
    const look = (name: string) =>
      dialog()
        .getByRole('button', { name })
        .evaluate((el) => {
          const style = getComputedStyle(el);
          return { background: style.backgroundColor, weight: style.fontWeight, border: style.borderColor };
        });
    const cancel = await look('Cancel');
    const discard = await look('Discard and Load');
    // Filled and bold like the page's main buttons; the dangerous one red, unfilled and plain.
    expect(cancel).toMatchObject({ background: 'rgb(42, 82, 68)', weight: '600' });
    expect(discard).toMatchObject({ background: 'rgba(0, 0, 0, 0)', weight: '400', border: 'rgb(255, 122, 156)' });
    expect(await focusWhere()).toBe('dialog:Cancel');
    for (const on of ['Discard and Load', 'Cancel', 'Discard and Load']) {
      await page().keyboard.press('Tab');
      expect(await ring()).toEqual({ on, outline: 'solid 2px' });
    }
    await page().keyboard.press('Shift+Tab');
    expect(await ring()).toEqual({ on: 'Cancel', outline: 'solid 2px' });
    await page().keyboard.press('Escape');
    expect(await dialog().count()).toBe(0);
    expect((await summary(page(), 'right')).Status).toBe('Modified from original');
  });

  it('goes on with the load after Discard and Load, which drops the history', async () => {
    await paneButton(page(), 'right', 'Load XML').click();
    session().dialogs.answer('open', fixture('compare_right.xml'));
    await dialog().getByRole('button', { name: 'Discard and Load' }).click();
    await idle(page());
    expect(await dialog().count()).toBe(0);
    expect(session().sent.at(-1)).toEqual({
      cmd: 'parse_xml',
      args: { side: 'right', filePath: fixture('compare_right.xml') },
    });
    expect(await page().locator('.status-badge').textContent()).toBe('Clean');
    await paneButton(page(), 'right', 'Undo').click();
    await idle(page());
    expect((await activity(page()))[0]).toBe('Right undo failed: Validation failed: Nothing to undo');
  });

  it('loads a clean side at once', async () => {
    const opened = session().dialogs.seen.length;
    await load('left', fixture('empty_ids.xml'));
    expect(session().dialogs.seen.length).toBe(opened + 1);
    expect((await activity(page()))[0]).toBe('Left loaded with 2 warning(s).');
  });

  it('treats an empty uniqueId as no identifier', async () => {
    const sent = session().sent.length;
    for (const name of ['Blank Screen', 'Blank Slice']) {
      await row(page(), 'left', name).click();
      expect(await row(page(), 'left', name).getAttribute('class')).not.toContain('selected');
      expect(await rowButton(page(), 'left', name, 'Copy →').isDisabled()).toBe(true);
    }
    expect(await page().getByText('Select a node to inspect metadata and IDs.').isVisible()).toBe(true);
    expect(await rowButton(page(), 'left', 'Blank Slice', 'Copy Input Mask').count()).toBe(0);
    expect(await rowButton(page(), 'left', 'Named Screen', 'Copy →').isEnabled()).toBe(true);
    const target = pane(page(), 'left').getByLabel('Target screen for incoming slice/mask copy');
    expect(await target.locator('option').allTextContents()).toEqual(['Named Screen']);
    expect(await target.inputValue()).toBe('60');
    expect(session().sent.length).toBe(sent);
  });
});
