import { describe, expect, it } from 'vitest';
import {
  flattenVisible,
  GROUP_PAD,
  ITEM_GAP,
  layoutRows,
  ROW_GAP,
  ROW_HEIGHT,
  rowsInBand,
} from '../../src/logic/treeLayout';
import { mask, node, screen, slice } from './fixtures';

const tree = [
  screen('s1', 'abc main', [slice('a', 'abc left'), slice('b', 'floor'), mask('m', 'abc mask')]),
  screen('s2', 'empty'),
  node('dmxScreen', 'Rig', { uniqueId: 'd' }, [node('dmxSlice', 'abc bar', { uniqueId: 'x', parentUniqueId: 'd' })]),
];

const shape = (query: string) =>
  flattenVisible(tree, query).map((r) => `${r.node.name}/${r.depth}/${r.group}${r.itemEnd ? '/end' : ''}`);

describe('flattenVisible', () => {
  it('lists every node with its depth and its place in the screen box', () => {
    expect(shape('')).toEqual([
      'abc main/0/start',
      'abc left/1/middle',
      'floor/1/middle',
      'abc mask/1/end/end',
      'empty/0/single/end',
      'Rig/0/none',
      'abc bar/1/none/end',
    ]);
  });

  it('keeps only passing nodes, and closes the box on the last one shown', () => {
    expect(shape('ABC')).toEqual([
      'abc main/0/start',
      'abc left/1/middle',
      'abc mask/1/end/end',
      'Rig/0/none',
      'abc bar/1/none/end',
    ]);
    expect(shape('floor')).toEqual(['abc main/0/start', 'floor/1/end/end']);
    expect(shape('main')).toEqual(['abc main/0/single/end']);
  });

  it('gives rows distinct keys even when nodes are equal', () => {
    const twins = [screen('s', 'S', [slice('x', 'Same'), slice('x', 'Same')])];
    const keys = flattenVisible(twins, '').map((r) => r.key);
    expect(new Set(keys).size).toBe(3);
  });

  it('gives a row made before again only when all of it is the same, and never changes one', () => {
    const all = flattenVisible(tree, '');
    const copies = all.map((r) => ({ ...r }));
    const searched = flattenVisible(tree, 'abc');
    expect(flattenVisible(tree, '')).toEqual(copies);
    expect(all).toEqual(copies);
    // Rows whose box part or end changed under the search are new; the rest are the rows of before.
    const before = new Map(all.map((r) => [r.node, r]));
    for (const row of searched) {
      const old = before.get(row.node)!;
      const same = old.group === row.group && old.itemEnd === row.itemEnd;
      expect(row === old, row.node.name).toBe(same);
    }
    // The same node at another place (the screens above it gone) gets a row with its new key.
    const moved = flattenVisible(tree.slice(1), '');
    expect(moved[0].node).toBe(tree[1]);
    expect(moved[0].key).toBe('0');
  });
});

describe('layoutRows and rowsInBand', () => {
  const rows = flattenVisible(tree, '');
  const layout = layoutRows(rows);

  it('stacks the slots without overlap, with a gap between top-level items', () => {
    for (let i = 1; i < rows.length; i++) {
      const gap = layout.tops[i] - (layout.tops[i - 1] + layout.heights[i - 1]);
      expect(gap).toBe(rows[i - 1].itemEnd ? ITEM_GAP : 0);
    }
    expect(layout.heights[0]).toBe(GROUP_PAD + ROW_HEIGHT + ROW_GAP);
    expect(layout.heights[4]).toBe(GROUP_PAD + ROW_HEIGHT + GROUP_PAD);
    expect(layout.total).toBe(layout.tops.at(-1)! + layout.heights.at(-1)!);
  });

  it.each([
    ['the whole list', -1000, 100_000, [0, 7]],
    ['nothing above the list', -100, -1, [0, 0]],
    ['the first slot only', 0, 1, [0, 1]],
    ['a band inside the second slot', 50, 60, [1, 2]],
    ['past the end', 100_000, 200_000, [7, 7]],
  ])('picks %s', (_, top, bottom, range) => {
    expect(rowsInBand(layout, top, bottom)).toEqual(range);
  });

  it('reaches the last of thousands of rows', () => {
    const big = [
      screen(
        's',
        'S',
        Array.from({ length: 5000 }, (_, i) => slice(`l${i}`, `L${i}`)),
      ),
    ];
    const l = layoutRows(flattenVisible(big, ''));
    const [first, end] = rowsInBand(l, l.total - 10, l.total);
    expect([first, end]).toEqual([5000, 5001]);
  });
});
