import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PaintSettings, Scene } from '../../src/preview/paint';
import { PaintPool, servePaints, type Picture } from '../../src/preview/paintPool';

// Painting here is a label naming the scene and the width it was painted at: a picture is right
// when its label is that of the latest paint asked of its own scene.
const label = (scene: Scene, settings: PaintSettings) => `${scene.highlight!.uid}@${settings.width}`;

function sceneOf(key: string): Scene {
  return { frames: [], shapes: [], highlight: { kind: 'screen', uid: key } };
}

function settingsAt(width: number): PaintSettings {
  const view = { scale: 1, offsetX: 0, offsetY: 0 };
  return { width, height: 10, dpr: 1, view, grid: false, labels: false, font: 'sans-serif' };
}

// How a worker goes wrong once it has painted `after` scenes: its paint throws (and it answers
// with the error), it dies (an uncaught error, with no answer), or it goes silent (killed, with
// neither). A scene named "bad" fails everywhere.
type Fault = { after: number; how: 'throws' | 'dies' | 'silent' } | null;

// How long the pool's workers may stay silent here.
const SILENCE_MS = 100;

function fakePaint(scene: Scene, settings: PaintSettings): Picture {
  if (scene.highlight!.uid === 'bad') throw new Error('cannot paint this');
  return { image: label(scene, settings) as unknown as ImageBitmap, x: 0, y: 0 };
}

// A worker on this thread: the real worker side behind structured-clone messages.
class FakeWorker {
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: { message: string; preventDefault(): void }) => void) | null = null;
  terminated = false;
  painted = 0;
  private dead = false;
  private readonly inside = {
    onmessage: null as ((e: { data: unknown }) => void) | null,
    postMessage: (m: unknown) => this.later(() => this.onmessage?.({ data: structuredClone(m) })),
  };

  // A slow worker's answers come one per `slowMs`, as paints that each take that long.
  constructor(
    private readonly fault: Fault,
    slowMs = 0,
  ) {
    if (slowMs > 0) {
      let out = 0;
      this.inside.postMessage = (m: unknown) => {
        out = Math.max(Date.now(), out) + slowMs;
        setTimeout(() => {
          if (!this.terminated) this.onmessage?.({ data: structuredClone(m) });
        }, out - Date.now());
      };
    }
    servePaints(this.inside as never, (scene, settings) => {
      if (this.dead) throw new Error('unseen');
      if (this.fault && this.painted >= this.fault.after) {
        if (this.fault.how === 'throws') throw new Error('worker canvas lost');
        // Dead: one error event, or none when silent, and nothing more comes out of it.
        this.dead = true;
        this.inside.postMessage = () => undefined;
        if (this.fault.how === 'dies')
          this.later(() => this.onerror?.({ message: 'worker died', preventDefault: () => undefined }));
        throw new Error('unseen');
      }
      this.painted++;
      return fakePaint(scene, settings);
    });
  }

  postMessage(m: unknown) {
    this.later(() => this.inside.onmessage?.({ data: structuredClone(m) }));
  }

  terminate() {
    this.terminated = true;
  }

  private later(f: () => void) {
    setTimeout(() => {
      if (!this.terminated) f();
    }, 0);
  }
}

// A pool of fake workers, and what the page painted itself.
function makePool(faults: Fault[], slowMs = 0) {
  const workers: FakeWorker[] = [];
  const here: string[] = [];
  const pool = new PaintPool({
    workers: faults.length,
    silenceMs: SILENCE_MS,
    startWorker: () => {
      const w = new FakeWorker(faults[workers.length], slowMs);
      workers.push(w);
      return w as unknown as Worker;
    },
    paintHere: (scene, settings) => {
      here.push(label(scene, settings));
      return fakePaint(scene, settings);
    },
  });
  return { pool, workers, here };
}

// Paints every key's scene as the bitmap picture asks: a null answer sends the scene again. Each
// answer is taken once; a key asked over and over, or never answered, fails.
function paintAll(pool: PaintPool, keys: readonly string[], settings: PaintSettings): Promise<Record<string, unknown>> {
  const all = keys.map(
    (key) =>
      new Promise<[string, unknown]>((resolve, reject) => {
        let asks = 0;
        const ask = () => {
          if (++asks > 5) reject(new Error(`${key} asked ${asks} times`));
          else
            pool.paint(key, settings, (picture) => {
              if (picture) resolve([key, picture.image]);
              else {
                pool.scene(key, sceneOf(key));
                ask();
              }
            });
        };
        ask();
      }),
  );
  const hung = new Promise<never>((_, reject) => setTimeout(() => reject(new Error('paints hung')), 2000));
  return Promise.race([Promise.all(all).then(Object.fromEntries), hung]);
}

const expected = (keys: readonly string[], width: number) => Object.fromEntries(keys.map((k) => [k, `${k}@${width}`]));

describe('paint pool with workers that fail after they started', () => {
  const keys = ['a', 'b', 'c', 'd', 'e', 'f'];
  let errors: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    vi.stubGlobal('window', globalThis);
    // The blank picture of a scene nothing could paint.
    vi.stubGlobal('OffscreenCanvas', class {});
    errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it.each([
    { name: 'one throws on a later paint', faults: [{ after: 2, how: 'throws' }, null], pagePaints: false },
    { name: 'one dies after its first paints', faults: [{ after: 2, how: 'dies' }, null], pagePaints: false },
    { name: 'one dies before painting', faults: [{ after: 0, how: 'dies' }, null], pagePaints: false },
    { name: 'one goes silent after its first paints', faults: [{ after: 2, how: 'silent' }, null], pagePaints: false },
    {
      name: 'every one goes silent: the page paints',
      faults: [
        { after: 0, how: 'silent' },
        { after: 1, how: 'silent' },
      ],
      pagePaints: true,
    },
    {
      name: 'every one throws: the page paints',
      faults: [
        { after: 1, how: 'throws' },
        { after: 2, how: 'throws' },
      ],
      pagePaints: true,
    },
    {
      name: 'every one dies: the page paints',
      faults: [
        { after: 2, how: 'dies' },
        { after: 1, how: 'dies' },
      ],
      pagePaints: true,
    },
  ] as const)('$name: every paint ends with its own picture', async ({ faults, pagePaints }) => {
    const { pool, workers, here } = makePool([...faults]);
    for (const key of keys) pool.scene(key, sceneOf(key));
    expect(await paintAll(pool, keys, settingsAt(100))).toEqual(expected(keys, 100));
    // A zoom repaints every scene, the lost worker's too, whose scenes it no longer holds.
    expect(await paintAll(pool, keys, settingsAt(200))).toEqual(expected(keys, 200));

    const failing = faults.filter((f) => f !== null).length;
    expect(workers.filter((w) => w.terminated)).toHaveLength(failing);
    expect(errors).toHaveBeenCalledTimes(failing);
    // With a worker left the page paints nothing; with none, every scene painted since is its.
    if (!pagePaints) expect(here).toEqual([]);
    else expect(here).toEqual(expect.arrayContaining(keys.map((k) => `${k}@200`)));
  });

  it('keeps a slow worker that answers its long queue one paint at a time', async () => {
    // Six paints of 40 ms each: their queue takes far longer than the silence allowed.
    const { pool, workers, here } = makePool([null], 40);
    for (const key of keys) pool.scene(key, sceneOf(key));
    expect(await paintAll(pool, keys, settingsAt(100))).toEqual(expected(keys, 100));
    // Long after its last answer, with nothing asked of it, it is still there.
    await new Promise((r) => setTimeout(r, 3 * SILENCE_MS));
    expect(await paintAll(pool, ['a'], settingsAt(200))).toEqual(expected(['a'], 200));
    expect(workers[0].terminated).toBe(false);
    expect(errors).not.toHaveBeenCalled();
    expect(here).toEqual([]);
  });

  it('a scene that no painter can paint ends blank, once, and the rest are painted', async () => {
    const { pool, workers, here } = makePool([null]);
    const some = ['a', 'bad', 'c'];
    for (const key of some) pool.scene(key, sceneOf(key));
    const pictures = await paintAll(pool, some, settingsAt(100));
    // The worker failed on it and was let go; the page then failed too, and nothing is left.
    expect(pictures.a).toBe('a@100');
    expect(pictures.c).toBe('c@100');
    expect(pictures.bad).toBeInstanceOf(OffscreenCanvas);
    expect(workers[0].terminated).toBe(true);
    expect(errors).toHaveBeenCalledTimes(2);
    expect(here).toContain('bad@100');
  });
});
