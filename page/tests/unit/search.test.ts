import { describe, expect, it } from 'vitest';
import { matchesSearch } from '../../src/logic/search';
import { screen, slice } from './fixtures';

describe('matchesSearch', () => {
  const abcMain = screen('s1', 'abc main', [slice('a', 'abc left'), slice('b', 'floor')]);
  const other = screen('s2', 'other', [slice('c', 'ABC')]);
  const plain = screen('s3', 'plain', [slice('d', 'wall')]);

  it.each([
    ['', [true, true, true]],
    ['   ', [true, true, true]],
    ['ABC', [true, true, false]],
    ['  main ', [true, false, false]],
    ['wall', [false, false, true]],
    ['zzz', [false, false, false]],
  ])('query %j', (query, expected) => {
    expect([abcMain, other, plain].map((n) => matchesSearch(n, query))).toEqual(expected);
  });

  it('filters the layers of a matching screen by their own names', () => {
    expect(abcMain.children.map((n) => matchesSearch(n, 'ABC'))).toEqual([true, false]);
  });
});
