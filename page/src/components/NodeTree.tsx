import { memo, useLayoutEffect, useMemo, useState, type FocusEvent } from 'react';
import type { DocSide, TreeNode } from '../types';
import type { StatusMap } from '../logic/matchStatus';
import { rowView } from '../logic/rows';
import { flattenVisible, layoutRows, rowsInBand } from '../logic/treeLayout';
import { presentId } from '../logic/tree';
import { useEditor } from './editorContext';
import { useScrollView } from './scrollView';

export interface NodeTreeProps {
  side: DocSide;
  tree: TreeNode[];
  searchText: string;
  statuses: StatusMap;
  otherLoaded: boolean;
}

// Rows outside the scrolled band plus this margin are not rendered; a pane with a few thousand
// rows would otherwise build tens of thousands of elements on every load.
const OVERSCAN_PX = 600;
const DEFAULT_VIEW_PX = 360;

export function NodeTree({ side, tree, searchText, statuses, otherLoaded }: NodeTreeProps) {
  const rows = useMemo(() => flattenVisible(tree, searchText), [tree, searchText]);
  const layout = useMemo(() => layoutRows(rows), [rows]);
  const { area, view, measure } = useScrollView(DEFAULT_VIEW_PX);
  useLayoutEffect(measure, [measure, layout]);

  // The row holding keyboard focus stays rendered when it scrolls out of the band: removing it
  // would drop focus to the page body.
  const [focusedKey, setFocusedKey] = useState<string | null>(null);
  // Looked up only while a row has focus: an index of every row on each render costs more.
  const kept = useMemo(() => {
    if (focusedKey === null) return undefined;
    const i = rows.findIndex((r) => r.key === focusedKey);
    return i < 0 ? undefined : i;
  }, [rows, focusedKey]);
  const onFocus = (e: FocusEvent) => {
    setFocusedKey((e.target as HTMLElement).closest<HTMLElement>('.tree-slot')?.dataset.rowKey ?? null);
  };
  const onBlur = (e: FocusEvent) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocusedKey(null);
  };

  const [first, end] = rowsInBand(layout, view.top - OVERSCAN_PX, view.top + view.height + OVERSCAN_PX);
  const shown: number[] = [];
  if (kept !== undefined && kept < first) shown.push(kept);
  for (let i = first; i < end; i++) shown.push(i);
  if (kept !== undefined && kept >= end) shown.push(kept);
  const slots = [];
  for (const i of shown) {
    const row = rows[i];
    slots.push(
      <div
        key={row.key}
        className={`tree-slot group-${row.group}`}
        data-row-key={row.key}
        style={{ top: layout.tops[i], height: layout.heights[i] }}
      >
        <TreeRow node={row.node} depth={row.depth} side={side} statuses={statuses} otherLoaded={otherLoaded} />
      </div>,
    );
  }
  return (
    <div className="tree-area" ref={area} onScroll={measure}>
      <div className="tree-list" style={{ height: layout.total }} onFocus={onFocus} onBlur={onBlur}>
        {slots}
      </div>
    </div>
  );
}

interface TreeRowProps {
  node: TreeNode;
  depth: number;
  side: DocSide;
  statuses: StatusMap;
  otherLoaded: boolean;
}

// Memoised: scrolling re-renders the tree, but a row changes only when its own inputs do.
const TreeRow = memo(function TreeRow({ node, depth, side, statuses, otherLoaded }: TreeRowProps) {
  const { selection, clipboard, busy, actions } = useEditor();
  const view = rowView(node, depth, { side, statuses, selection, clipboard, otherLoaded, busy });
  const uniqueId = presentId(node.uniqueId);
  const select = () => {
    if (uniqueId !== null) actions.onSelect({ side, kind: node.kind, uniqueId });
  };
  const button = (label: string, className: string, spec: { enabled: boolean; tooltip: string }, run: () => void) => (
    <button
      type="button"
      className={className}
      disabled={!spec.enabled}
      title={spec.tooltip}
      onClick={(e) => {
        e.stopPropagation();
        run();
      }}
    >
      {label}
    </button>
  );
  return (
    <div
      className={view.className}
      role="button"
      tabIndex={0}
      aria-pressed={view.selected}
      data-unique-id={uniqueId ?? undefined}
      onClick={select}
    >
      <span className="tree-name" title={node.name}>
        {node.name}
      </span>
      <span className="tree-meta">
        {view.pills.map((p) => (
          <span key={p} className={`pill pill-${p === 'mask' ? 'mask' : p === 'disabled' ? 'disabled' : 'layers'}`}>
            {p}
          </span>
        ))}
        <span className={`status-pill ${view.status}`}>{view.statusLabel}</span>
      </span>
      <span className="tree-actions">
        {view.maskCopy &&
          button('Copy Input Mask', 'ghost-btn input-mask-copy-btn', view.maskCopy, () =>
            actions.onCopyInputMask(side, node),
          )}
        {view.paste && button('Paste Input Mask', 'ghost-btn', view.paste, () => actions.onPasteInputMask(side, node))}
        {button(view.copy.label, 'ghost-btn', view.copy, () => actions.onCopyNode(side, node))}
      </span>
    </div>
  );
});
