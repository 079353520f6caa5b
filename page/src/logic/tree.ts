import type { DocSide, NodeKind, TreeNode } from '../types';

// Nodes in pre-order: a node, then each child's pre-order list, top-level nodes in order.
export function flattenTree(tree: readonly TreeNode[]): TreeNode[] {
  const out: TreeNode[] = [];
  const walk = (nodes: readonly TreeNode[]) => {
    for (const node of nodes) {
      out.push(node);
      walk(node.children);
    }
  };
  walk(tree);
  return out;
}

// An identifier as the page uses it: an empty one names nothing, exactly like a missing one.
export function presentId(id: string | null): string | null {
  return id === '' ? null : id;
}

// Key of a node's status entry; nodes of one side with equal keys share one entry.
export function rowKey(node: TreeNode): string {
  return `${node.kind}:${presentId(node.uniqueId) ?? node.name}:${presentId(node.parentUniqueId) ?? 'root'}`;
}

// First node in pre-order with this kind and uniqueId.
export function findNode(tree: readonly TreeNode[], kind: NodeKind, uniqueId: string): TreeNode | undefined {
  if (uniqueId === '') return undefined;
  for (const node of tree) {
    if (node.kind === kind && node.uniqueId === uniqueId) return node;
    const found = findNode(node.children, kind, uniqueId);
    if (found) return found;
  }
  return undefined;
}

export interface ScreenOption {
  uniqueId: string;
  name: string;
}

// The screens a slice or mask can be copied into: every screen node with a uniqueId, pre-order.
export function screenOptions(tree: readonly TreeNode[]): ScreenOption[] {
  const out: ScreenOption[] = [];
  for (const node of flattenTree(tree)) {
    const uniqueId = presentId(node.uniqueId);
    if (node.kind === 'screen' && uniqueId !== null) out.push({ uniqueId, name: node.name });
  }
  return out;
}

export function hasInputMask(node: TreeNode): boolean {
  return node.details.hasInputMask === 'true';
}

export function isDmx(kind: NodeKind): boolean {
  return kind === 'dmxScreen' || kind === 'dmxSlice';
}

export const SIDES: readonly DocSide[] = ['left', 'right'];

export function sideLabel(side: DocSide): string {
  return side === 'left' ? 'Left' : 'Right';
}

export function otherSide(side: DocSide): DocSide {
  return side === 'left' ? 'right' : 'left';
}

export function dirtyLabel(dirty: boolean): string {
  return dirty ? 'Modified from original' : 'Clean';
}
