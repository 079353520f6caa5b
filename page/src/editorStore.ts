import type {
  AppDialog,
  CopyOperation,
  DocPayload,
  DocSide,
  InputMaskClipboard,
  InputMaskCopyOperation,
  SelectionRef,
  SideMap,
  TreeNode,
} from './types';
import type { CommandArgs, CommandName, CommandReply, FileFilter, NativeApi } from './native';
import { pushActivity } from './logic/activity';
import { errorText } from './logic/errors';
import { defaultExportName } from './logic/exportName';
import { repairClipboard, repairTargetScreens } from './logic/repair';
import { findNode, hasInputMask, isDmx, otherSide, presentId, sideLabel } from './logic/tree';

export interface EditorState {
  docs: SideMap<DocPayload>;
  selection: SelectionRef | null;
  clipboard: InputMaskClipboard | null;
  dialog: AppDialog | null;
  targetScreens: SideMap<string>;
  // How many payloads each side has had from a load: the preview starts a loaded document afresh.
  loads: Record<DocSide, number>;
  searchText: Record<DocSide, string>;
  activity: string[];
  busy: boolean;
  running: RunningAction | null;
}

// The native command under way and its short name for the top bar. A file dialog is not one: the
// user is picking, not waiting. A new object for every call, so two like calls in a row differ.
export interface RunningAction {
  command: CommandName;
  label: string;
}

export const initialEditorState: EditorState = {
  docs: {},
  selection: null,
  clipboard: null,
  dialog: null,
  targetScreens: {},
  loads: { left: 0, right: 0 },
  searchText: { left: '', right: '' },
  activity: [],
  busy: false,
  running: null,
};

const XML_FILTERS: FileFilter[] = [{ name: 'Kelvara XML', extensions: ['xml'] }];

// An open dialog gives one path; an empty result or a list counts as a cancel.
function pickedPath(result: unknown): string | null {
  return typeof result === 'string' && result !== '' ? result : null;
}

type HistoryCommand = 'undo' | 'redo';
const HISTORY_LABELS: Record<HistoryCommand, string> = { undo: 'Undoing', redo: 'Redoing' };

// The page's state and every flow that changes it. Components read the state and call the flows.
export class EditorStore {
  private state: EditorState = initialEditorState;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly native: NativeApi) {}

  getState = (): EditorState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  // Every change goes through here so the target screens and the clipboard stay valid.
  private update(patch: Partial<EditorState>): void {
    const prev = this.state;
    let next = { ...prev, ...patch };
    if (next.docs !== prev.docs) {
      next.targetScreens = repairTargetScreens(next.docs, next.targetScreens);
    }
    if (next.docs !== prev.docs || next.clipboard !== prev.clipboard) {
      next.clipboard = repairClipboard(next.docs, next.clipboard);
    }
    this.state = next;
    for (const l of this.listeners) l();
  }

  private log(...lines: string[]): void {
    let activity = this.state.activity;
    for (const line of lines) activity = pushActivity(activity, line);
    this.update({ activity });
  }

  private setDoc(side: DocSide, payload: DocPayload): void {
    this.update({ docs: { ...this.state.docs, [side]: payload } });
  }

  private async whileBusy(work: () => Promise<void>): Promise<void> {
    this.update({ busy: true });
    try {
      await work();
    } finally {
      this.update({ busy: false, running: null });
    }
  }

  // Calls a command inside whileBusy, named for the top bar from the moment it is sent.
  private run<C extends CommandName>(label: string, cmd: C, args: CommandArgs<C>): Promise<CommandReply<C>> {
    this.update({ running: { command: cmd, label } });
    return this.native.invoke(cmd, args);
  }

  select = (ref: SelectionRef): void => {
    if (ref.uniqueId === '') return;
    this.update({ selection: ref });
  };

  setSearchText = (side: DocSide, text: string): void => {
    this.update({ searchText: { ...this.state.searchText, [side]: text } });
  };

  setTargetScreen = (side: DocSide, uniqueId: string): void => {
    this.update({ targetScreens: { ...this.state.targetScreens, [side]: uniqueId } });
  };

  closeDialog = (): void => {
    this.update({ dialog: null });
  };

  // Loading over unexported changes would drop them and the side's history, so it asks first,
  // before the open dialog: the user decides about the current work before picking a new file.
  load = async (side: DocSide): Promise<void> => {
    if (this.state.docs[side]?.dirty) {
      this.update({ dialog: { kind: 'confirmLoad', side } });
      return;
    }
    await this.loadFile(side);
  };

  confirmLoad = async (): Promise<void> => {
    const dialog = this.state.dialog;
    if (!dialog || dialog.kind !== 'confirmLoad') return;
    this.closeDialog();
    await this.loadFile(dialog.side);
  };

  // The open dialog's confirming button.
  confirmDialog = async (): Promise<void> => {
    const kind = this.state.dialog?.kind;
    if (kind === 'confirmLoad') await this.confirmLoad();
    else if (kind === 'confirmOverwrite') await this.confirmOverwrite();
  };

  private loadFile = async (side: DocSide): Promise<void> => {
    const label = sideLabel(side);
    await this.whileBusy(async () => {
      try {
        const path = pickedPath(await this.native.openDialog({ multiple: false, filters: XML_FILTERS }));
        if (path === null) return;
        const payload = await this.run(`Loading ${label}...`, 'parse_xml', { side, filePath: path });
        const { docs, loads } = this.state;
        this.update({ docs: { ...docs, [side]: payload }, loads: { ...loads, [side]: loads[side] + 1 } });
        this.log(
          payload.warnings.length > 0
            ? `${label} loaded with ${payload.warnings.length} warning(s).`
            : `${label} loaded: ${payload.summary.counts.screens} screen(s).`,
        );
      } catch (e) {
        this.log(`Failed to load ${label}: ${errorText(e)}`);
      }
    });
  };

  copyNode = async (side: DocSide, node: TreeNode): Promise<void> => {
    const target = otherSide(side);
    const { docs, targetScreens } = this.state;
    if (!docs[side] || !docs[target]) return this.log('Load both XML files before copying elements.');
    const uniqueId = presentId(node.uniqueId);
    if (uniqueId === null) return this.log('Cannot copy node without uniqueId.');
    const layer = node.kind === 'slice' || node.kind === 'mask';
    const targetScreen = targetScreens[target];
    if (layer && targetScreen === undefined) {
      return this.log(`Pick a target screen on the ${sideLabel(target)} side first.`);
    }
    if (isDmx(node.kind)) return this.log('DMX nodes are read-only in v1 and cannot be copied yet.');

    const operation: CopyOperation = {
      // The parent goes as the file has it: the native side finds the source screen by it.
      source: { side, kind: node.kind, uniqueId, parentUniqueId: node.parentUniqueId },
      targetSide: target,
      ...(layer ? { targetScreenUniqueId: targetScreen } : {}),
      collisionPolicy: 'autoRenameRemap',
    };
    await this.whileBusy(async () => {
      try {
        const reply = await this.run(`Copying ${node.kind} to ${sideLabel(target)}...`, 'copy_node', { operation });
        this.setDoc(target, reply.target);
        const remaps = Object.keys(reply.result.remap.oldToNewUniqueId).length;
        this.log(
          `Copied ${node.kind} to ${sideLabel(target)} with ${remaps} uniqueId remap(s).`,
          ...reply.result.warnings.map((w) => `Warning: ${w}`),
        );
      } catch (e) {
        this.log(`Copy failed: ${errorText(e)}`);
      }
    });
  };

  copyInputMask = (side: DocSide, node: TreeNode): void => {
    const uniqueId = presentId(node.uniqueId);
    if (node.kind !== 'slice' || uniqueId === null) return;
    const { docs } = this.state;
    if (!docs.left || !docs.right) return this.log('Load both XML files before copying input masks.');
    if (!hasInputMask(node)) return this.log(`${sideLabel(side)} slice '${node.name}' has no input mask to copy.`);
    this.update({ clipboard: { sourceSide: side, sourceSliceUniqueId: uniqueId, sourceSliceName: node.name } });
    this.log(`Copied input mask from ${sideLabel(side)} slice '${node.name}'.`);
  };

  requestPaste = async (side: DocSide, node: TreeNode): Promise<void> => {
    const uniqueId = presentId(node.uniqueId);
    if (node.kind !== 'slice' || uniqueId === null) return;
    const { clipboard, docs } = this.state;
    if (!clipboard) return this.log('Copy an input mask from a slice first.');
    if (clipboard.sourceSide === side) {
      return this.log('Paste target must be on the opposite side from the copied input mask.');
    }
    const found = docs[side] ? findNode(docs[side].tree, 'slice', uniqueId) : undefined;
    const targetName = found ? found.name : uniqueId;
    if (found && hasInputMask(found)) {
      this.update({
        dialog: {
          kind: 'confirmOverwrite',
          targetSide: side,
          targetSliceUniqueId: uniqueId,
          targetSliceName: targetName,
        },
      });
      return;
    }
    await this.paste(side, uniqueId, targetName, false);
  };

  confirmOverwrite = async (): Promise<void> => {
    const dialog = this.state.dialog;
    if (!dialog || dialog.kind !== 'confirmOverwrite') return;
    this.closeDialog();
    await this.paste(dialog.targetSide, dialog.targetSliceUniqueId, dialog.targetSliceName, true);
  };

  paste = async (
    side: DocSide,
    targetSliceUniqueId: string,
    targetName: string,
    allowOverwrite: boolean,
  ): Promise<void> => {
    const { docs, clipboard } = this.state;
    if (!docs.left || !docs.right) return this.log('Load both XML files before pasting input masks.');
    if (!clipboard) return this.log('Copy an input mask from a slice first.');
    const operation: InputMaskCopyOperation = {
      sourceSide: clipboard.sourceSide,
      sourceSliceUniqueId: clipboard.sourceSliceUniqueId,
      targetSide: side,
      targetSliceUniqueId,
      allowOverwrite,
    };
    await this.whileBusy(async () => {
      try {
        const reply = await this.run(`Pasting input mask to ${sideLabel(side)}...`, 'copy_slice_input_mask', {
          operation,
        });
        this.update({ docs: { ...this.state.docs, [side]: reply.target }, clipboard: null });
        this.log(
          `Pasted input mask from ${sideLabel(clipboard.sourceSide)} '${clipboard.sourceSliceName}' to ${sideLabel(side)} slice '${targetName}'.`,
          ...reply.result.warnings.map((w) => `Warning: ${w}`),
        );
      } catch (e) {
        const message = errorText(e);
        this.log(`Input mask paste failed: ${message}`);
        this.update({ dialog: { kind: 'error', title: 'Input Mask Paste Failed', message } });
      }
    });
  };

  history = async (side: DocSide, command: HistoryCommand): Promise<void> => {
    const label = sideLabel(side);
    await this.whileBusy(async () => {
      try {
        const payload = await this.run(`${HISTORY_LABELS[command]} on ${label}...`, command, { side });
        this.setDoc(side, payload);
        this.log(`${label} ${command} complete.`);
      } catch (e) {
        this.log(`${label} ${command} failed: ${errorText(e)}`);
      }
    });
  };

  exportSide = async (side: DocSide): Promise<void> => {
    const label = sideLabel(side);
    const doc = this.state.docs[side];
    if (!doc) return this.log(`Load ${label} XML first.`);
    await this.whileBusy(async () => {
      try {
        const path = pickedPath(
          await this.native.saveDialog({
            title: `Export ${label} XML`,
            defaultPath: defaultExportName(side, doc.filePath),
            filters: XML_FILTERS,
          }),
        );
        if (path === null) return;
        const saved = await this.run(`Exporting ${label}...`, 'save_as', { side, outputPath: path });
        const current = this.state.docs[side];
        if (current) this.setDoc(side, { ...current, dirty: saved.dirty, warnings: saved.warnings });
        this.log(`Exported ${label} to ${saved.path}`, ...saved.warnings.map((w) => `Warning: ${w}`));
      } catch (e) {
        this.log(`Export failed for ${label}: ${errorText(e)}`);
      }
    });
  };
}
