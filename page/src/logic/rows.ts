import type { DocSide, InputMaskClipboard, MatchStatus, SelectionRef, TreeNode } from '../types';
import { STATUS_LABELS, statusOf, type StatusMap } from './matchStatus';
import { hasInputMask, isDmx, otherSide, presentId, sideLabel } from './tree';
import { layerCountText } from './display';

export interface RowButton {
  enabled: boolean;
  tooltip: string;
}

// Everything one tree row shows, worked out from the pane's inputs.
export interface RowView {
  className: string;
  status: MatchStatus;
  statusLabel: string;
  selectable: boolean;
  selected: boolean;
  pills: string[];
  maskCopy: RowButton | null;
  paste: RowButton | null;
  copy: RowButton & { label: string };
}

export interface RowContext {
  side: DocSide;
  statuses: StatusMap;
  selection: SelectionRef | null;
  clipboard: InputMaskClipboard | null;
  otherLoaded: boolean;
  busy: boolean;
}

export function rowView(node: TreeNode, depth: number, ctx: RowContext): RowView {
  const { side } = ctx;
  const status = statusOf(ctx.statuses, node);
  const hasId = presentId(node.uniqueId) !== null;
  const selected =
    ctx.selection !== null &&
    ctx.selection.side === side &&
    ctx.selection.kind === node.kind &&
    ctx.selection.uniqueId === node.uniqueId;
  const copyAllowed = ctx.otherLoaded && hasId && !isDmx(node.kind);
  const isSliceWithId = node.kind === 'slice' && hasId;
  const pasteShown = isSliceWithId && ctx.clipboard !== null && ctx.clipboard.sourceSide !== side;
  const maskCopyShown = isSliceWithId && !pasteShown;
  const hasMask = hasInputMask(node);

  const pills: string[] = [];
  if (node.kind === 'screen') pills.push(layerCountText(node));
  if (node.kind === 'mask') pills.push('mask');
  if (node.enabled === false) pills.push('disabled');

  const classes = ['tree-row', `tree-row-${node.kind}`, `tree-status-${status}`, `depth-${Math.min(depth, 4)}`];
  if (selected) classes.push('selected');

  return {
    className: classes.join(' '),
    status,
    statusLabel: STATUS_LABELS[status],
    selectable: hasId,
    selected,
    pills,
    maskCopy: maskCopyShown
      ? {
          enabled: ctx.otherLoaded && hasMask && !ctx.busy,
          tooltip: hasMask
            ? `Copy this slice input mask (${sideLabel(side)} → ${sideLabel(otherSide(side))})`
            : 'This slice has no input mask to copy',
        }
      : null,
    paste:
      pasteShown && ctx.clipboard
        ? {
            enabled: ctx.otherLoaded && !ctx.busy,
            tooltip: `Paste input mask from ${sideLabel(ctx.clipboard.sourceSide)} '${ctx.clipboard.sourceSliceName}'`,
          }
        : null,
    copy: {
      label: side === 'left' ? 'Copy →' : '← Copy',
      enabled: copyAllowed && !ctx.busy,
      tooltip: isDmx(node.kind) ? 'DMX copy is out of scope in v1' : 'Copy to opposite side',
    },
  };
}
