import type { TreeNode } from '../types';
import { foldedQuery } from './search';
import { flattenTree } from './tree';

// Where a row sits in its top-level screen's bordered box.
export type GroupPart = 'start' | 'middle' | 'end' | 'single' | 'none';

export interface FlatRow {
  key: string;
  node: TreeNode;
  depth: number;
  group: GroupPart;
  // Last row of a top-level item: the next row starts a new item.
  itemEnd: boolean;
}

// Every node's folded name in pre-order, once per tree: a search runs again on every keystroke.
// Payload trees are never changed in place, so a tree's names stay valid for its life.
const foldedNamesCache = new WeakMap<readonly TreeNode[], string[]>();

function foldedNames(tree: readonly TreeNode[]): string[] {
  let names = foldedNamesCache.get(tree);
  if (!names) {
    names = flattenTree(tree).map((node) => node.name.toLowerCase());
    foldedNamesCache.set(tree, names);
  }
  return names;
}

// Which nodes a search shows, by pre-order index, and each node's subtree size to skip a hidden
// one: a node shows when its name or any name below it holds the query.
function searchMarks(tree: readonly TreeNode[], q: string): { shows: Uint8Array; sizes: Uint32Array } {
  const names = foldedNames(tree);
  const shows = new Uint8Array(names.length);
  const sizes = new Uint32Array(names.length);
  let n = 0;
  const mark = (node: TreeNode): boolean => {
    const at = n++;
    let below = false;
    for (const child of node.children) if (mark(child)) below = true;
    const show = below || names[at].includes(q);
    shows[at] = show ? 1 : 0;
    sizes[at] = n - at;
    return show;
  };
  for (const node of tree) mark(node);
  return { shows, sizes };
}

// The rows a pane shows, in order: nodes that pass the search, each with its depth. A node that
// fails drops its whole subtree.
export function flattenVisible(tree: readonly TreeNode[], query: string): FlatRow[] {
  const q = foldedQuery(query);
  const marks = q === null ? null : searchMarks(tree, q);
  let n = 0; // pre-order index of the node at hand
  const shown = () => {
    if (marks === null || marks.shows[n] === 1) {
      n++;
      return true;
    }
    n += marks.sizes[n];
    return false;
  };
  const out: FlatRow[] = [];
  const walk = (nodes: readonly TreeNode[], depth: number, prefix: string) => {
    nodes.forEach((node, i) => {
      if (!shown()) return;
      const key = `${prefix}${i}`;
      out.push({ key, node, depth, group: 'none', itemEnd: false });
      walk(node.children, depth + 1, `${key}.`);
    });
  };
  tree.forEach((top, i) => {
    if (!shown()) return;
    const first = out.length;
    out.push({ key: String(i), node: top, depth: 0, group: 'none', itemEnd: false });
    walk(top.children, 1, `${i}.`);
    const last = out.length - 1;
    out[last].itemEnd = true;
    if (top.kind === 'screen') {
      for (let r = first; r <= last; r++)
        out[r].group = first === last ? 'single' : r === first ? 'start' : r === last ? 'end' : 'middle';
    }
  });
  return out;
}

// Pixel geometry of the rows; the stylesheet draws the same sizes.
export const ROW_HEIGHT = 34;
export const ROW_GAP = 3;
export const GROUP_PAD = 5; // border and inner space at the top and bottom of a screen box
export const ITEM_GAP = 6;

export interface TreeLayout {
  tops: number[];
  heights: number[];
  total: number;
}

export function slotHeight(row: FlatRow): number {
  const opensBox = row.group === 'start' || row.group === 'single';
  const closesBox = row.group === 'end' || row.group === 'single';
  return (opensBox ? GROUP_PAD : 0) + ROW_HEIGHT + (closesBox ? GROUP_PAD : row.itemEnd ? 0 : ROW_GAP);
}

export function layoutRows(rows: readonly FlatRow[]): TreeLayout {
  const tops: number[] = [];
  const heights: number[] = [];
  let y = 0;
  rows.forEach((row, i) => {
    tops.push(y);
    const h = slotHeight(row);
    heights.push(h);
    y += h;
    if (row.itemEnd && i < rows.length - 1) y += ITEM_GAP;
  });
  return { tops, heights, total: y };
}

// Index range [first, end) of the rows that meet the band [top, bottom].
export function rowsInBand(layout: TreeLayout, top: number, bottom: number): [number, number] {
  const { tops, heights } = layout;
  let lo = 0;
  let hi = tops.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid] + heights[mid] <= top) lo = mid + 1;
    else hi = mid;
  }
  let end = lo;
  while (end < tops.length && tops[end] < bottom) end++;
  return [lo, end];
}
