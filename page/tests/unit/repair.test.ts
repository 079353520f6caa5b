import { describe, expect, it } from 'vitest';
import { repairClipboard, repairTargetScreens } from '../../src/logic/repair';
import { screenOptions } from '../../src/logic/tree';
import { node, payload, screen, slice } from './fixtures';

describe('repairTargetScreens', () => {
  const left = payload('left', [screen(null, 'anon'), screen('a', 'A'), screen('b', 'B')]);
  const right = payload('right', [node('dmxScreen', 'D', { uniqueId: 'd' })]);

  it('points a newly loaded side at its first screen with a uniqueId', () => {
    expect(repairTargetScreens({ left }, {})).toEqual({ left: 'a' });
  });

  it('keeps a valid choice and returns the same object when nothing changes', () => {
    const targets = { left: 'b' };
    expect(repairTargetScreens({ left }, targets)).toBe(targets);
  });

  it('replaces a choice that is gone and clears a side without screens', () => {
    expect(repairTargetScreens({ left, right }, { left: 'gone', right: 'old' })).toEqual({ left: 'a' });
  });

  it('never offers or targets a screen whose uniqueId is empty', () => {
    const blank = payload('left', [screen('', 'blank'), screen('a', 'A')]);
    expect(screenOptions(blank.tree)).toEqual([{ uniqueId: 'a', name: 'A' }]);
    expect(repairTargetScreens({ left: blank }, { left: '' })).toEqual({ left: 'a' });
    expect(repairTargetScreens({ left: payload('left', [screen('', 'blank')]) }, {})).toEqual({});
  });

  it('leaves sides that are not loaded alone', () => {
    expect(repairTargetScreens({ left }, { left: 'a', right: 'kept' })).toEqual({ left: 'a', right: 'kept' });
  });

  it('lists the screen choices in pre-order, skipping screens without uniqueId', () => {
    expect(screenOptions(left.tree)).toEqual([
      { uniqueId: 'a', name: 'A' },
      { uniqueId: 'b', name: 'B' },
    ]);
  });
});

describe('repairClipboard', () => {
  const clip = { sourceSide: 'left' as const, sourceSliceUniqueId: 'sl', sourceSliceName: 'Slice' };
  it.each([
    ['source slice present', { left: payload('left', [screen('s', 'S', [slice('sl', 'Slice')])]) }, clip],
    ['source slice gone', { left: payload('left', [screen('s', 'S', [slice('other', 'X')])]) }, null],
    [
      'only a mask with that id',
      { left: payload('left', [screen('s', 'S', [node('mask', 'm', { uniqueId: 'sl' })])]) },
      null,
    ],
    ['source side not loaded', { right: payload('right', [screen('s', 'S', [slice('sl', 'Slice')])]) }, null],
  ])('%s', (_, docs, expected) => expect(repairClipboard(docs, clip)).toBe(expected));
});
