// Plain twins of the page's derived values, as first written: no caches, no shortcuts. The fast
// versions in src/logic are checked against them, and page/bench times both.
import type { DocPayload, DocSide, MatchStatus, NodeKind, SideMap, TreeNode } from '../../src/types';
import { flattenTree, isDmx, presentId, rowKey, screenOptions, SIDES } from '../../src/logic/tree';
import type { FlatRow } from '../../src/logic/treeLayout';

type StatusMap = Map<string, MatchStatus>;

interface MatchStatuses {
  left: StatusMap;
  right: StatusMap;
}

interface Candidate {
  key: string;
  side: DocSide;
  kind: NodeKind;
  node: TreeNode;
}

type KeyFn = (c: Candidate) => string | null;

function nameAndGeometry(node: TreeNode): string {
  return `${node.name.trim().toLowerCase()}:${node.geometrySignature ?? 'none'}`;
}

function identityKey(c: Candidate): string | null {
  const id = presentId(c.node.uniqueId);
  return id === null ? null : `${c.kind}:${id}`;
}

function screenNameKey(c: Candidate): string | null {
  return `${c.kind}:${nameAndGeometry(c.node)}`;
}

// Groups by key in order of first appearance; members keep list order.
function groupBy(cands: Candidate[], f: KeyFn): Map<string, Candidate[]> {
  const groups = new Map<string, Candidate[]>();
  for (const c of cands) {
    const k = f(c);
    if (k === null) continue;
    const g = groups.get(k);
    if (g) g.push(c);
    else groups.set(k, [c]);
  }
  return groups;
}

// Pairs the two trees' nodes: identity first, then screens by name and geometry, then slices and
// masks by name and geometry inside screens that were paired.
export function plainMatchStatuses(leftTree: readonly TreeNode[], rightTree: readonly TreeNode[]): MatchStatuses {
  const statuses: MatchStatuses = { left: new Map(), right: new Map() };

  const collect = (side: DocSide, tree: readonly TreeNode[], own: MatchStatus): Candidate[] => {
    const map = statuses[side];
    const cands: Candidate[] = [];
    flattenTree(tree).forEach((node, i) => {
      if (isDmx(node.kind)) {
        map.set(rowKey(node), 'unsupported');
        return;
      }
      map.set(rowKey(node), own);
      cands.push({ key: `${side}:${i}`, side, kind: node.kind, node });
    });
    return cands;
  };
  const leftCands = collect('left', leftTree, 'only-in-left');
  const rightCands = collect('right', rightTree, 'only-in-right');

  const matchedLeft = new Set<string>();
  const matchedRight = new Set<string>();

  const pass = (kind: NodeKind, f: KeyFn): Array<[Candidate, Candidate]> => {
    const open = (cands: Candidate[], done: Set<string>) => cands.filter((c) => c.kind === kind && !done.has(c.key));
    const leftGroups = groupBy(open(leftCands, matchedLeft), f);
    const rightGroups = groupBy(open(rightCands, matchedRight), f);
    const pairs: Array<[Candidate, Candidate]> = [];
    for (const [k, lefts] of leftGroups) {
      const rights = rightGroups.get(k);
      if (!rights) continue;
      const n = Math.min(lefts.length, rights.length);
      for (let i = 0; i < n; i++) {
        const l = lefts[i];
        const r = rights[i];
        matchedLeft.add(l.key);
        matchedRight.add(r.key);
        statuses.left.set(rowKey(l.node), 'present-in-both');
        statuses.right.set(rowKey(r.node), 'present-in-both');
        pairs.push([l, r]);
      }
    }
    return pairs;
  };

  const screenPairs = [...pass('screen', identityKey), ...pass('screen', screenNameKey)];

  const buckets: Record<DocSide, Map<string, string>> = { left: new Map(), right: new Map() };
  screenPairs.forEach(([l, r], b) => {
    const leftId = presentId(l.node.uniqueId);
    const rightId = presentId(r.node.uniqueId);
    if (leftId !== null) buckets.left.set(leftId, `screenBucket:${b}`);
    if (rightId !== null) buckets.right.set(rightId, `screenBucket:${b}`);
  });
  const bucketKey: KeyFn = (c) => {
    const parent = presentId(c.node.parentUniqueId);
    if (parent === null) return null;
    const bucket = buckets[c.side].get(parent);
    if (bucket === undefined) return null;
    return `${c.kind}:${bucket}:${nameAndGeometry(c.node)}`;
  };

  pass('slice', identityKey);
  pass('slice', bucketKey);
  pass('mask', identityKey);
  pass('mask', bucketKey);

  return statuses;
}

function plainMatchesSearch(node: TreeNode, query: string): boolean {
  if (query === '') return true;
  return nameOrDescendantMatches(node, query.trim().toLowerCase());
}

function nameOrDescendantMatches(node: TreeNode, q: string): boolean {
  if (node.name.toLowerCase().includes(q)) return true;
  return node.children.some((child) => nameOrDescendantMatches(child, q));
}

export function plainFlattenVisible(tree: readonly TreeNode[], query: string): FlatRow[] {
  const out: FlatRow[] = [];
  const walk = (nodes: readonly TreeNode[], depth: number, prefix: string) => {
    nodes.forEach((node, i) => {
      if (!plainMatchesSearch(node, query)) return;
      const key = `${prefix}${i}`;
      out.push({ key, node, depth, group: 'none', itemEnd: false });
      walk(node.children, depth + 1, `${key}.`);
    });
  };
  tree.forEach((top, i) => {
    if (!plainMatchesSearch(top, query)) return;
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

export function plainRepairTargetScreens(docs: SideMap<DocPayload>, targets: SideMap<string>): SideMap<string> {
  let next = targets;
  for (const side of SIDES) {
    const doc = docs[side];
    if (!doc) continue;
    const screens = screenOptions(doc.tree);
    const current = targets[side];
    let wanted = current;
    if (screens.length === 0) wanted = undefined;
    else if (current === undefined || !screens.some((s) => s.uniqueId === current)) wanted = screens[0].uniqueId;
    if (wanted === current) continue;
    if (next === targets) next = { ...targets };
    if (wanted === undefined) delete next[side];
    else next[side] = wanted;
  }
  return next;
}
