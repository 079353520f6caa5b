import type { NodeKind, TreeNode } from '../../src/types';
import { node } from './fixtures';

// Small deterministic generator (mulberry32): the same seed gives the same trees on every run.
export function rng(seed: number): (n: number) => number {
  let a = seed >>> 0;
  return (n) => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return Math.floor((((t ^ (t >>> 14)) >>> 0) / 4294967296) * n);
  };
}

const pick = <T>(rand: (n: number) => number, xs: readonly T[]): T => xs[rand(xs.length)];

const IDS = [null, '', 'a', 'b', 'c', 'd', 'e', 'f'];
const NAMES = ['Main', 'main ', ' MAIN', 'Side', 'Wall', 'wall', 'Floor', 'Ab', 'aB c', 'Screen'];
const GEOMETRIES = [null, 'none', 'g1', 'g2'];

// Trees full of collisions: repeated and empty ids, names equal after folding, DMX nodes, layers
// whose parent is not their screen. The pairing rules' ties and edge cases all come up.
export function randomTree(rand: (n: number) => number, screens: number): TreeNode[] {
  const tree: TreeNode[] = [];
  for (let s = 0; s < screens; s++) {
    const dmx = rand(8) === 0;
    const id = pick(rand, IDS);
    const layers: TreeNode[] = [];
    const count = rand(5);
    for (let l = 0; l < count; l++) {
      const kind: NodeKind = dmx ? 'dmxSlice' : pick(rand, ['slice', 'slice', 'mask'] as const);
      layers.push(
        node(kind, pick(rand, NAMES), {
          uniqueId: pick(rand, IDS),
          parentUniqueId: rand(6) === 0 ? pick(rand, IDS) : id,
          geometrySignature: pick(rand, GEOMETRIES),
        }),
      );
    }
    tree.push(
      node(
        dmx ? 'dmxScreen' : 'screen',
        pick(rand, NAMES),
        { uniqueId: id, geometrySignature: pick(rand, GEOMETRIES) },
        layers,
      ),
    );
  }
  return tree;
}

// A document shaped like a large real one: every node with its own id, names and geometry that
// repeat across screens only where the real data repeats them.
export function largeTree(
  screens: number,
  slicesPerScreen: number,
  masksPerScreen: number,
  firstId = 1000,
): TreeNode[] {
  let id = firstId;
  const tree: TreeNode[] = [];
  for (let s = 0; s < screens; s++) {
    const sid = String(id++);
    const layers: TreeNode[] = [];
    for (let l = 0; l < slicesPerScreen; l++)
      layers.push(
        node('slice', `Slice ${s + 1}.${l + 1}`, {
          uniqueId: String(id++),
          parentUniqueId: sid,
          geometrySignature: `in:${(l % 8) * 240},${Math.floor(l / 8) * 135},240,135|out:same`,
          details: { hasInputMask: 'false' },
        }),
      );
    for (let m = 0; m < masksPerScreen; m++)
      layers.push(
        node('mask', `Mask ${s + 1}.${m + 1}`, {
          uniqueId: String(id++),
          parentUniqueId: sid,
          geometrySignature: `in:${m * 100},0,100,100|out:same`,
        }),
      );
    tree.push(node('screen', `Screen ${s + 1}`, { uniqueId: sid, geometrySignature: '1920x1080' }, layers));
  }
  return tree;
}
