import { describe, expect, it } from 'vitest';
import { assembleFramed, FrameAssembler, LineSplitter, type HeldPayloads } from '../../src/nativeFrames';
import type { DocPayload, DocSide, PreviewScreen, TreeNode } from '../../src/types';
import { payload } from './fixtures';
import { randomTree, rng } from './randomTree';

// The shell's framing written out plainly: every tree and preview screen on its own line, each
// element whose text the held payload has (and that is not named yet) by its number.
function frame(reply: unknown, token: number, side: DocSide, held: readonly string[] = []): string {
  const doc = ((reply as { target?: DocPayload }).target ?? reply) as DocPayload;
  const elements = [...doc.tree, ...doc.preview.screens].map((e) => JSON.stringify(e));
  const skeleton = JSON.stringify(reply, (key, value: unknown) =>
    (key === 'tree' || key === 'screens') && Array.isArray(value) ? value.map(() => '\u0000') : value,
  );
  const glue = skeleton.split('"\\u0000"');
  const free = new Map<string, number[]>();
  held.forEach((text, k) => free.set(text, [...(free.get(text) ?? []), k]));
  const lines = [`qv-frames ${token} ${side}`, glue[0]];
  elements.forEach((text, e) => {
    const k = free.get(text)?.shift();
    lines.push(k === undefined ? text : `=${k}`, glue[e + 1]);
  });
  return lines.join('\n');
}

function previewOf(tree: TreeNode[], salt: number): PreviewScreen[] {
  return tree.map((s, i) => ({
    uniqueId: s.uniqueId ?? '',
    name: s.name,
    bounds: { minX: 0, minY: 0, maxX: i + salt, maxY: 1, width: i + salt, height: 1 },
    layers: [],
  }));
}

function doc(side: DocSide, tree: TreeNode[], salt = 0): DocPayload {
  return payload(side, tree, {
    preview: { compositionBounds: null, screens: previewOf(tree, salt) },
    warnings: ['a "quoted", [bracketed] warning\nwith a line break'],
  });
}

// Hands a text over in pieces of random sizes, as a stream does.
function streamed(text: string, held: HeldPayloads, rand: (n: number) => number) {
  const assembler = new FrameAssembler(held);
  const lines = new LineSplitter((line) => assembler.line(line));
  for (let at = 0; at < text.length;) {
    const n = 1 + rand(40);
    lines.push(text.slice(at, at + n));
    at += n;
  }
  lines.end();
  return assembler.finish();
}

describe('framed replies', () => {
  it('assemble to the reply the whole JSON gives, streamed in any pieces or at once', () => {
    const rand = rng(7);
    for (let round = 0; round < 30; round++) {
      const side: DocSide = rand(2) === 0 ? 'left' : 'right';
      const target = doc(side, randomTree(rand, rand(6)));
      const reply = rand(2) === 0 ? target : { target, result: { applied: true, warnings: [], remap: {} } };
      const text = frame(reply, round + 1, side);
      const whole = assembleFramed(text, {});
      expect(whole.reply).toEqual(JSON.parse(JSON.stringify(reply)));
      expect(whole.side).toBe(side);
      expect(whole.held.token).toBe(round + 1);
      expect(streamed(text, {}, rand).reply).toEqual(whole.reply);
    }
  });

  it('take the held objects themselves for the elements named, each once, the rest parsed', () => {
    const rand = rng(11);
    for (let round = 0; round < 30; round++) {
      const before = doc('right', randomTree(rand, 1 + rand(6)));
      const first = assembleFramed(frame(before, 1, 'right'), {});
      const heldTexts = first.held.elements.map((e) => JSON.stringify(e));
      // Seeded edits: a screen added, one removed, one changed, the list reversed, or none.
      const tree = [...(first.reply as DocPayload).tree];
      const edit = rand(5);
      if (edit === 0) tree.splice(rand(tree.length + 1), 0, ...randomTree(rand, 1));
      if (edit === 1) tree.splice(rand(tree.length), 1);
      if (edit === 2) tree[rand(tree.length)] = { ...tree[0], name: `${tree[0].name} changed` };
      if (edit === 3) tree.reverse();
      const after = doc('right', tree, rand(2));
      const held: HeldPayloads = { right: first.held };
      const got = streamed(frame(after, 2, 'right', heldTexts), held, rand);
      expect(got.reply).toEqual(JSON.parse(JSON.stringify(after)));
      const next = got.reply as DocPayload;
      const fresh = [...next.tree, ...next.preview.screens];
      const reused = fresh.filter((e) => first.held.elements.includes(e));
      expect(new Set(reused).size).toBe(reused.length);
      // As many elements are held objects again as texts pair up one to one.
      const count = (texts: string[]) =>
        texts.reduce((m, t) => m.set(t, (m.get(t) ?? 0) + 1), new Map<string, number>());
      const heldCount = count(heldTexts);
      let pairs = 0;
      for (const [text, n] of count(fresh.map((e) => JSON.stringify(e))))
        pairs += Math.min(n, heldCount.get(text) ?? 0);
      expect(reused.length).toBe(pairs);
      expect(got.held.elements).toEqual(fresh);
    }
  });

  it.each([
    ['no header', '{"tree":[],"preview":{"screens":[]}}', 'bad header'],
    ['a header without a side', 'qv-frames 3\n{}', 'bad header'],
    ['a number the page cannot hold', 'qv-frames 90071992547409910 left\n{}', 'bad header'],
    ['an element with no glue after it', 'qv-frames 1 left\n{"tree":[\n{}', 'it ends with an element'],
    ['an element outside the slots', 'qv-frames 1 left\n{"tree":[],"x":\n{}\n,"preview":{"screens":[]}}', 'do not fit'],
    ['fewer elements than slots', 'qv-frames 1 left\n{"tree":[0,0],"preview":{"screens":[]}}', 'do not fit'],
    ['no payload', 'qv-frames 1 left\n{"path":"/a.xml"}', 'no payload'],
    ['a name with nothing held', 'qv-frames 2 left\n{"tree":[\n=0\n],"preview":{"screens":[]}}', 'no held element 0'],
    [
      'a held element named twice',
      'qv-frames 2 right\n{"tree":[\n=0\n,\n=0\n],"preview":{"screens":[]}}',
      'no held element 0',
    ],
    [
      'a held element beyond the last',
      'qv-frames 2 right\n{"tree":[\n=1\n],"preview":{"screens":[]}}',
      'no held element 1',
    ],
  ])('reject %s', (_, text, why) => {
    const held: HeldPayloads = { right: { token: 1, elements: [{ kind: 'screen' }] } };
    expect(() => assembleFramed(text, held)).toThrow(why);
  });
});

describe('LineSplitter', () => {
  it('gives every line once, however the text is cut', () => {
    const text = '\nab\n\ncd\ne\n';
    for (let cut = 0; cut <= text.length; cut++) {
      const lines: string[] = [];
      const s = new LineSplitter((l) => lines.push(l));
      s.push(text.slice(0, cut));
      s.push('');
      s.push(text.slice(cut));
      s.end();
      expect(lines).toEqual(text.split('\n'));
    }
  });
});
