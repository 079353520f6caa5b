import type { TreeNode } from '../types';

// A node shows when its name holds the query (case folded, query trimmed) or a descendant's does.
export function matchesSearch(node: TreeNode, query: string): boolean {
  if (query === '') return true;
  return nameOrDescendantMatches(node, query.trim().toLowerCase());
}

function nameOrDescendantMatches(node: TreeNode, q: string): boolean {
  if (node.name.toLowerCase().includes(q)) return true;
  return node.children.some((child) => nameOrDescendantMatches(child, q));
}
