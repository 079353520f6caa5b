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

export function nameMatches(node: TreeNode, q: string): boolean {
  return node.name.toLowerCase().includes(q);
}

function nameOrDescendantMatches(node: TreeNode, q: string): boolean {
  if (nameMatches(node, q)) return true;
  return node.children.some((child) => nameOrDescendantMatches(child, q));
}
