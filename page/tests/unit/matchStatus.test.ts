import { describe, expect, it } from 'vitest';
import { computeMatchStatuses, statusOf, type StatusMap } from '../../src/logic/matchStatus';
import { flattenTree, rowKey } from '../../src/logic/tree';
import type { MatchStatus, TreeNode } from '../../src/types';
import { mask, node, screen, slice } from './fixtures';

// Status of every node in pre-order, as "name=status".
function statuses(left: TreeNode[], right: TreeNode[]) {
  const s = computeMatchStatuses(left, right);
  const read = (tree: TreeNode[], map: StatusMap) => flattenTree(tree).map((n) => `${n.name}=${statusOf(map, n)}`);
  return { left: read(left, s.left), right: read(right, s.right) };
}

describe('rowKey', () => {
  it.each([
    [node('screen', 'Main', { uniqueId: 's1' }), 'screen:s1:root'],
    [node('slice', 'A', { uniqueId: 'l1', parentUniqueId: 's1' }), 'slice:l1:s1'],
    [node('slice', 'No id', { parentUniqueId: 's1' }), 'slice:No id:s1'],
    [node('screen', 'Bare'), 'screen:Bare:root'],
    [node('screen', 'Blank', { uniqueId: '' }), 'screen:Blank:root'],
    [node('slice', 'Orphan', { uniqueId: '', parentUniqueId: '' }), 'slice:Orphan:root'],
  ])('%#', (n, key) => expect(rowKey(n)).toBe(key));
});

describe('computeMatchStatuses', () => {
  it('gives Match to every node of the same document on both sides and Read-only to DMX nodes', () => {
    const tree = [
      screen('s1', 'Main', [slice('l1', 'A'), mask('m1', 'M')]),
      screen('s2', 'Side', [slice('l2', 'B')]),
      node('dmxScreen', 'Dmx', { uniqueId: 'd1' }, [node('dmxSlice', 'Dx', { uniqueId: 'd2', parentUniqueId: 'd1' })]),
    ];
    const r = statuses(tree, structuredClone(tree));
    const expected = [
      'Main=present-in-both',
      'A=present-in-both',
      'M=present-in-both',
      'Side=present-in-both',
      'B=present-in-both',
      'Dmx=unsupported',
      'Dx=unsupported',
    ];
    expect(r.left).toEqual(expected);
    expect(r.right).toEqual(expected);
  });

  it('pairs screens by folded name and exact geometry, and their layers through the screen bucket', () => {
    const left = [
      screen(
        'sL',
        '  Stage Left ',
        [slice('a1', 'Wall', { geometrySignature: 'g1' }), slice('a2', 'Floor', { geometrySignature: 'g2' })],
        { geometrySignature: 'G' },
      ),
    ];
    const right = [
      screen(
        'sR',
        'stage left',
        [slice('b1', 'WALL', { geometrySignature: 'g1' }), slice('b2', 'Floor', { geometrySignature: 'other' })],
        { geometrySignature: 'G' },
      ),
    ];
    expect(statuses(left, right)).toEqual({
      left: ['  Stage Left =present-in-both', 'Wall=present-in-both', 'Floor=only-in-left'],
      right: ['stage left=present-in-both', 'WALL=present-in-both', 'Floor=only-in-right'],
    });
  });

  it('does not pair screens whose geometry differs, or where only one has a signature', () => {
    const r = statuses(
      [screen('a', 'S', [], { geometrySignature: 'G1' }), screen('b', 'T')],
      [screen('c', 'S', [], { geometrySignature: 'G2' }), screen('d', 'T', [], { geometrySignature: 'G' })],
    );
    expect(r.left).toEqual(['S=only-in-left', 'T=only-in-left']);
  });

  it('pairs equal screens in tree order and leaves the surplus one-sided', () => {
    const left = [screen('a', 'Twin'), screen('b', 'Twin')];
    const right = [screen('c', 'Twin')];
    expect(statuses(left, right).left).toEqual(['Twin=present-in-both', 'Twin=only-in-left']);
  });

  it('matches a copied slice to its source by name and geometry once the screens pair up', () => {
    const left = [screen('s1', 'Main', [slice('orig', 'Logo', { geometrySignature: 'g' })])];
    const before = [screen('s1', 'Main')];
    expect(statuses(left, before).left).toEqual(['Main=present-in-both', 'Logo=only-in-left']);
    const after = [screen('s1', 'Main', [slice('fresh', 'Logo', { geometrySignature: 'g' })])];
    expect(statuses(left, after)).toEqual({
      left: ['Main=present-in-both', 'Logo=present-in-both'],
      right: ['Main=present-in-both', 'Logo=present-in-both'],
    });
  });

  it('matches a slice under an unmatched screen by uniqueId only, wherever it sits', () => {
    const left = [screen('x', 'Alpha', [slice('same', 'One'), slice('l2', 'Two')])];
    const right = [screen('y', 'Beta', [slice('r2', 'Two')]), screen('z', 'Gamma', [slice('same', 'Renamed')])];
    expect(statuses(left, right)).toEqual({
      left: ['Alpha=only-in-left', 'One=present-in-both', 'Two=only-in-left'],
      right: ['Beta=only-in-right', 'Two=only-in-right', 'Gamma=only-in-right', 'Renamed=present-in-both'],
    });
  });

  it('never pairs a mask with a slice, even with the same uniqueId and name', () => {
    const r = statuses([screen('s', 'S', [slice('id', 'X')])], [screen('s', 'S', [mask('id', 'X')])]);
    expect(r.left).toEqual(['S=present-in-both', 'X=only-in-left']);
    expect(r.right).toEqual(['S=present-in-both', 'X=only-in-right']);
  });

  it('pairs screens by identity before name, so a name pair cannot steal an identity partner', () => {
    const left = [screen('a', 'Same'), screen('b', 'Same')];
    const right = [screen('b', 'Same')];
    const r = computeMatchStatuses(left, right);
    expect(r.left.get('screen:a:root')).toBe('only-in-left');
    expect(r.left.get('screen:b:root')).toBe('present-in-both');
  });

  it('shares one entry between nodes with the same row key, so one match marks both', () => {
    const left = [
      screen('s', 'S', [
        slice(null, 'Dup', { geometrySignature: 'g' }),
        slice(null, 'Dup', { geometrySignature: 'g' }),
      ]),
    ];
    const right = [screen('s', 'S', [slice(null, 'Dup', { geometrySignature: 'g' })])];
    expect(statuses(left, right).left).toEqual(['S=present-in-both', 'Dup=present-in-both', 'Dup=present-in-both']);
  });

  it('gives a layer no bucket when its screen has no uniqueId', () => {
    const left = [screen(null, 'Anon', [slice(null, 'L', { geometrySignature: 'g' })])];
    const right = [screen(null, 'Anon', [slice(null, 'L', { geometrySignature: 'g' })])];
    expect(statuses(left, right).left).toEqual(['Anon=present-in-both', 'L=only-in-left']);
  });

  it('treats an empty uniqueId as none: keyed by name, no identity pair, no bucket', () => {
    const left = [
      screen('s', 'S', [slice('', 'One'), slice('', 'Two', { geometrySignature: 'g' })]),
      screen('', 'Blank', [slice('x1', 'Under', { geometrySignature: 'g' })]),
      screen('', 'Other'),
    ];
    const right = [
      screen('s', 'S', [slice('', 'Two', { geometrySignature: 'g' })]),
      screen('', 'Blank', [slice('x2', 'Under', { geometrySignature: 'g' })]),
      screen('', 'Different'),
    ];
    expect(statuses(left, right).left).toEqual([
      'S=present-in-both',
      'One=only-in-left',
      'Two=present-in-both',
      'Blank=present-in-both',
      'Under=only-in-left',
      'Other=only-in-left',
    ]);
  });

  it('reads nodes absent from a map as Match, and DMX nodes as Read-only', () => {
    const empty = new Map<string, MatchStatus>();
    expect(statusOf(empty, slice('a', 'A'))).toBe('present-in-both');
    expect(statusOf(empty, node('dmxSlice', 'D'))).toBe('unsupported');
  });
});
