import type { MatchStatus, TreeNode } from '../types';
import { isDmx, presentId, rowKey } from './tree';

export type StatusMap = Map<string, MatchStatus>;

export interface MatchStatuses {
  left: StatusMap;
  right: StatusMap;
}

export const STATUS_LABELS: Record<MatchStatus, string> = {
  'only-in-left': 'One-Sided',
  'only-in-right': 'One-Sided',
  'present-in-both': 'Match',
  unsupported: 'Read-only',
};

// One pairable node. Its keys are worked out once: a large document has tens of thousands.
interface Candidate {
  node: TreeNode;
  rowKey: string;
  id: string | null;
  parent: string | null;
  nameGeo: string | undefined;
  matched: boolean;
}

type KeyFn = (c: Candidate) => string | null;

function nameAndGeometry(c: Candidate): string {
  if (c.nameGeo === undefined) c.nameGeo = `${c.node.name.trim().toLowerCase()}:${c.node.geometrySignature ?? 'none'}`;
  return c.nameGeo;
}

const identityKey: KeyFn = (c) => c.id;

// Groups by key in order of first appearance; members keep list order. Matched candidates drop out.
function groupBy(cands: readonly Candidate[], f: KeyFn): Map<string, Candidate[]> {
  const groups = new Map<string, Candidate[]>();
  for (const c of cands) {
    if (c.matched) continue;
    const k = f(c);
    if (k === null) continue;
    const g = groups.get(k);
    if (g) g.push(c);
    else groups.set(k, [c]);
  }
  return groups;
}

type ByKind = Record<'screen' | 'slice' | 'mask', Candidate[]>;

// Pairs the two trees' nodes: identity first, then screens by name and geometry, then slices and
// masks by name and geometry inside screens that were paired.
export function computeMatchStatuses(leftTree: readonly TreeNode[], rightTree: readonly TreeNode[]): MatchStatuses {
  const statuses: MatchStatuses = { left: new Map(), right: new Map() };

  const collect = (map: StatusMap, tree: readonly TreeNode[], own: MatchStatus): ByKind => {
    const byKind: ByKind = { screen: [], slice: [], mask: [] };
    const walk = (nodes: readonly TreeNode[]) => {
      for (const node of nodes) {
        const key = rowKey(node);
        if (isDmx(node.kind)) {
          map.set(key, 'unsupported');
        } else {
          map.set(key, own);
          byKind[node.kind as keyof ByKind]?.push({
            node,
            rowKey: key,
            id: presentId(node.uniqueId),
            parent: presentId(node.parentUniqueId),
            nameGeo: undefined,
            matched: false,
          });
        }
        walk(node.children);
      }
    };
    walk(tree);
    return byKind;
  };
  const left = collect(statuses.left, leftTree, 'only-in-left');
  const right = collect(statuses.right, rightTree, 'only-in-right');

  const pass = (kind: 'screen', f: KeyFn): Array<[Candidate, Candidate]> => {
    const leftGroups = groupBy(left[kind], f);
    const rightGroups = groupBy(right[kind], f);
    const pairs: Array<[Candidate, Candidate]> = [];
    for (const [k, lefts] of leftGroups) {
      const rights = rightGroups.get(k);
      if (!rights) continue;
      const n = Math.min(lefts.length, rights.length);
      for (let i = 0; i < n; i++) {
        const l = lefts[i];
        const r = rights[i];
        l.matched = true;
        r.matched = true;
        statuses.left.set(l.rowKey, 'present-in-both');
        statuses.right.set(r.rowKey, 'present-in-both');
        pairs.push([l, r]);
      }
    }
    return pairs;
  };

  const screenPairs = [...pass('screen', identityKey), ...pass('screen', nameAndGeometry)];

  // A later pair of the same screen id wins, as each pair overwrites the bucket of its ids.
  const leftBuckets = new Map<string, number>();
  const rightBuckets = new Map<string, number>();
  screenPairs.forEach(([l, r], b) => {
    if (l.id !== null) leftBuckets.set(l.id, b);
    if (r.id !== null) rightBuckets.set(r.id, b);
  });
  const bucketKey =
    (buckets: Map<string, number>): KeyFn =>
    (c) => {
      if (c.parent === null) return null;
      const bucket = buckets.get(c.parent);
      return bucket === undefined ? null : `${bucket}:${nameAndGeometry(c)}`;
    };

  // Layer pairs only set statuses, so their order does not matter: one side is grouped, the other
  // walked in order, and the j-th left of a key takes the j-th right of that key, as in pass.
  const layerPass = (kind: 'slice' | 'mask', fl: KeyFn, fr: KeyFn) => {
    const rightGroups = groupBy(right[kind], fr);
    const taken = new Map<string, number>();
    for (const l of left[kind]) {
      if (l.matched) continue;
      const k = fl(l);
      if (k === null) continue;
      const rights = rightGroups.get(k);
      if (!rights) continue;
      const j = taken.get(k) ?? 0;
      if (j >= rights.length) continue;
      taken.set(k, j + 1);
      const r = rights[j];
      l.matched = true;
      r.matched = true;
      statuses.left.set(l.rowKey, 'present-in-both');
      statuses.right.set(r.rowKey, 'present-in-both');
    }
  };
  for (const kind of ['slice', 'mask'] as const) {
    layerPass(kind, identityKey, identityKey);
    layerPass(kind, bucketKey(leftBuckets), bucketKey(rightBuckets));
  }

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
