import { memo } from 'react';
import type { DocSide, InputMaskClipboard, SelectionRef, TreeNode } from '../types';
import type { StatusMap } from '../logic/matchStatus';
import { rowView, type RowContext } from '../logic/rows';
import { matchesSearch } from '../logic/search';

export interface NodeActions {
  onSelect: (ref: SelectionRef) => void;
  onCopyNode: (side: DocSide, node: TreeNode) => void;
  onCopyInputMask: (side: DocSide, node: TreeNode) => void;
  onPasteInputMask: (side: DocSide, node: TreeNode) => void;
}

export interface NodeTreeProps {
  side: DocSide;
  tree: TreeNode[];
  searchText: string;
  statuses: StatusMap;
  selection: SelectionRef | null;
  clipboard: InputMaskClipboard | null;
  otherLoaded: boolean;
  busy: boolean;
  actions: NodeActions;
}

export function NodeTree({ side, tree, searchText, statuses, selection, clipboard, otherLoaded, busy, actions }: NodeTreeProps) {
  const ctx: RowContext = { side, statuses, selection, clipboard, otherLoaded, busy };
  return (
    <div className="tree-list">
      <Branch nodes={tree} depth={0} query={searchText} ctx={ctx} actions={actions} />
    </div>
  );
}

interface BranchProps {
  nodes: TreeNode[];
  depth: number;
  query: string;
  ctx: RowContext;
  actions: NodeActions;
}

function Branch({ nodes, depth, query, ctx, actions }: BranchProps) {
  return (
    <>
      {nodes.map((node, i) => {
        if (!matchesSearch(node, query)) return null;
        const row = <TreeRow node={node} depth={depth} ctx={ctx} actions={actions} />;
        const children =
          node.children.length > 0 ? (
            <Branch nodes={node.children} depth={depth + 1} query={query} ctx={ctx} actions={actions} />
          ) : null;
        if (node.kind === 'screen' && depth === 0) {
          return (
            <div className="tree-group" key={i}>
              {row}
              {children}
            </div>
          );
        }
        return (
          <div className="tree-item" key={i}>
            {row}
            {children}
          </div>
        );
      })}
    </>
  );
}

interface TreeRowProps {
  node: TreeNode;
  depth: number;
  ctx: RowContext;
  actions: NodeActions;
}

const TreeRow = memo(function TreeRow({ node, depth, ctx, actions }: TreeRowProps) {
  const view = rowView(node, depth, ctx);
  const { side } = ctx;
  const select = () => {
    if (node.uniqueId !== null) actions.onSelect({ side, kind: node.kind, uniqueId: node.uniqueId });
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
      data-unique-id={node.uniqueId ?? undefined}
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
          button('Copy Input Mask', 'ghost-btn input-mask-copy-btn', view.maskCopy, () => actions.onCopyInputMask(side, node))}
        {view.paste && button('Paste Input Mask', 'ghost-btn', view.paste, () => actions.onPasteInputMask(side, node))}
        {button(view.copy.label, 'ghost-btn', view.copy, () => actions.onCopyNode(side, node))}
      </span>
    </div>
  );
});
