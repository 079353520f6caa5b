// The page's derived values on a document of 1,600 screens and 72,000 slices per side: compare
// statuses, a pane's visible rows while a search is typed, and the repair of the target screens
// after a reply that keeps the trees (an export). Plain twins (tests/unit/plain.ts) against the
// page's versions. Prints the median CPU milliseconds of the process (a shared machine's load inflates
// wall time), garbage collection included; asserts no time.
import { describe, expect, it } from 'vitest';
import { computeMatchStatuses } from '../src/logic/matchStatus';
import { repairTargetScreens } from '../src/logic/repair';
import { flattenVisible } from '../src/logic/treeLayout';
import { payload } from '../tests/unit/fixtures';
import { plainFlattenVisible, plainMatchStatuses, plainRepairTargetScreens } from '../tests/unit/plain';
import { largeTree } from '../tests/unit/randomTree';

const SCREENS = 1600;
const SLICES = 45;
const MASKS = 2;
const RUNS = 5;

// Each run gets its input from prepare, outside the time.
function median<T>(f: (input: T) => unknown, prepare: () => T = () => undefined as T): number {
  const times: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const input = prepare();
    const t = process.cpuUsage();
    f(input);
    const used = process.cpuUsage(t);
    times.push((used.user + used.system) / 1000);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(RUNS / 2)];
}

const ms = (t: number) => `${t.toFixed(1)} ms`;

describe('derived values on a large document', () => {
  const left = largeTree(SCREENS, SLICES, MASKS);
  // The right side: the same document with every tenth screen under new ids, so all rules run.
  const right = largeTree(SCREENS, SLICES, MASKS).map((s, i) =>
    i % 10 === 0 ? structuredClone(largeTree(1, SLICES, MASKS, 10_000_000 + i * 100)[0]) : s,
  );
  const fresh = () => structuredClone(right);

  it('prints figures', () => {
    const lines: string[] = [];
    const row = (what: string, plain: number, fast: number) =>
      lines.push(`${what.padEnd(46)} plain ${ms(plain).padStart(10)}   page ${ms(fast).padStart(10)}`);

    expect([...computeMatchStatuses(left, right).left]).toEqual([...plainMatchStatuses(left, right).left]);
    const bothFresh = () => [structuredClone(left), structuredClone(right)] as const;
    row(
      'compare statuses, both sides new',
      median(([l, r]) => plainMatchStatuses(l, r), bothFresh),
      median(([l, r]) => computeMatchStatuses(l, r), bothFresh),
    );
    row(
      'compare statuses, the right side loaded anew',
      median((r) => plainMatchStatuses(left, r), fresh),
      median((r) => computeMatchStatuses(left, r), fresh),
    );
    // A copy's reply gives back every screen that did not change as the object the page had.
    computeMatchStatuses(left, right);
    let copies = 0;
    // The copy gets fresh ids, as the engine gives it, so it pairs by name through the screens.
    const copied = () => {
      const id = `copy-${copies}`;
      const screen = structuredClone(left[copies++]);
      const children = screen.children.map((l, i) => ({ ...l, uniqueId: `${id}.${i}`, parentUniqueId: id }));
      return [...right, { ...screen, uniqueId: id, children }];
    };
    row(
      'compare statuses after a screen copy',
      median((r) => plainMatchStatuses(left, r), copied),
      median((r) => computeMatchStatuses(left, r), copied),
    );

    row(
      'visible rows, no search',
      median(() => plainFlattenVisible(left, '')),
      median(() => flattenVisible(left, '')),
    );
    const typed = ['s', 'sl', 'sli', 'slic', 'slice', 'slice 1', 'slice 16', 'slice 160'];
    row(
      `visible rows, typing "${typed.at(-1)}" (per key)`,
      median(() => typed.forEach((q) => plainFlattenVisible(left, q))) / typed.length,
      median(() => typed.forEach((q) => flattenVisible(left, q))) / typed.length,
    );

    const docs = { left: payload('left', left), right: payload('right', right) };
    const targets = repairTargetScreens(docs, {});
    const exported = { ...docs, right: { ...docs.right, dirty: false } };
    row(
      'target screens after an export',
      median(() => plainRepairTargetScreens(exported, targets)),
      median(() => repairTargetScreens(exported, targets)),
    );

    console.log(
      `${SCREENS} screens × ${SLICES} slices + ${MASKS} masks per side, median CPU time of ${RUNS}\n${lines.join('\n')}`,
    );
  });
});
