import type { TreeNode } from '../types';

// The query as names are compared with it: trimmed and case folded; null when it shows every node.
export function foldedQuery(query: string): string | null {
  return query === '' ? null : query.trim().toLowerCase();
}

// A node shows when its name holds the query (case folded, query trimmed) or a descendant's does.
export function matchesSearch(node: TreeNode, query: string): boolean {
  const q = foldedQuery(query);
  return q === null || nameOrDescendantMatches(node, q);
}

function nameOrDescendantMatches(node: TreeNode, q: string): boolean {
  if (node.name.toLowerCase().includes(q)) return true;
  return node.children.some((child) => nameOrDescendantMatches(child, q));
}
