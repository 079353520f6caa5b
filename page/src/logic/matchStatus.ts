import type { MatchStatus, TreeNode } from '../types';
import { isDmx, presentId, rowKey } from './tree';

// A side's statuses by row key. The page's own result is not a Map: filling one with an entry
// per node cost more than the pairing itself on a large document.
export interface StatusMap extends Iterable<[string, MatchStatus]> {
  get(key: string): MatchStatus | undefined;
}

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

const SCREEN = 0;
const SLICE = 1;
const MASK = 2;
const DMX = 3;
const OTHER = 4;
const KIND_CODES: Record<string, number> = { screen: SCREEN, slice: SLICE, mask: MASK, dmxScreen: DMX, dmxSlice: DMX };

// A side's status of a row key: 0 for none, then OWN (one-sided), BOTH, UNSUPPORTED.
const OWN = 1;
const BOTH = 2;
const UNSUPPORTED = 3;
const NO_NAME_GEO = -2;

// Texts as small numbers, so the pairing groups and marks through typed arrays.
class Interner {
  readonly numbers = new Map<string, number>();
  readonly texts: string[] = [];
  // The keys of a top-level node's subtree. A reply's nodes are never changed in place, and an
  // unchanged screen comes back as the same object, so the object and this table name everything
  // a part depends on.
  readonly parts = new WeakMap<TreeNode, Part>();

  of(text: string): number {
    let n = this.numbers.get(text);
    if (n === undefined) {
      n = this.texts.length;
      this.numbers.set(text, n);
      this.texts.push(text);
    }
    return n;
  }
}

// One top-level node and its subtree in pre-order; -1 where an id is missing.
interface Part {
  nodes: TreeNode[];
  kind: Uint8Array;
  rowKey: Int32Array;
  id: Int32Array;
  parent: Int32Array;
  // Folded name and geometry, worked out on first use: most nodes of a large pair match by id.
  nameGeo: Int32Array;
}

function partOf(interner: Interner, top: TreeNode): Part {
  const cached = interner.parts.get(top);
  if (cached) return cached;
  const nodes: TreeNode[] = [];
  const walk = (node: TreeNode) => {
    nodes.push(node);
    for (const child of node.children) walk(child);
  };
  walk(top);
  const n = nodes.length;
  const part: Part = {
    nodes,
    kind: new Uint8Array(n),
    rowKey: new Int32Array(n),
    id: new Int32Array(n),
    parent: new Int32Array(n),
    nameGeo: new Int32Array(n).fill(NO_NAME_GEO),
  };
  for (let i = 0; i < n; i++) {
    const node = nodes[i];
    const id = presentId(node.uniqueId);
    const parent = presentId(node.parentUniqueId);
    part.kind[i] = KIND_CODES[node.kind] ?? OTHER;
    part.rowKey[i] = interner.of(rowKey(node));
    part.id[i] = id === null ? -1 : interner.of(id);
    part.parent[i] = parent === null ? -1 : interner.of(parent);
  }
  interner.parts.set(top, part);
  return part;
}

// Working arrays kept from one computation to the next and grown as needed: a large pair needs
// megabytes of them on every action. Each name is one array; a view of its first n items is given.
class Pool {
  private readonly arrays = new Map<string, Int32Array | Uint8Array>();

  private take<A extends Int32Array | Uint8Array>(name: string, n: number, make: (n: number) => A): A {
    let a = this.arrays.get(name) as A | undefined;
    // A much smaller document gives the memory back.
    if (!a || a.length < n || a.length > 4 * n + 65536) {
      a = make(n);
      this.arrays.set(name, a);
    }
    return a.subarray(0, n) as A;
  }

  i32(name: string, n: number): Int32Array {
    return this.take(name, n, (k) => new Int32Array(k));
  }

  u8(name: string, n: number): Uint8Array {
    return this.take(name, n, (k) => new Uint8Array(k));
  }
}

const pool = new Pool();

// One side's parts laid end to end: position i is the i-th node of the side's pre-order list.
class Side {
  readonly n: number;
  readonly kind: Uint8Array;
  readonly rowKey: Int32Array;
  readonly id: Int32Array;
  readonly parent: Int32Array;
  private readonly nameGeos: Int32Array;
  private readonly partAt: Int32Array;
  private readonly starts: Int32Array;
  readonly matched: Uint8Array;
  status!: Uint8Array;

  constructor(
    private readonly interner: Interner,
    readonly parts: Part[],
    private readonly name: string,
  ) {
    let n = 0;
    this.starts = new Int32Array(parts.length);
    parts.forEach((p, i) => {
      this.starts[i] = n;
      n += p.nodes.length;
    });
    this.n = n;
    this.kind = pool.u8(`${name}.kind`, n);
    this.rowKey = pool.i32(`${name}.rowKey`, n);
    this.id = pool.i32(`${name}.id`, n);
    this.parent = pool.i32(`${name}.parent`, n);
    this.nameGeos = pool.i32(`${name}.nameGeo`, n);
    this.partAt = pool.i32(`${name}.partAt`, n);
    this.matched = pool.u8(`${name}.matched`, n).fill(0);
    parts.forEach((p, i) => {
      const at = this.starts[i];
      this.kind.set(p.kind, at);
      this.rowKey.set(p.rowKey, at);
      this.id.set(p.id, at);
      this.parent.set(p.parent, at);
      this.nameGeos.set(p.nameGeo, at);
      this.partAt.fill(i, at, at + p.nodes.length);
    });
  }

  nameGeo(i: number): number {
    let v = this.nameGeos[i];
    if (v === NO_NAME_GEO) {
      const p = this.partAt[i];
      const local = i - this.starts[p];
      const node = this.parts[p].nodes[local];
      v = this.interner.of(`${node.name.trim().toLowerCase()}:${node.geometrySignature ?? 'none'}`);
      this.parts[p].nameGeo[local] = v;
      this.nameGeos[i] = v;
    }
    return v;
  }

  // Positions of one kind, in list order.
  ofKind(kind: number): Int32Array {
    let count = 0;
    for (let i = 0; i < this.n; i++) if (this.kind[i] === kind) count++;
    const out = pool.i32(`${this.name}.kind${kind}`, count);
    let j = 0;
    for (let i = 0; i < this.n; i++) if (this.kind[i] === kind) out[j++] = i;
    return out;
  }

  // Every node's own status under its row key; the same key in several nodes is one entry.
  markAll(own: number, size: number): void {
    this.status = new Uint8Array(size);
    for (let i = 0; i < this.n; i++) this.status[this.rowKey[i]] = this.kind[i] === DMX ? UNSUPPORTED : own;
  }
}

type StatusNames = readonly [undefined, MatchStatus, MatchStatus, MatchStatus];
const LEFT_NAMES: StatusNames = [undefined, 'only-in-left', 'present-in-both', 'unsupported'];
const RIGHT_NAMES: StatusNames = [undefined, 'only-in-right', 'present-in-both', 'unsupported'];

// A side's result: a status array by row-key number, read through the interner it was built with.
class SideStatuses implements StatusMap {
  private order: Int32Array | undefined;

  constructor(
    private readonly names: StatusNames,
    private readonly numbers: ReadonlyMap<string, number>,
    private readonly texts: readonly string[],
    private readonly status: Uint8Array,
    private readonly parts: readonly Part[],
  ) {}

  get(key: string): MatchStatus | undefined {
    const n = this.numbers.get(key);
    return n === undefined || n >= this.status.length ? undefined : this.names[this.status[n]];
  }

  // In order of first appearance in the side's list, as a map filled in that walk would give.
  *[Symbol.iterator](): Iterator<[string, MatchStatus]> {
    if (!this.order) {
      const seen = new Uint8Array(this.status.length);
      const order: number[] = [];
      for (const part of this.parts)
        for (const k of part.rowKey) {
          if (seen[k]) continue;
          seen[k] = 1;
          order.push(k);
        }
      this.order = Int32Array.from(order);
    }
    for (const k of this.order) yield [this.texts[k], this.names[this.status[k]]!];
  }
}

let interner = new Interner();
let lastLive = 0;

// Texts of documents no longer shown stay in the table; once they outnumber the live ones, the
// table starts afresh. Results already given keep the table they were built with.
function currentInterner(): Interner {
  if (interner.texts.length > 4 * lastLive + 4096) interner = new Interner();
  return interner;
}

function matchPair(left: Side, right: Side, l: number, r: number): void {
  left.matched[l] = 1;
  right.matched[r] = 1;
  left.status[left.rowKey[l]] = BOTH;
  right.status[right.rowKey[r]] = BOTH;
}

// Groups by key in order of first appearance; members keep list order. Matched ones drop out.
function groupBy(side: Side, cands: Int32Array, key: (i: number) => number): Map<number, number[]> {
  const groups = new Map<number, number[]>();
  for (const c of cands) {
    if (side.matched[c]) continue;
    const k = key(c);
    if (k < 0) continue;
    const g = groups.get(k);
    if (g) g.push(c);
    else groups.set(k, [c]);
  }
  return groups;
}

// Screen pairs come out in the order the rules make them: their numbers are the buckets.
function screenPass(
  left: Side,
  right: Side,
  ls: Int32Array,
  rs: Int32Array,
  key: (side: Side, i: number) => number,
  pairs: number[],
): void {
  const leftGroups = groupBy(left, ls, (i) => key(left, i));
  const rightGroups = groupBy(right, rs, (i) => key(right, i));
  for (const [k, lefts] of leftGroups) {
    const rights = rightGroups.get(k);
    if (!rights) continue;
    const n = Math.min(lefts.length, rights.length);
    for (let i = 0; i < n; i++) {
      matchPair(left, right, lefts[i], rights[i]);
      pairs.push(lefts[i], rights[i]);
    }
  }
}

// Layer pairs only set statuses, so their order does not matter: the right side is chained by key,
// the left walked in order, and the j-th left of a key takes the j-th right of that key.
// By identity, the chains start from an array over the table's numbers.
function identityPass(left: Side, right: Side, ls: Int32Array, rs: Int32Array, size: number): void {
  const heads = pool.i32('heads', size).fill(-1);
  const next = pool.i32('next', rs.length);
  for (let j = rs.length - 1; j >= 0; j--) {
    const k = right.id[rs[j]];
    if (k < 0 || right.matched[rs[j]]) continue;
    next[j] = heads[k];
    heads[k] = j;
  }
  for (const l of ls) {
    const k = left.id[l];
    if (k < 0 || left.matched[l]) continue;
    const j = heads[k];
    if (j < 0) continue;
    heads[k] = next[j];
    matchPair(left, right, l, rs[j]);
  }
}

// The layers still open that have a bucket, the number of their parent's screen pair, and their
// folded name and geometry. After the identity pass they are few on a large pair.
function openLayers(side: Side, cands: Int32Array, buckets: Int32Array): { at: number[]; bucket: number[] } {
  const at: number[] = [];
  const bucket: number[] = [];
  for (const c of cands) {
    if (side.matched[c] || side.parent[c] < 0) continue;
    const b = buckets[side.parent[c]];
    if (b < 0) continue;
    at.push(c);
    bucket.push(b);
  }
  return { at, bucket };
}

function bucketPass(
  left: Side,
  right: Side,
  ls: Int32Array,
  rs: Int32Array,
  buckets: { left: Int32Array; right: Int32Array },
  table: Interner,
): void {
  const l = openLayers(left, ls, buckets.left);
  const r = openLayers(right, rs, buckets.right);
  const lg = l.at.map((c) => left.nameGeo(c));
  const rg = r.at.map((c) => right.nameGeo(c));
  // Every folded name is in the table now, so its size separates the bucket from the name.
  const width = table.texts.length;
  const heads = new Map<number, number>();
  const next = new Int32Array(r.at.length);
  for (let j = r.at.length - 1; j >= 0; j--) {
    const k = r.bucket[j] * width + rg[j];
    next[j] = heads.get(k) ?? -1;
    heads.set(k, j);
  }
  for (let i = 0; i < l.at.length; i++) {
    const k = l.bucket[i] * width + lg[i];
    const j = heads.get(k);
    if (j === undefined || j < 0) continue;
    heads.set(k, next[j]);
    matchPair(left, right, l.at[i], r.at[j]);
  }
}

// Pairs the two trees' nodes: identity first, then screens by name and geometry, then slices and
// masks by name and geometry inside screens that were paired. Each top-level node's keys are
// worked out once and kept with the node.
export function computeMatchStatuses(leftTree: readonly TreeNode[], rightTree: readonly TreeNode[]): MatchStatuses {
  const table = currentInterner();
  const left = new Side(
    table,
    leftTree.map((n) => partOf(table, n)),
    'left',
  );
  const right = new Side(
    table,
    rightTree.map((n) => partOf(table, n)),
    'right',
  );
  lastLive = left.n + right.n;
  // Every row key and id is in the table by now; later texts are folded names only.
  const size = table.texts.length;
  left.markAll(OWN, size);
  right.markAll(OWN, size);

  const ls = left.ofKind(SCREEN);
  const rs = right.ofKind(SCREEN);
  const pairs: number[] = [];
  screenPass(left, right, ls, rs, (s, i) => s.id[i], pairs);
  screenPass(left, right, ls, rs, (s, i) => s.nameGeo(i), pairs);

  // A later pair of the same screen id wins, as each pair overwrites the bucket of its ids.
  const leftBuckets = pool.i32('left.buckets', size).fill(-1);
  const rightBuckets = pool.i32('right.buckets', size).fill(-1);
  for (let b = 0; b < pairs.length / 2; b++) {
    const l = left.id[pairs[2 * b]];
    const r = right.id[pairs[2 * b + 1]];
    if (l >= 0) leftBuckets[l] = b;
    if (r >= 0) rightBuckets[r] = b;
  }

  for (const kind of [SLICE, MASK]) {
    const ll = left.ofKind(kind);
    const rl = right.ofKind(kind);
    identityPass(left, right, ll, rl, size);
    bucketPass(left, right, ll, rl, { left: leftBuckets, right: rightBuckets }, table);
  }

  return {
    left: new SideStatuses(LEFT_NAMES, table.numbers, table.texts, left.status, left.parts),
    right: new SideStatuses(RIGHT_NAMES, table.numbers, table.texts, right.status, right.parts),
  };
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
