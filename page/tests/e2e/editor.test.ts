import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { BRIDGE, fixture, OUT_DIR, sessionForBlock } from './harness';
import { activity, eventually, idle, pane, paneButton, row, rowButton, rows, summary, unloadBlocked } from './helpers';

const XML_FILTERS = [{ name: 'Kelvara XML', extensions: ['xml'] }];

describe.skipIf(!BRIDGE)('editor page against the real commands', () => {
  const session = sessionForBlock();
  const exportDir = mkdtempSync(join(tmpdir(), 'qv-e2e-export-'));

  const page = () => session().page;
  const lastSent = () => session().sent[session().sent.length - 1];

  async function load(side: 'left' | 'right', path: string) {
    session().dialogs.answer('open', path);
    await paneButton(page(), side, 'Load XML').click();
    await idle(page());
  }

  it('starts empty and treats a cancelled open dialog as nothing', async () => {
    await pane(page(), 'left').getByText('No XML loaded').waitFor();
    expect(await page().locator('.activity-list').count()).toBe(0);
    expect(await page().getByText('No activity yet.').isVisible()).toBe(true);
    expect(await paneButton(page(), 'left', 'Export...').isDisabled()).toBe(true);
    session().dialogs.answer('open', null);
    await paneButton(page(), 'left', 'Load XML').click();
    await idle(page());
    expect(session().dialogs.seen).toEqual([{ kind: 'open', options: { multiple: false, filters: XML_FILTERS } }]);
    expect(session().sent).toEqual([]);
    expect(await page().getByText('No activity yet.').isVisible()).toBe(true);
  });

  it('loads both sides with their log lines, summaries and warnings', async () => {
    await load('left', fixture('compare_left.xml'));
    await load('right', fixture('compare_right.xml'));
    expect(await activity(page())).toEqual(['Right loaded with 1 warning(s).', 'Left loaded: 2 screen(s).']);
    expect(await summary(page(), 'left')).toEqual({
      Version: '7.2.1 (rev 41870)',
      Screens: '2',
      Slices: '3',
      Masks: '1',
      DMX: '1 screen(s), 1 slice(s)',
      Status: 'Clean',
    });
    expect((await summary(page(), 'right')).Version).toBe('7.3.0 (rev 42015)');
    expect(await pane(page(), 'left').locator('.file-path').textContent()).toBe(fixture('compare_left.xml'));
    expect(await pane(page(), 'left').locator('.warnings-block').count()).toBe(0);
    expect(await pane(page(), 'right').locator('.warnings-block li').allTextContents()).toEqual([
      'OutputDeviceVirtual missing deviceId attribute.',
    ]);
    expect(await page().locator('.status-badge').textContent()).toBe('Clean');
    expect(await unloadBlocked(page())).toBe(false);
    await page().screenshot({ path: join(OUT_DIR, 'loaded.png'), fullPage: true });
  });

  it('marks counterparts, one-sided nodes and DMX nodes', async () => {
    expect(await rows(page(), 'left')).toEqual([
      'Main Stage: Match',
      'Backdrop: Match',
      'Square Logo: One-Sided',
      'Edge Blend: One-Sided',
      'Side Wall: One-Sided',
      'Side Fill: One-Sided',
      'Lighting Rig: Read-only',
      'Pixel Bar: Read-only',
    ]);
    expect(await rows(page(), 'right')).toEqual([
      'Main Stage: Match',
      'Backdrop: Match',
      'Wide Strip: One-Sided',
      'Overlay: One-Sided',
      'Ceiling: One-Sided',
      'Backdrop: One-Sided',
      'House Lights: Read-only',
      'Wash: Read-only',
    ]);
    const pills = (name: string) => row(page(), 'left', name).locator('.pill').allTextContents();
    expect(await pills('Main Stage')).toEqual(['3 layers']);
    expect(await pills('Side Wall')).toEqual(['1 layer']);
    expect(await pills('Edge Blend')).toEqual(['mask']);
    expect(await pills('Side Fill')).toEqual(['disabled']);
    const dmxCopy = rowButton(page(), 'left', 'Pixel Bar', 'Copy →');
    expect([await dmxCopy.isDisabled(), await dmxCopy.getAttribute('title')]).toEqual([
      true,
      'DMX copy is out of scope in v1',
    ]);
    const noMask = rowButton(page(), 'left', 'Side Fill', 'Copy Input Mask');
    expect([await noMask.isDisabled(), await noMask.getAttribute('title')]).toEqual([
      true,
      'This slice has no input mask to copy',
    ]);
  });

  it('shows the selected node in the details panel', async () => {
    await row(page(), 'left', 'Backdrop').click();
    const values = await page()
      .locator('.details-field')
      .evaluateAll((els) =>
        els.map((el) => [el.querySelector('dt')?.textContent, el.querySelector('dd')?.textContent]),
      );
    const fields = Object.fromEntries(values);
    expect(fields).toMatchObject({
      Name: 'Backdrop',
      Kind: 'slice',
      'Unique ID': '11',
      Enabled: 'true',
      'Output summary': 'n/a',
    });
    expect(JSON.parse(fields.Details)).toMatchObject({
      xmlTag: 'Slice',
      hasInputMask: 'true',
      inputSource: '0:1',
      flip: '0',
    });
    expect(await row(page(), 'left', 'Backdrop').getAttribute('class')).toContain('selected');
  });

  it('filters a pane by search text', async () => {
    const search = pane(page(), 'left').getByPlaceholder('Find screens, slices, masks...');
    await search.fill('LOGO');
    expect(await rows(page(), 'left')).toEqual(['Main Stage: Match', 'Square Logo: One-Sided']);
    await search.fill('   ');
    expect((await rows(page(), 'left')).length).toBe(8);
    await search.fill('');
  });

  it('copies a screen, which then matches its source', async () => {
    expect(await unloadBlocked(page())).toBe(false);
    await rowButton(page(), 'left', 'Side Wall', 'Copy →').click();
    await idle(page());
    expect(lastSent()).toEqual({
      cmd: 'copy_node',
      args: {
        operation: {
          source: { side: 'left', kind: 'screen', uniqueId: '20', parentUniqueId: null },
          targetSide: 'right',
          collisionPolicy: 'autoRenameRemap',
        },
      },
    });
    expect((await activity(page()))[0]).toBe('Copied screen to Right with 2 uniqueId remap(s).');
    expect(await rows(page(), 'left')).toContain('Side Wall: Match');
    expect(await rows(page(), 'left')).toContain('Side Fill: Match');
    expect(await summary(page(), 'right')).toMatchObject({ Screens: '3', Status: 'Modified from original' });
    expect(await page().locator('.status-badge').textContent()).toBe('Modified from original');
    expect(await unloadBlocked(page())).toBe(true);
  });

  it('copies a slice into the chosen target screen and logs the rename warning above the copy line', async () => {
    const target = pane(page(), 'right').getByLabel('Target screen for incoming slice/mask copy');
    expect(await target.locator('option').allTextContents()).toEqual(['Main Stage', 'Ceiling', 'Side Wall']);
    expect(await target.inputValue()).toBe('10');
    await target.selectOption({ label: 'Ceiling' });
    await rowButton(page(), 'left', 'Backdrop', 'Copy →').click();
    await idle(page());
    expect(lastSent().args).toEqual({
      operation: {
        source: { side: 'left', kind: 'slice', uniqueId: '11', parentUniqueId: '10' },
        targetSide: 'right',
        targetScreenUniqueId: '40',
        collisionPolicy: 'autoRenameRemap',
      },
    });
    expect((await activity(page())).slice(0, 2)).toEqual([
      "Warning: Slice name 'Backdrop' existed in target; renamed to 'Backdrop (Copy)'.",
      'Copied slice to Right with 1 uniqueId remap(s).',
    ]);
    await row(page(), 'right', 'Backdrop (Copy)').waitFor();
  });

  it('undoes and redoes per side, and reports an empty history', async () => {
    await paneButton(page(), 'right', 'Undo').click();
    await idle(page());
    expect((await activity(page()))[0]).toBe('Right undo complete.');
    expect(await row(page(), 'right', 'Backdrop (Copy)').count()).toBe(0);
    await paneButton(page(), 'right', 'Redo').click();
    await idle(page());
    expect((await activity(page()))[0]).toBe('Right redo complete.');
    expect(await row(page(), 'right', 'Backdrop (Copy)').count()).toBe(1);
    await paneButton(page(), 'left', 'Undo').click();
    await idle(page());
    expect((await activity(page()))[0]).toBe('Left undo failed: Validation failed: Nothing to undo');
  });

  it('copies an input mask and pastes it over an existing one after confirmation', async () => {
    await rowButton(page(), 'left', 'Backdrop', 'Copy Input Mask').click();
    expect((await activity(page()))[0]).toBe("Copied input mask from Left slice 'Backdrop'.");
    expect(await page().locator('.clipboard-line').textContent()).toBe(
      'Input mask clipboard: Left slice "Backdrop" ready to paste on Right.',
    );
    const paste = rowButton(page(), 'right', 'Overlay', 'Paste Input Mask');
    expect(await paste.getAttribute('title')).toBe("Paste input mask from Left 'Backdrop'");
    expect(await rowButton(page(), 'right', 'Overlay', 'Copy Input Mask').count()).toBe(0);

    const sentBefore = session().sent.length;
    await paste.click();
    const dialog = page().getByRole('dialog');
    expect(await dialog.locator('h2').textContent()).toBe('Overwrite Input Mask?');
    expect(await dialog.locator('p').textContent()).toBe(
      'Warning: this action will overwrite the current input mask on Right slice "Overlay".',
    );
    await page().screenshot({ path: join(OUT_DIR, 'confirm-overwrite.png') });
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    expect(await dialog.count()).toBe(0);
    expect(session().sent.length).toBe(sentBefore);
    expect(await page().locator('.clipboard-line').count()).toBe(1);

    await paste.click();
    await dialog.getByRole('button', { name: 'Overwrite and Paste' }).click();
    await idle(page());
    expect(lastSent()).toEqual({
      cmd: 'copy_slice_input_mask',
      args: {
        operation: {
          sourceSide: 'left',
          sourceSliceUniqueId: '11',
          targetSide: 'right',
          targetSliceUniqueId: '16',
          allowOverwrite: true,
        },
      },
    });
    expect((await activity(page())).slice(0, 2)).toEqual([
      "Warning: Overwrote existing input mask on target slice '16'.",
      "Pasted input mask from Left 'Backdrop' to Right slice 'Overlay'.",
    ]);
    expect(await page().locator('.clipboard-line').count()).toBe(0);
    expect(await rowButton(page(), 'right', 'Overlay', 'Copy Input Mask').count()).toBe(1);
  });

  it('shows a rejected paste in the log and in an error dialog, keeping the clipboard', async () => {
    await rowButton(page(), 'left', 'Square Logo', 'Copy Input Mask').click();
    await rowButton(page(), 'right', 'Wide Strip', 'Paste Input Mask').click();
    await idle(page());
    const error =
      'Validation failed: Input mask paste blocked: source and target slice aspect ratios are too different (1.000 vs 2.000).';
    expect((await activity(page()))[0]).toBe(`Input mask paste failed: ${error}`);
    expect((lastSent().args as { operation: { allowOverwrite: boolean } }).operation.allowOverwrite).toBe(false);
    const dialog = page().getByRole('dialog');
    expect(await dialog.locator('h2').textContent()).toBe('Input Mask Paste Failed');
    expect(await dialog.locator('p').textContent()).toBe(error);
    await page().screenshot({ path: join(OUT_DIR, 'paste-failed.png') });
    // A click on the backdrop closes it; a click inside does not.
    await dialog.locator('p').click();
    expect(await dialog.count()).toBe(1);
    await page().mouse.click(5, 5);
    expect(await dialog.count()).toBe(0);
    expect(await page().locator('.clipboard-line').textContent()).toContain('"Square Logo"');
  });

  it('disables every action button while a call is under way', async () => {
    const release = session().hold('redo');
    await paneButton(page(), 'left', 'Redo').click();
    await eventually(async () => expect(await paneButton(page(), 'left', 'Load XML').isDisabled()).toBe(true));
    const enabled = await page()
      .locator('.pane-buttons button, .tree-row button')
      .evaluateAll((els) => els.filter((b) => !(b as HTMLButtonElement).disabled).map((b) => b.textContent));
    expect(enabled).toEqual([]);
    // Selection and search stay usable.
    await row(page(), 'right', 'Ceiling').click();
    expect(await row(page(), 'right', 'Ceiling').getAttribute('class')).toContain('selected');
    release();
    await idle(page());
    expect((await activity(page()))[0]).toBe('Left redo failed: Validation failed: Nothing to redo');
    expect(await rowButton(page(), 'left', 'Backdrop', 'Copy →').isEnabled()).toBe(true);
  });

  it('asks before the page is left while a side is dirty', async () => {
    const asked = new Promise<string>((resolve) =>
      page().once('dialog', (d) => {
        resolve(d.type());
        void d.dismiss();
      }),
    );
    await page().close({ runBeforeUnload: true });
    expect(await asked).toBe('beforeunload');
    expect(page().isClosed()).toBe(false);
  });

  it('exports through the save dialog, after which the side reads Clean and the guard lets go', async () => {
    const out = join(exportDir, 'right_out.xml');
    session().dialogs.answer('save', out);
    await paneButton(page(), 'right', 'Export...').click();
    await idle(page());
    expect(session().dialogs.seen.at(-1)).toEqual({
      kind: 'save',
      options: { title: 'Export Right XML', defaultPath: 'compare_right_export.xml', filters: XML_FILTERS },
    });
    expect(lastSent()).toEqual({ cmd: 'save_as', args: { side: 'right', outputPath: out } });
    expect((await activity(page())).slice(0, 2)).toEqual([
      'Warning: OutputDeviceVirtual missing deviceId attribute.',
      `Exported Right to ${out}`,
    ]);
    expect((await summary(page(), 'right')).Status).toBe('Clean');
    expect(await pane(page(), 'right').locator('.file-path').textContent()).toBe(fixture('compare_right.xml'));
    expect(await page().locator('.status-badge').textContent()).toBe('Clean');
    expect(await unloadBlocked(page())).toBe(false);

    const text = readFileSync(out, 'utf8');
    expect(text).toContain('value="Backdrop (Copy)"');
    expect(text).toContain('value="Side Wall"');
    expect(text.match(/<Screen /g)?.length).toBe(3);

    // The exported file reads back with the copies in place.
    await load('left', out);
    expect(await rows(page(), 'left')).toContain('Backdrop (Copy): Match');
    expect((await activity(page()))[0]).toBe('Left loaded with 1 warning(s).');
  });

  it('lets the page go without asking once nothing is dirty', async () => {
    let asked = false;
    page().once('dialog', (d) => {
      asked = true;
      void d.dismiss();
    });
    const closed = new Promise((resolve) => page().once('close', resolve));
    await page().close({ runBeforeUnload: true });
    await closed;
    expect(asked).toBe(false);
  });
});
