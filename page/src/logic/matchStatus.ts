import type { DocSide, MatchStatus, NodeKind, TreeNode } from '../types';
import { flattenTree, isDmx, presentId, rowKey } from './tree';

export type StatusMap = Map<string, MatchStatus>;

export interface MatchStatuses {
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

export const STATUS_LABELS: Record<MatchStatus, string> = {
  'only-in-left': 'One-Sided',
  'only-in-right': 'One-Sided',
  'present-in-both': 'Match',
  unsupported: 'Read-only',
};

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
export function computeMatchStatuses(leftTree: readonly TreeNode[], rightTree: readonly TreeNode[]): MatchStatuses {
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

const NO_STATUSES: MatchStatuses = { left: new Map(), right: new Map() };

// Statuses need both sides; with one missing every map is empty.
export function statusesOf(
  left: readonly TreeNode[] | undefined,
  right: readonly TreeNode[] | undefined,
): MatchStatuses {
  return left && right ? computeMatchStatuses(left, right) : NO_STATUSES;
}

// A node without an entry reads as a match, or as read-only for DMX nodes.
export function statusOf(map: StatusMap, node: TreeNode): MatchStatus {
  return map.get(rowKey(node)) ?? (isDmx(node.kind) ? 'unsupported' : 'present-in-both');
}
