import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { BRIDGE, fixture, OUT_DIR, sessionForBlock, type DialogKind, type Session } from './harness';
import { eventually, idle, paneButton, rowButton } from './helpers';

// Elements with pointers of their own (buttons, rows, the preview's grab hand) and the page around them.
const POINTER_PROBES = [
  'html',
  'body',
  '.top-bar h1',
  '.file-pane-left .pane-buttons button',
  '.file-pane-right .tree-row',
  '.preview-canvas',
  '.preview-fit',
  '.activity-log',
];

describe.skipIf(!BRIDGE)('a command that takes its time', () => {
  const session = sessionForBlock(async (s) => {
    for (const [side, name] of [
      ['left', 'compare_left.xml'],
      ['right', 'compare_right.xml'],
    ] as const) {
      s.dialogs.answer('open', fixture(name));
      await paneButton(s.page, side, 'Load XML').click();
      await idle(s.page);
    }
  });
  const page = () => session().page;
  const exportDir = mkdtempSync(join(tmpdir(), 'qv-e2e-busy-'));

  const status = () => page().locator('.top-bar').getByRole('status');
  const pointers = () =>
    page().evaluate(
      (probes) =>
        probes.map((p) =>
          document.querySelector(p) ? getComputedStyle(document.querySelector(p)!).cursor : 'missing',
        ),
      POINTER_PROBES,
    );

  const cases: Array<[string, string, DialogKind | null, (s: Session) => Promise<void>, string]> = [
    [
      'a load',
      'parse_xml',
      'open',
      async (s) => {
        s.dialogs.answer('open', fixture('compare_left.xml'));
        await paneButton(s.page, 'left', 'Load XML').click();
      },
      'Loading Left...',
    ],
    [
      'a screen copy',
      'copy_node',
      null,
      (s) => rowButton(s.page, 'left', 'Side Wall', 'Copy →').click(),
      'Copying screen to Right...',
    ],
    // Rejected: the freshly loaded left side has nothing to undo.
    ['a failing undo', 'undo', null, (s) => paneButton(s.page, 'left', 'Undo').click(), 'Undoing on Left...'],
    [
      'an export',
      'save_as',
      'save',
      async (s) => {
        s.dialogs.answer('save', join(exportDir, 'right.xml'));
        await paneButton(s.page, 'right', 'Export...').click();
      },
      'Exporting Right...',
    ],
  ];

  it.each(cases)(
    'shows %s by name in the top bar and the busy pointer everywhere, from the command on',
    async (_, cmd, dialog, start, label) => {
      const before = await pointers();
      expect(before).not.toContain('progress');
      expect(before).not.toContain('missing');
      const releaseDialog = dialog ? session().hold(`plugin:dialog|${dialog}`) : null;
      const releaseCommand = session().hold(cmd);
      await start(session());
      await eventually(async () => expect(await paneButton(page(), 'left', 'Load XML').isDisabled()).toBe(true));

      if (releaseDialog) {
        // The user is still picking a file: nothing to wait for yet.
        expect(await pointers()).not.toContain('progress');
        releaseDialog();
      }
      await eventually(async () => expect(await status().textContent()).toBe(label));
      expect(await pointers()).toEqual(POINTER_PROBES.map(() => 'progress'));
      expect(await status().getAttribute('aria-live')).toBe('polite');
      await page()
        .locator('.top-bar')
        .screenshot({ path: join(OUT_DIR, `busy-${cmd}.png`) });

      releaseCommand();
      await idle(page());
      expect(await status().textContent()).toBe('');
      expect(await pointers()).toEqual(before);
    },
  );
});
