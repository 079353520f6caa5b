import { describe, expect, it } from 'vitest';
import { rowView, type RowContext } from '../../src/logic/rows';
import type { MatchStatus } from '../../src/types';
import { mask, node, screen, slice } from './fixtures';

const withMask = slice('s-m', 'Masked', { details: { hasInputMask: 'true' }, parentUniqueId: 'scr' });
const noMask = slice('s-n', 'Plain', { details: { hasInputMask: 'false' }, parentUniqueId: 'scr' });

function ctx(over: Partial<RowContext> = {}): RowContext {
  return {
    side: 'left',
    statuses: new Map(),
    selection: null,
    clipboard: null,
    otherLoaded: true,
    busy: false,
    ...over,
  };
}

describe('rowView', () => {
  it('builds the class list from kind, status, capped depth and selection', () => {
    const statuses = new Map<string, MatchStatus>([['slice:s-m:scr', 'only-in-left']]);
    const selection = { side: 'left' as const, kind: 'slice' as const, uniqueId: 's-m' };
    expect(rowView(withMask, 1, ctx({ statuses })).className).toBe(
      'tree-row tree-row-slice tree-status-only-in-left depth-1',
    );
    expect(rowView(withMask, 7, ctx({ statuses, selection })).className).toBe(
      'tree-row tree-row-slice tree-status-only-in-left depth-4 selected',
    );
    // Same uniqueId on the other side, or another kind, is not this row.
    expect(rowView(withMask, 1, ctx({ selection: { ...selection, side: 'right' } })).selected).toBe(false);
    expect(rowView(withMask, 1, ctx({ selection: { ...selection, kind: 'mask' } })).selected).toBe(false);
  });

  it.each([
    ['screen with none', screen('a', 'S'), ['0 layers']],
    ['screen with one', screen('a', 'S', [slice('x', 'x')]), ['1 layer']],
    ['screen with two', screen('a', 'S', [slice('x', 'x'), mask('y', 'y')]), ['2 layers']],
    ['mask', mask('m', 'M'), ['mask']],
    ['disabled mask', mask('m', 'M', { enabled: false }), ['mask', 'disabled']],
    ['enabled unknown', slice('s', 'S', { enabled: null }), []],
    ['enabled', slice('s', 'S', { enabled: true }), []],
  ])('pills of a %s', (_, n, pills) => expect(rowView(n, 0, ctx()).pills).toEqual(pills));

  it('labels statuses, reading unknown rows as Match and DMX rows as Read-only', () => {
    const statuses = new Map<string, MatchStatus>([['slice:s-n:scr', 'only-in-right']]);
    expect(rowView(noMask, 1, ctx({ statuses })).statusLabel).toBe('One-Sided');
    expect(rowView(withMask, 1, ctx({ statuses })).statusLabel).toBe('Match');
    expect(rowView(node('dmxScreen', 'D', { uniqueId: 'd' }), 0, ctx()).statusLabel).toBe('Read-only');
  });

  it.each([
    ['both loaded', slice('a', 'A'), ctx(), true, 'Copy to opposite side'],
    ['other side missing', slice('a', 'A'), ctx({ otherLoaded: false }), false, 'Copy to opposite side'],
    ['busy', slice('a', 'A'), ctx({ busy: true }), false, 'Copy to opposite side'],
    ['no uniqueId', slice(null, 'A'), ctx(), false, 'Copy to opposite side'],
    ['DMX screen', node('dmxScreen', 'D', { uniqueId: 'd' }), ctx(), false, 'DMX copy is out of scope in v1'],
    ['DMX slice', node('dmxSlice', 'D', { uniqueId: 'd' }), ctx(), false, 'DMX copy is out of scope in v1'],
  ])('copy button: %s', (_, n, c, enabled, tooltip) => {
    expect(rowView(n, 0, c).copy).toEqual({ label: 'Copy →', enabled, tooltip });
  });

  it('labels the copy button by pane', () => {
    expect(rowView(slice('a', 'A'), 0, ctx({ side: 'right' })).copy.label).toBe('← Copy');
  });

  it('shows mask copy on slices until a clipboard from the other side turns it into paste', () => {
    const clip = { sourceSide: 'left' as const, sourceSliceUniqueId: 'src', sourceSliceName: 'Source' };
    expect(rowView(withMask, 1, ctx()).maskCopy).toEqual({
      enabled: true,
      tooltip: 'Copy this slice input mask (Left → Right)',
    });
    expect(rowView(withMask, 1, ctx({ side: 'right' })).maskCopy?.tooltip).toBe(
      'Copy this slice input mask (Right → Left)',
    );
    expect(rowView(noMask, 1, ctx()).maskCopy).toEqual({
      enabled: false,
      tooltip: 'This slice has no input mask to copy',
    });
    expect(rowView(withMask, 1, ctx({ otherLoaded: false })).maskCopy?.enabled).toBe(false);

    // Source pane keeps mask copy; the other pane offers the paste.
    const source = rowView(withMask, 1, ctx({ clipboard: clip }));
    expect([source.maskCopy !== null, source.paste]).toEqual([true, null]);
    const target = rowView(noMask, 1, ctx({ side: 'right', clipboard: clip }));
    expect(target.maskCopy).toBeNull();
    expect(target.paste).toEqual({ enabled: true, tooltip: "Paste input mask from Left 'Source'" });
    expect(rowView(noMask, 1, ctx({ side: 'right', clipboard: clip, busy: true })).paste?.enabled).toBe(false);
  });

  it('offers neither mask button on masks, screens or slices without uniqueId', () => {
    const clip = { sourceSide: 'right' as const, sourceSliceUniqueId: 'src', sourceSliceName: 'S' };
    for (const n of [mask('m', 'M'), screen('s', 'S'), slice(null, 'anon', { details: { hasInputMask: 'true' } })]) {
      const v = rowView(n, 0, ctx({ clipboard: clip }));
      expect([v.maskCopy, v.paste]).toEqual([null, null]);
    }
  });

  it('makes rows without uniqueId unselectable', () => {
    expect(rowView(slice(null, 'anon'), 1, ctx()).selectable).toBe(false);
    expect(rowView(slice('id', 'named'), 1, ctx()).selectable).toBe(true);
  });

  it('treats an empty uniqueId as none: not selectable, not copyable, no mask buttons', () => {
    const clip = { sourceSide: 'right' as const, sourceSliceUniqueId: 'src', sourceSliceName: 'S' };
    const empty = slice('', 'blank', { details: { hasInputMask: 'true' }, parentUniqueId: 'scr' });
    for (const c of [ctx(), ctx({ clipboard: clip })]) {
      const v = rowView(empty, 1, c);
      expect([v.selectable, v.copy.enabled, v.maskCopy, v.paste]).toEqual([false, false, null, null]);
    }
    expect(rowView(screen('', 'S'), 0, ctx()).copy.enabled).toBe(false);
  });
});
