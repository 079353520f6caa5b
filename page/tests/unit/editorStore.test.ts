import { beforeEach, describe, expect, it } from 'vitest';
import { EditorStore } from '../../src/editorStore';
import type { NativeApi } from '../../src/native';
import type { CommandArgs, CommandName, CommandReply } from '../../src/native';
import type { CopyResponse, DocPayload, SaveResult } from '../../src/types';
import { node, payload, screen, slice } from './fixtures';

type Handler = (args: Record<string, unknown>) => unknown;

// Native side stand-in: records every call and answers from per-command handlers;
// a handler that throws makes the call reject with what it threw.
class FakeNative implements NativeApi {
  calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  handlers: Record<string, Handler> = {};
  on(cmd: string, h: Handler) {
    this.handlers[cmd] = h;
    return this;
  }
  private async answer(cmd: string, args: Record<string, unknown>) {
    this.calls.push({ cmd, args });
    const h = this.handlers[cmd];
    if (!h) throw `command ${cmd} not found`;
    return h(args);
  }
  invoke = <C extends CommandName>(cmd: C, args: CommandArgs<C>) => this.answer(cmd, args) as Promise<CommandReply<C>>;
  openDialog = (options: object) => this.answer('plugin:dialog|open', { options });
  saveDialog = (options: object) => this.answer('plugin:dialog|save', { options });
  commands() {
    return this.calls.map((c) => c.cmd);
  }
}

const leftDoc = payload('left', [
  screen('LS1', 'Left One', [
    slice('L-masked', 'Left Masked', { details: { hasInputMask: 'true' } }),
    slice('L-plain', 'Left Plain', { details: { hasInputMask: 'false' } }),
  ]),
  screen('LS2', 'Left Two'),
]);
const rightDoc = payload('right', [
  screen('RS1', 'Right One', [
    slice('R-masked', 'Right Masked', { details: { hasInputMask: 'true' } }),
    slice('R-plain', 'Right Plain', { details: { hasInputMask: 'false' } }),
  ]),
]);
const [maskedLeft, plainLeft] = leftDoc.tree[0].children;
const [maskedRight, plainRight] = rightDoc.tree[0].children;

function copyResponse(target: DocPayload, remapped: number, warnings: string[] = []): CopyResponse {
  const oldToNewUniqueId = Object.fromEntries(Array.from({ length: remapped }, (_, i) => [`old${i}`, `new${i}`]));
  return { target, result: { applied: true, warnings, remap: { oldToNewUniqueId, oldToNewIdHash: {} } } };
}

let native: FakeNative;
let store: EditorStore;

async function loadBoth() {
  native.on('plugin:dialog|open', () => '/data/file.xml');
  native.on('parse_xml', (a) => (a.side === 'left' ? leftDoc : rightDoc));
  await store.load('left');
  await store.load('right');
  native.calls = [];
}

const st = () => store.getState();

beforeEach(() => {
  native = new FakeNative();
  store = new EditorStore(native);
});

describe('load', () => {
  it.each([
    ['a cancel', null],
    ['an empty path', ''],
    ['a list of paths', ['/a.xml', '/b.xml']],
  ])('treats %s from the open dialog as a cancel', async (_, answer) => {
    native.on('plugin:dialog|open', () => answer);
    await store.load('left');
    expect(native.commands()).toEqual(['plugin:dialog|open']);
    expect(st()).toMatchObject({ docs: {}, activity: [], busy: false });
  });

  it('asks for one Kelvara XML file and loads it into the side', async () => {
    native.on('plugin:dialog|open', () => '/shows/a.xml').on('parse_xml', () => leftDoc);
    await store.load('left');
    expect(native.calls).toEqual([
      {
        cmd: 'plugin:dialog|open',
        args: { options: { multiple: false, filters: [{ name: 'Kelvara XML', extensions: ['xml'] }] } },
      },
      { cmd: 'parse_xml', args: { side: 'left', filePath: '/shows/a.xml' } },
    ]);
    expect(st().docs.left).toBe(leftDoc);
    expect(st().activity).toEqual(['Left loaded: 2 screen(s).']);
    expect(st().targetScreens).toEqual({ left: 'LS1' });
  });

  it('reports warnings instead of the screen count', async () => {
    native
      .on('plugin:dialog|open', () => '/x.xml')
      .on('parse_xml', () => payload('right', [], { warnings: ['w1', 'w1', 'w2'] }));
    await store.load('right');
    expect(st().activity).toEqual(['Right loaded with 3 warning(s).']);
  });

  it('keeps the earlier payload when a reload fails', async () => {
    await loadBoth();
    native.on('parse_xml', () => {
      throw 'XML parse error: syntax error at line 1';
    });
    await store.load('right');
    expect(st().docs.right).toBe(rightDoc);
    expect(st().activity[0]).toBe('Failed to load Right: XML parse error: syntax error at line 1');
    expect(st().busy).toBe(false);
  });

  it('logs a failing dialog like a failing load', async () => {
    native.on('plugin:dialog|open', () => {
      throw 'dialog broke';
    });
    await store.load('left');
    expect(st().activity).toEqual(['Failed to load Left: dialog broke']);
  });

  it('repairs the target screen and the clipboard when a reload drops them', async () => {
    await loadBoth();
    store.setTargetScreen('left', 'LS2');
    store.copyInputMask('left', maskedLeft);
    expect(st().clipboard).not.toBeNull();
    native.on('parse_xml', () => payload('left', [screen('NEW', 'New')]));
    await store.load('left');
    expect(st().targetScreens.left).toBe('NEW');
    expect(st().clipboard).toBeNull();
  });

  it('is busy exactly while the call is under way', async () => {
    let release!: (p: DocPayload) => void;
    native.on('plugin:dialog|open', () => '/a.xml').on('parse_xml', () => new Promise((r) => (release = r)));
    const done = store.load('left');
    await Promise.resolve();
    await Promise.resolve();
    expect(st().busy).toBe(true);
    release(leftDoc);
    await done;
    expect(st().busy).toBe(false);
  });
});

describe('copy node', () => {
  beforeEach(loadBoth);

  it('sends a screen copy without a target screen key', async () => {
    native.on('copy_node', () => copyResponse(rightDoc, 3));
    await store.copyNode('left', st().docs.left!.tree[0]);
    const op = native.calls[0].args.operation as Record<string, unknown>;
    expect(op).toEqual({
      source: { side: 'left', kind: 'screen', uniqueId: 'LS1', parentUniqueId: null },
      targetSide: 'right',
      collisionPolicy: 'autoRenameRemap',
    });
    expect('targetScreenUniqueId' in op).toBe(false);
    expect(st().activity[0]).toBe('Copied screen to Right with 3 uniqueId remap(s).');
  });

  it('sends a slice copy to the target side chosen screen and logs warnings newest first', async () => {
    const after = payload('right', [screen('RS1', 'Right One', [slice('new', 'Left Plain 2')])], { dirty: true });
    native.on('copy_node', () => copyResponse(after, 2, ['renamed A', 'renamed B']));
    await store.copyNode('left', plainLeft);
    expect(native.calls[0].args.operation).toEqual({
      source: { side: 'left', kind: 'slice', uniqueId: 'L-plain', parentUniqueId: 'LS1' },
      targetSide: 'right',
      targetScreenUniqueId: 'RS1',
      collisionPolicy: 'autoRenameRemap',
    });
    expect(st().docs.right).toBe(after);
    expect(st().activity.slice(0, 3)).toEqual([
      'Warning: renamed B',
      'Warning: renamed A',
      'Copied slice to Right with 2 uniqueId remap(s).',
    ]);
  });

  it.each([
    [
      'a node without uniqueId',
      () => slice(null, 'anon', { parentUniqueId: 'LS1' }),
      'Cannot copy node without uniqueId.',
    ],
    [
      'a DMX screen',
      () => node('dmxScreen', 'D', { uniqueId: 'd' }),
      'DMX nodes are read-only in v1 and cannot be copied yet.',
    ],
    [
      'a DMX slice',
      () => node('dmxSlice', 'D', { uniqueId: 'd', parentUniqueId: 'x' }),
      'DMX nodes are read-only in v1 and cannot be copied yet.',
    ],
  ])('refuses %s without calling the native side', async (_, make, line) => {
    await store.copyNode('left', make());
    expect(native.calls).toEqual([]);
    expect(st().activity[0]).toBe(line);
    expect(st().busy).toBe(false);
  });

  it('asks for a target screen when the other side has none with a uniqueId', async () => {
    native.on('parse_xml', () => payload('right', [screen(null, 'anon')]));
    await store.load('right');
    native.calls = [];
    await store.copyNode('left', plainLeft);
    expect(native.calls).toEqual([]);
    expect(st().activity[0]).toBe('Pick a target screen on the Right side first.');
  });

  it('needs both sides', async () => {
    const lone = new EditorStore(native);
    await lone.copyNode('left', plainLeft);
    expect(lone.getState().activity).toEqual(['Load both XML files before copying elements.']);
  });

  it('logs a rejection and changes nothing else', async () => {
    native.on('copy_node', () => {
      throw new Error('Source node not found');
    });
    const before = st();
    await store.copyNode('right', plainRight);
    expect(st().activity[0]).toBe('Copy failed: Source node not found');
    expect(st().docs).toBe(before.docs);
    expect(st().targetScreens).toBe(before.targetScreens);
  });
});

describe('input mask copy and paste', () => {
  beforeEach(loadBoth);

  it('refuses a slice without mask and needs both sides', async () => {
    store.copyInputMask('left', plainLeft);
    expect(st().activity[0]).toBe("Left slice 'Left Plain' has no input mask to copy.");
    expect(st().clipboard).toBeNull();
    const lone = new EditorStore(native);
    lone.copyInputMask('left', maskedLeft);
    expect(lone.getState().activity).toEqual(['Load both XML files before copying input masks.']);
  });

  it('pastes onto a slice without mask straight away and clears the clipboard', async () => {
    store.copyInputMask('left', maskedLeft);
    expect(st().clipboard).toEqual({
      sourceSide: 'left',
      sourceSliceUniqueId: 'L-masked',
      sourceSliceName: 'Left Masked',
    });
    expect(st().activity[0]).toBe("Copied input mask from Left slice 'Left Masked'.");
    const after = payload('right', rightDoc.tree, { dirty: true });
    native.on('copy_slice_input_mask', () => copyResponse(after, 0, ['mask rebased']));
    await store.requestPaste('right', plainRight);
    expect(native.calls).toEqual([
      {
        cmd: 'copy_slice_input_mask',
        args: {
          operation: {
            sourceSide: 'left',
            sourceSliceUniqueId: 'L-masked',
            targetSide: 'right',
            targetSliceUniqueId: 'R-plain',
            allowOverwrite: false,
          },
        },
      },
    ]);
    expect(st().clipboard).toBeNull();
    expect(st().docs.right).toBe(after);
    expect(st().activity.slice(0, 2)).toEqual([
      'Warning: mask rebased',
      "Pasted input mask from Left 'Left Masked' to Right slice 'Right Plain'.",
    ]);
  });

  it('confirms before overwriting; Cancel sends nothing, Overwrite and Paste allows the overwrite', async () => {
    store.copyInputMask('left', maskedLeft);
    await store.requestPaste('right', maskedRight);
    expect(st().dialog).toEqual({
      kind: 'confirmOverwrite',
      targetSide: 'right',
      targetSliceUniqueId: 'R-masked',
      targetSliceName: 'Right Masked',
    });
    store.closeDialog();
    expect(native.calls).toEqual([]);
    expect(st().clipboard).not.toBeNull();

    await store.requestPaste('right', maskedRight);
    native.on('copy_slice_input_mask', () => copyResponse(rightDoc, 0));
    await store.confirmOverwrite();
    expect(st().dialog).toBeNull();
    expect((native.calls[0].args.operation as { allowOverwrite: boolean }).allowOverwrite).toBe(true);
    expect(st().clipboard).toBeNull();
    expect(st().activity[0]).toBe("Pasted input mask from Left 'Left Masked' to Right slice 'Right Masked'.");
  });

  it('shows a rejected paste in the log and in the error dialog, keeping the clipboard', async () => {
    store.copyInputMask('left', maskedLeft);
    native.on('copy_slice_input_mask', () => {
      throw 'Validation failed: Target slice not found';
    });
    await store.requestPaste('right', plainRight);
    expect(st().activity[0]).toBe('Input mask paste failed: Validation failed: Target slice not found');
    expect(st().dialog).toEqual({
      kind: 'error',
      title: 'Input Mask Paste Failed',
      message: 'Validation failed: Target slice not found',
    });
    expect(st().clipboard).not.toBeNull();
    expect(st().busy).toBe(false);
  });

  it.each([
    ['without a clipboard', () => {}, 'right', 'Copy an input mask from a slice first.'],
    [
      'on the clipboard side',
      () => store.copyInputMask('left', maskedLeft),
      'left',
      'Paste target must be on the opposite side from the copied input mask.',
    ],
  ] as const)('refuses a paste %s', async (_, prepare, side, line) => {
    prepare();
    await store.requestPaste(side, side === 'left' ? plainLeft : plainRight);
    expect(native.calls).toEqual([]);
    expect(st().activity[0]).toBe(line);
  });

  it('uses the uniqueId as the target name when the slice is not in the tree', async () => {
    store.copyInputMask('left', maskedLeft);
    native.on('copy_slice_input_mask', () => copyResponse(rightDoc, 0));
    await store.requestPaste('right', slice('ghost', 'Ghost'));
    expect(st().activity[0]).toBe("Pasted input mask from Left 'Left Masked' to Right slice 'ghost'.");
  });

  it('drops the clipboard when an undo removes the source slice', async () => {
    store.copyInputMask('left', maskedLeft);
    native.on('undo', () => payload('left', [screen('LS1', 'Left One', [plainLeft])]));
    await store.history('left', 'undo');
    expect(st().clipboard).toBeNull();
  });
});

describe('undo, redo and export', () => {
  beforeEach(loadBoth);

  it('logs completed and failed history steps with the side and command', async () => {
    native.on('redo', () => payload('left', leftDoc.tree, { dirty: true }));
    await store.history('left', 'redo');
    expect(st().activity[0]).toBe('Left redo complete.');
    expect(st().docs.left!.dirty).toBe(true);
    native.on('undo', () => {
      throw new Error('Validation failed: Nothing to undo');
    });
    await store.history('right', 'undo');
    expect(st().activity[0]).toBe('Right undo failed: Validation failed: Nothing to undo');
  });

  it('exports through the save dialog and merges only dirty and warnings', async () => {
    const dirtyLeft = payload('left', leftDoc.tree, {
      dirty: true,
      filePath: '/shows/setup.final.xml',
      warnings: ['old'],
    });
    native.on('undo', () => dirtyLeft);
    await store.history('left', 'undo');
    const saved: SaveResult = { side: 'left', path: '/out/x.xml', dirty: false, warnings: ['still here'] };
    native.on('plugin:dialog|save', () => '/out/x.xml').on('save_as', () => saved);
    native.calls = [];
    await store.exportSide('left');
    expect(native.calls).toEqual([
      {
        cmd: 'plugin:dialog|save',
        args: {
          options: {
            title: 'Export Left XML',
            defaultPath: 'setup.final_export.xml',
            filters: [{ name: 'Kelvara XML', extensions: ['xml'] }],
          },
        },
      },
      { cmd: 'save_as', args: { side: 'left', outputPath: '/out/x.xml' } },
    ]);
    expect(st().docs.left).toEqual({ ...dirtyLeft, dirty: false, warnings: ['still here'] });
    expect(st().activity.slice(0, 2)).toEqual(['Warning: still here', 'Exported Left to /out/x.xml']);
  });

  it('stops quietly on a cancelled save dialog and logs a failed save', async () => {
    native.on('plugin:dialog|save', () => null);
    await store.exportSide('right');
    expect(native.commands()).toEqual(['plugin:dialog|save']);
    expect(st().activity[0]).toBe('Right loaded: 1 screen(s).');
    native
      .on('plugin:dialog|save', () => '/ro/out.xml')
      .on('save_as', () => {
        throw 'I/O error: Permission denied';
      });
    await store.exportSide('right');
    expect(st().activity[0]).toBe('Export failed for Right: I/O error: Permission denied');
    expect(st().docs.right).toBe(rightDoc);
  });

  it('refuses to export a side that is not loaded', async () => {
    const lone = new EditorStore(native);
    await lone.exportSide('left');
    expect(lone.getState().activity).toEqual(['Load Left XML first.']);
  });
});

describe('load count', () => {
  it('moves on with each load of a side, and with nothing else', async () => {
    expect(st().loads).toEqual({ left: 0, right: 0 });
    await loadBoth();
    expect(st().loads).toEqual({ left: 1, right: 1 });
    const edited = payload('left', leftDoc.tree, { dirty: true });
    native
      .on('copy_node', () => copyResponse(edited, 1))
      .on('copy_slice_input_mask', () => copyResponse(edited, 0))
      .on('undo', () => edited)
      .on('redo', () => edited);
    await store.copyNode('right', plainRight);
    store.copyInputMask('right', maskedRight);
    await store.requestPaste('left', plainLeft);
    await store.history('left', 'undo');
    await store.history('left', 'redo');
    expect(st().docs.left).toBe(edited);
    expect(st().loads).toEqual({ left: 1, right: 1 });
    // A failed or cancelled load keeps the count; a load over unexported changes moves it on.
    native.on('parse_xml', () => {
      throw 'XML parse error';
    });
    await store.load('right');
    native.on('plugin:dialog|open', () => null);
    await store.load('right');
    expect(st().loads).toEqual({ left: 1, right: 1 });
    native.on('plugin:dialog|open', () => '/data/other.xml').on('parse_xml', () => leftDoc);
    await store.load('left');
    await store.confirmLoad();
    expect(st().docs.left).toBe(leftDoc);
    expect(st().loads).toEqual({ left: 2, right: 1 });
  });
});

describe('a node whose uniqueId is empty', () => {
  beforeEach(loadBoth);
  const blankSlice = slice('', 'Blank', { parentUniqueId: 'LS1', details: { hasInputMask: 'true' } });

  it('is refused for copy like a node without uniqueId', async () => {
    await store.copyNode('left', blankSlice);
    expect(native.calls).toEqual([]);
    expect(st().activity[0]).toBe('Cannot copy node without uniqueId.');
  });

  it('is neither selected nor used as a mask source or paste target', async () => {
    store.select({ side: 'left', kind: 'slice', uniqueId: '' });
    expect(st().selection).toBeNull();
    store.copyInputMask('left', blankSlice);
    expect(st().clipboard).toBeNull();
    store.copyInputMask('left', maskedLeft);
    const before = st();
    await store.requestPaste('right', { ...blankSlice, parentUniqueId: 'RS1' });
    expect(native.calls).toEqual([]);
    expect(st()).toBe(before);
  });
});

describe('loading over unexported changes', () => {
  beforeEach(loadBoth);
  const dirtyLeft = payload('left', leftDoc.tree, { dirty: true });
  const fresh = payload('left', [screen('NEW', 'New')]);

  async function makeLeftDirty() {
    native.on('redo', () => dirtyLeft);
    await store.history('left', 'redo');
    native.calls = [];
  }

  it('asks before the open dialog; Cancel keeps the side, its state and the clipboard', async () => {
    await makeLeftDirty();
    store.copyInputMask('left', maskedLeft);
    store.select({ side: 'left', kind: 'slice', uniqueId: 'L-plain' });
    await store.load('left');
    expect(native.calls).toEqual([]);
    expect(st().dialog).toEqual({ kind: 'confirmLoad', side: 'left' });
    expect(st().busy).toBe(false);
    const asked = st();
    store.closeDialog();
    expect(native.calls).toEqual([]);
    expect({ ...st(), dialog: asked.dialog }).toEqual(asked);
    expect(st().docs.left).toBe(dirtyLeft);
  });

  it('goes on with the load after the confirming button', async () => {
    await makeLeftDirty();
    native.on('parse_xml', () => fresh);
    await store.load('left');
    await store.confirmDialog();
    expect(st().dialog).toBeNull();
    expect(native.commands()).toEqual(['plugin:dialog|open', 'parse_xml']);
    expect(st().docs.left).toBe(fresh);
    expect(st().activity[0]).toBe('Left loaded: 1 screen(s).');
    expect(st().busy).toBe(false);
  });

  it('still treats a cancelled open dialog after the confirmation as nothing', async () => {
    await makeLeftDirty();
    native.on('plugin:dialog|open', () => null);
    await store.load('left');
    await store.confirmDialog();
    expect(native.commands()).toEqual(['plugin:dialog|open']);
    expect(st().docs.left).toBe(dirtyLeft);
  });

  it('loads a clean side at once, also while the other side is dirty', async () => {
    native.on('redo', () => payload('right', rightDoc.tree, { dirty: true }));
    await store.history('right', 'redo');
    native.calls = [];
    native.on('parse_xml', () => fresh);
    await store.load('left');
    expect(st().dialog).toBeNull();
    expect(native.commands()).toEqual(['plugin:dialog|open', 'parse_xml']);
  });
});

describe('the running command', () => {
  beforeEach(loadBoth);

  // Lets every pending promise continuation run.
  const settle = () => new Promise((r) => setTimeout(r, 0));

  // Holds the next answer of cmd until finish() resolves it with the reply or rejects it.
  function holdAnswer(cmd: string, reply: unknown) {
    let finish!: (outcome: 'reply' | 'rejection') => void;
    native.on(
      cmd,
      () => new Promise((resolve, reject) => (finish = (o) => (o === 'reply' ? resolve(reply) : reject('it broke')))),
    );
    return (outcome: 'reply' | 'rejection') => finish(outcome);
  }

  const saved: SaveResult = { side: 'left', path: '/out/x.xml', dirty: false, warnings: [] };
  const actions: Array<[string, CommandName, string, unknown, () => Promise<void>]> = [
    ['load left', 'parse_xml', 'Loading Left...', leftDoc, () => store.load('left')],
    ['load right', 'parse_xml', 'Loading Right...', rightDoc, () => store.load('right')],
    [
      'copy a screen',
      'copy_node',
      'Copying screen to Right...',
      copyResponse(rightDoc, 0),
      () => store.copyNode('left', leftDoc.tree[1]),
    ],
    [
      'copy a slice',
      'copy_node',
      'Copying slice to Left...',
      copyResponse(leftDoc, 0),
      () => store.copyNode('right', plainRight),
    ],
    [
      'paste an input mask',
      'copy_slice_input_mask',
      'Pasting input mask to Right...',
      copyResponse(rightDoc, 0),
      () => {
        store.copyInputMask('left', maskedLeft);
        return store.paste('right', 'R-plain', 'Right Plain', false);
      },
    ],
    ['undo', 'undo', 'Undoing on Left...', leftDoc, () => store.history('left', 'undo')],
    ['redo', 'redo', 'Redoing on Right...', rightDoc, () => store.history('right', 'redo')],
    [
      'export',
      'save_as',
      'Exporting Left...',
      saved,
      () => {
        native.on('plugin:dialog|save', () => '/out/x.xml');
        return store.exportSide('left');
      },
    ],
  ];

  describe.each(actions)('of %s', (_, command, label, reply, start) => {
    it.each(['reply', 'rejection'] as const)('is named while it runs and cleared after its %s', async (outcome) => {
      const finish = holdAnswer(command, reply);
      expect(st().running).toBeNull();
      const done = start();
      await settle();
      expect(native.commands().at(-1)).toBe(command);
      expect(st()).toMatchObject({ busy: true, running: { command, label } });
      finish(outcome);
      await done;
      expect(st()).toMatchObject({ busy: false, running: null });
    });
  });

  it.each([
    ['open', () => store.load('left')],
    ['save', () => store.exportSide('left')],
  ])('is not set while the %s dialog waits for the user, only once the command is sent', async (kind, start) => {
    let pick!: (path: string | null) => void;
    native.on(`plugin:dialog|${kind}`, () => new Promise((r) => (pick = r)));
    const finish = holdAnswer(kind === 'open' ? 'parse_xml' : 'save_as', kind === 'open' ? leftDoc : saved);
    const done = start();
    await settle();
    expect(st()).toMatchObject({ busy: true, running: null });
    pick('/a.xml');
    await settle();
    expect(st().running).not.toBeNull();
    finish('reply');
    await done;
    expect(st().running).toBeNull();
  });

  it('is never set when the dialog is cancelled', async () => {
    const seen: unknown[] = [];
    store.subscribe(() => seen.push(st().running));
    native.on('plugin:dialog|open', () => null);
    await store.load('left');
    expect(seen.every((r) => r === null)).toBe(true);
    expect(st().busy).toBe(false);
  });
});
