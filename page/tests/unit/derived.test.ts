// The page's derived values against their plain twins on the same input: statuses, the visible
// rows of a search and the repaired target screens, over random trees and a run of edits.
import { describe, expect, it } from 'vitest';
import { computeMatchStatuses } from '../../src/logic/matchStatus';
import { repairTargetScreens } from '../../src/logic/repair';
import { flattenVisible } from '../../src/logic/treeLayout';
import type { SideMap, TreeNode } from '../../src/types';
import { payload } from './fixtures';
import { plainFlattenVisible, plainMatchStatuses, plainRepairTargetScreens } from './plain';
import { largeTree, randomTree, rng } from './randomTree';

// Entries in insertion order, so the order of the maps is compared too.
const entries = (s: { left: Iterable<[string, string]>; right: Iterable<[string, string]> }) => ({
  left: [...s.left],
  right: [...s.right],
});

// Copy a screen across, change a layer's name, undo, load another document: each step gives new
// trees and keeps some old ones, as the replies do.
function editRun(seed: number): Array<[TreeNode[], TreeNode[]]> {
  const rand = rng(seed);
  const left = randomTree(rand, 12);
  const right = randomTree(rand, 12);
  const copied = [...right, structuredClone(left[rand(left.length)])];
  const renamed = copied.map((s, i) =>
    i === 0 && s.children.length > 0
      ? { ...s, children: [{ ...s.children[0], name: 'Wall' }, ...s.children.slice(1)] }
      : s,
  );
  const loaded = randomTree(rand, 15);
  return [
    [left, right],
    [left, copied],
    [left, renamed],
    [left, right],
    [loaded, right],
    [loaded, loaded],
    [structuredClone(loaded), loaded],
  ];
}

describe('computeMatchStatuses', () => {
  it('gives the plain pairing on random trees full of ties', () => {
    for (let seed = 1; seed <= 400; seed++) {
      const rand = rng(seed);
      const left = randomTree(rand, 1 + rand(10));
      const right = rand(4) === 0 ? structuredClone(left) : randomTree(rand, 1 + rand(10));
      expect(entries(computeMatchStatuses(left, right)), `seed ${seed}`).toEqual(
        entries(plainMatchStatuses(left, right)),
      );
    }
  });

  it('gives the plain pairing through a run of edits and on a large document', () => {
    for (let seed = 1; seed <= 40; seed++)
      for (const [left, right] of editRun(seed))
        expect(entries(computeMatchStatuses(left, right))).toEqual(entries(plainMatchStatuses(left, right)));
    const big = largeTree(60, 20, 2);
    const other = [...largeTree(30, 20, 2), ...largeTree(30, 20, 2, 5000)];
    expect(entries(computeMatchStatuses(big, other))).toEqual(entries(plainMatchStatuses(big, other)));
  });
});

// A copy as the engine makes it: the same screen under fresh ids, its layers pointing at it.
function copiedScreen(screen: TreeNode, tag: string): TreeNode {
  const id = `${screen.uniqueId ?? 'none'}-${tag}`;
  return {
    ...structuredClone(screen),
    uniqueId: id,
    children: screen.children.map((l, i) => ({ ...structuredClone(l), uniqueId: `${id}.${i}`, parentUniqueId: id })),
  };
}

// The trees of each step of a session, in order, as the replies give them: a screen that did not
// change is the very object the page had, a changed one is new.
function session(seed: number): Array<[string, TreeNode[], TreeNode[]]> {
  const rand = rng(seed);
  const left = [...randomTree(rand, 10), ...largeTree(3, 4, 1)];
  const right = [...randomTree(rand, 10), ...largeTree(3, 4, 1)];
  const copied = [...right, copiedScreen(left[rand(left.length)], 'c1')];
  const at = rand(right.length);
  const sliceCopied = copied.map((s, i) =>
    i === at ? { ...s, children: [...s.children, copiedScreen(left[0], 'c2').children[0] ?? s] } : s,
  );
  const redone = copied.map((s, i) => (i === at ? structuredClone(sliceCopied[i]) : s));
  const renamed = redone.map((s, i) => (i === 0 ? { ...s, name: ` ${s.name.toUpperCase()} ` } : s));
  const other = randomTree(rand, 12);
  return [
    ['both loaded', left, right],
    ['a screen copied to the right', left, copied],
    ['a slice copied into a right screen', left, sliceCopied],
    ['undone', left, copied],
    ['redone: the changed screen is a new object', left, redone],
    ['a screen renamed, its layers the same objects', left, renamed],
    ['undone to the first trees', left, right],
    ['the same screen objects on both sides', renamed, renamed],
    ['a screen object twice in one tree', [...left, left[1]], renamed],
    ['another document loaded on the left', other, renamed],
    ['byte-identical screens as new objects', structuredClone(other), structuredClone(renamed)],
    ['the right side reordered', other, [...renamed].reverse()],
    ['an empty side', [], renamed],
  ];
}

describe('computeMatchStatuses, its kept work per screen', () => {
  it('gives the plain pairing at every step of a session whose replies reuse screens', () => {
    for (let seed = 1; seed <= 60; seed++)
      for (const [step, left, right] of session(seed))
        expect(entries(computeMatchStatuses(left, right)), `seed ${seed}: ${step}`).toEqual(
          entries(plainMatchStatuses(left, right)),
        );
  });

  // Documents come and go; once the table of texts starts afresh, a result given before still reads
  // as it did, and the screens it had seen are worked out again for the new table.
  it('keeps earlier results and gives the plain pairing once its table starts afresh', () => {
    const big = largeTree(120, 20, 2);
    const bigOther = largeTree(120, 20, 2, 900_000);
    const small = randomTree(rng(7), 3);
    const kept = computeMatchStatuses(big, bigOther);
    const plain = entries(plainMatchStatuses(big, bigOther));
    for (const [left, right] of [
      [small, small],
      [small, structuredClone(small)],
      [bigOther, big],
      [big, bigOther],
    ])
      expect(entries(computeMatchStatuses(left, right))).toEqual(entries(plainMatchStatuses(left, right)));
    expect(entries(kept)).toEqual(plain);
  });
});

describe('flattenVisible', () => {
  const queries = ['', ' ', 'a', 'A', ' wall ', 'AIN', 'b c', 'zz', 'Screen'];

  // After the first query a tree's folded names come from the cache; edited trees get their own.
  it('gives the plain rows for every query, through a run of edits', () => {
    for (let seed = 1; seed <= 150; seed++) {
      const tree = randomTree(rng(seed), 10);
      for (const q of queries)
        expect(flattenVisible(tree, q), `seed ${seed} "${q}"`).toEqual(plainFlattenVisible(tree, q));
    }
    for (let seed = 1; seed <= 20; seed++)
      for (const sides of editRun(seed))
        for (const tree of sides)
          for (const q of queries) expect(flattenVisible(tree, q)).toEqual(plainFlattenVisible(tree, q));
  });
});

describe('repairTargetScreens', () => {
  it('gives the plain repair through a run of edits, with trees kept and replaced', () => {
    const ids = [undefined, '', 'a', 'b', 'c', 'gone'];
    for (let seed = 1; seed <= 40; seed++) {
      const rand = rng(seed);
      let targets: SideMap<string> = {};
      for (const [left, right] of editRun(seed)) {
        const docs =
          rand(5) === 0
            ? { left: payload('left', left) }
            : { left: payload('left', left), right: payload('right', right) };
        // A target the user picked in between, valid or not.
        const picked = ids[rand(ids.length)];
        const asked: SideMap<string> = picked === undefined ? targets : { ...targets, right: picked };
        const fast = repairTargetScreens(docs, asked);
        const plain = plainRepairTargetScreens(docs, asked);
        expect(fast).toEqual(plain);
        expect(fast === asked).toBe(plain === asked);
        targets = fast;
      }
    }
  });
});
