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

// Every node's folded name in pre-order, once per tree while a search is typed: it runs again on
// every keystroke. Payload trees are never changed in place, so a tree's names stay valid for its
// life; they are dropped when the search is cleared, which leaves nothing of it behind.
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

// The last row made for each node, with where it stood: its parent's key prefix and its index
// among its siblings. A search runs on every keystroke and would otherwise make a row and a key
// for nearly every node each time, tens of megabytes of garbage on a large document that the web
// process kept long after the search was cleared. A row is only given again when every field of
// it is the same, and rows are never changed once made.
interface LastRow {
  row: FlatRow;
  prefix: string;
  index: number;
}
const lastRows = new WeakMap<TreeNode, LastRow>();

function rowFor(
  node: TreeNode,
  prefix: string,
  index: number,
  depth: number,
  group: GroupPart,
  itemEnd: boolean,
): FlatRow {
  const last = lastRows.get(node);
  if (
    last &&
    last.prefix === prefix &&
    last.index === index &&
    last.row.depth === depth &&
    last.row.group === group &&
    last.row.itemEnd === itemEnd
  )
    return last.row;
  const row: FlatRow = { key: `${prefix}${index}`, node, depth, group, itemEnd };
  lastRows.set(node, { row, prefix, index });
  return row;
}

// The rows a pane shows, in order: nodes that pass the search, each with its depth. A node that
// fails drops its whole subtree.
export function flattenVisible(tree: readonly TreeNode[], query: string): FlatRow[] {
  const q = foldedQuery(query);
  if (q === null) foldedNamesCache.delete(tree);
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
  // One top-level item's rows, gathered first: its box's parts are known only at its end.
  const nodes: TreeNode[] = [];
  const prefixes: string[] = [];
  const indexes: number[] = [];
  const depths: number[] = [];
  const walk = (children: readonly TreeNode[], depth: number, prefix: string) => {
    children.forEach((node, i) => {
      if (!shown()) return;
      nodes.push(node);
      prefixes.push(prefix);
      indexes.push(i);
      depths.push(depth);
      // Only a node with children needs its key as a prefix.
      if (node.children.length > 0) walk(node.children, depth + 1, `${prefix}${i}.`);
    });
  };
  tree.forEach((top, i) => {
    if (!shown()) return;
    nodes.length = prefixes.length = indexes.length = depths.length = 0;
    nodes.push(top);
    prefixes.push('');
    indexes.push(i);
    depths.push(0);
    walk(top.children, 1, `${i}.`);
    const last = nodes.length - 1;
    const box = top.kind === 'screen';
    for (let r = 0; r <= last; r++) {
      const group: GroupPart = !box
        ? 'none'
        : last === 0
          ? 'single'
          : r === 0
            ? 'start'
            : r === last
              ? 'end'
              : 'middle';
      out.push(rowFor(nodes[r], prefixes[r], indexes[r], depths[r], group, r === last));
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
