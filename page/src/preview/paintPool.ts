// Paints scenes on bitmaps in workers, several at once, so the page's own thread only puts the
// finished bitmaps together. Where workers cannot paint, scenes are painted on the page's thread,
// one at a time between its other tasks.
import { context2d, makeCanvas, paintScene, sceneCrop, type PaintSettings, type Scene } from './paint';

// A scene's bitmap and where on the canvas it goes.
export interface Picture {
  image: ImageBitmap | OffscreenCanvas | HTMLCanvasElement;
  x: number;
  y: number;
}

type ToWorker =
  | { kind: 'scene'; key: string; scene: Scene }
  | { kind: 'forget'; key: string }
  | { kind: 'paint'; job: number; key: string; settings: PaintSettings };

type FromWorker = { job: number; picture: Picture & { image: ImageBitmap } } | { job: number; error: string };

// Paints a scene on a bitmap of its own crop of the canvas, on the given canvas or a new one.
function paintPicture(
  scene: Scene,
  settings: PaintSettings,
  on?: OffscreenCanvas,
): { canvas: OffscreenCanvas | HTMLCanvasElement; x: number; y: number } {
  const crop = sceneCrop(scene, settings);
  const w = Math.max(1, crop.w);
  const h = Math.max(1, crop.h);
  let canvas: OffscreenCanvas | HTMLCanvasElement;
  if (on) {
    canvas = on;
    canvas.width = w;
    canvas.height = h;
  } else canvas = makeCanvas(w, h);
  if (crop.w > 0) paintScene(context2d(canvas), scene, settings, crop);
  return { canvas, x: crop.x, y: crop.y };
}

// ---- The worker's side: the same script, started as a worker ----

interface WorkerScope {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  onmessage: ((e: MessageEvent<ToWorker>) => void) | null;
}

function serve(scope: WorkerScope) {
  const scenes = new Map<string, Scene>();
  // The latest paint asked for each scene; an older one not yet begun is dropped.
  const due = new Map<string, { job: number; settings: PaintSettings }>();
  let scheduled = false;
  let surface: OffscreenCanvas | undefined;
  const channel = new MessageChannel();
  const next = () => {
    scheduled = false;
    const first = due.entries().next();
    if (first.done) return;
    const [key, { job, settings }] = first.value;
    due.delete(key);
    const scene = scenes.get(key);
    let answer: FromWorker;
    try {
      if (!scene) throw new Error(`no scene ${key}`);
      // One canvas for every job: handing its bitmap over leaves it blank for the next.
      const { canvas, x, y } = paintPicture(scene, settings, (surface ??= new OffscreenCanvas(1, 1)));
      answer = { job, picture: { image: (canvas as OffscreenCanvas).transferToImageBitmap(), x, y } };
    } catch (e) {
      answer = { job, error: String(e) };
    }
    if ('picture' in answer) scope.postMessage(answer, [answer.picture.image]);
    else scope.postMessage(answer);
    schedule();
  };
  const schedule = () => {
    if (scheduled || due.size === 0) return;
    scheduled = true;
    channel.port2.postMessage(null);
  };
  channel.port1.onmessage = next;
  scope.onmessage = (e: MessageEvent<ToWorker>) => {
    const m = e.data;
    if (m.kind === 'scene') scenes.set(m.key, m.scene);
    else if (m.kind === 'forget') {
      scenes.delete(m.key);
      due.delete(m.key);
    } else {
      due.set(m.key, { job: m.job, settings: m.settings });
      schedule();
    }
  };
}

declare const WorkerGlobalScope: { new (): unknown } | undefined;
if (typeof WorkerGlobalScope !== 'undefined' && self instanceof WorkerGlobalScope) {
  serve(self as unknown as WorkerScope);
}

// ---- The page's side ----

interface Painter {
  scene(key: string, scene: Scene): void;
  forget(key: string): void;
  paint(job: number, key: string, settings: PaintSettings): void;
}

type Done = (picture: Picture | null) => void;

export class PaintPool {
  private readonly painters: Painter[] = [];
  private readonly assigned = new Map<string, Painter>();
  private readonly waiting = new Map<number, Done>();
  private nextJob = 1;
  private turn = 0;
  private idle: number | undefined;

  // Workers start with the first scene and end a while after the last is forgotten, and with them
  // all they held.
  private start() {
    const count = workerCount();
    try {
      for (let i = 0; i < count; i++) this.painters.push(this.worker());
    } catch {
      for (const p of this.painters) (p as WorkerPainter).worker.terminate();
      this.painters.length = 0;
    }
    if (this.painters.length === 0) this.painters.push(new LocalPainter((job, picture) => this.settle(job, picture)));
  }

  private worker(): WorkerPainter {
    const w = new Worker(new URL(import.meta.url), { type: 'module' });
    const painter = new WorkerPainter(w);
    w.onmessage = (e: MessageEvent<FromWorker>) => {
      const m = e.data;
      if ('picture' in m) this.settle(m.job, m.picture);
      // A worker that cannot paint (a browser without text on worker canvases, say) is let go.
      else this.retire(painter);
    };
    // A worker that cannot start (or fails) hands its scenes to the page's thread.
    w.onerror = (e) => {
      e.preventDefault();
      this.retire(painter);
    };
    return painter;
  }

  private retire(painter: WorkerPainter) {
    painter.worker.terminate();
    const i = this.painters.indexOf(painter);
    if (i < 0) return;
    this.painters.splice(i, 1);
    if (this.painters.length === 0) this.painters.push(new LocalPainter((job, picture) => this.settle(job, picture)));
    for (const [key, p] of this.assigned) if (p === painter) this.assigned.delete(key);
    // Whoever waits asks again: a null picture tells them to.
    for (const job of painter.jobs) this.settle(job, null);
  }

  private settle(job: number, picture: Picture | null) {
    const done = this.waiting.get(job);
    this.waiting.delete(job);
    for (const p of this.painters) if (p instanceof WorkerPainter) p.jobs.delete(job);
    if (done) done(picture);
    else if (picture && 'close' in picture.image) picture.image.close();
  }

  private painterOf(key: string): Painter {
    let p = this.assigned.get(key);
    if (!p) {
      p = this.painters[this.turn++ % this.painters.length];
      this.assigned.set(key, p);
    }
    return p;
  }

  private stop() {
    this.idle = undefined;
    if (this.assigned.size > 0) return;
    for (const p of this.painters) if (p instanceof WorkerPainter) p.worker.terminate();
    this.painters.length = 0;
  }

  // Sends a scene; a later paint of the key paints it.
  scene(key: string, scene: Scene) {
    window.clearTimeout(this.idle);
    this.idle = undefined;
    if (this.painters.length === 0) this.start();
    this.painterOf(key).scene(key, scene);
  }

  forget(key: string) {
    this.assigned.get(key)?.forget(key);
    this.assigned.delete(key);
    if (this.assigned.size === 0) this.idle ??= window.setTimeout(() => this.stop(), IDLE_MS);
  }

  // Paints the key's scene; null when the painter was lost (send the scene again).
  paint(key: string, settings: PaintSettings, done: Done): () => void {
    const job = this.nextJob++;
    this.waiting.set(job, done);
    const p = this.painterOf(key);
    if (p instanceof WorkerPainter) p.jobs.add(job);
    p.paint(job, key, settings);
    return () => {
      this.waiting.delete(job);
    };
  }
}

// How long workers stay without a scene to paint.
const IDLE_MS = 10_000;

function workerCount(): number {
  if (typeof Worker === 'undefined' || typeof OffscreenCanvas === 'undefined') return 0;
  const cores = navigator.hardwareConcurrency || 2;
  return Math.max(1, Math.min(6, cores - 1));
}

class WorkerPainter implements Painter {
  readonly jobs = new Set<number>();
  constructor(readonly worker: Worker) {}
  private send(m: ToWorker) {
    this.worker.postMessage(m);
  }
  scene(key: string, scene: Scene) {
    this.send({ kind: 'scene', key, scene });
  }
  forget(key: string) {
    this.send({ kind: 'forget', key });
  }
  paint(job: number, key: string, settings: PaintSettings) {
    this.send({ kind: 'paint', job, key, settings });
  }
}

// Paints on the page's thread, one scene per task.
class LocalPainter implements Painter {
  private readonly scenes = new Map<string, Scene>();
  private readonly due = new Map<string, { job: number; settings: PaintSettings }>();
  private timer: number | undefined;
  constructor(private readonly done: (job: number, picture: Picture | null) => void) {}
  scene(key: string, scene: Scene) {
    this.scenes.set(key, scene);
  }
  forget(key: string) {
    this.scenes.delete(key);
    this.due.delete(key);
  }
  paint(job: number, key: string, settings: PaintSettings) {
    this.due.set(key, { job, settings });
    this.timer ??= window.setTimeout(() => this.next(), 0);
  }
  private next() {
    this.timer = undefined;
    const first = this.due.entries().next();
    if (first.done) return;
    const [key, { job, settings }] = first.value;
    this.due.delete(key);
    const scene = this.scenes.get(key);
    // Nothing is left to fall back on here: a scene that cannot be painted stays blank.
    let picture: Picture = { image: makeCanvas(1, 1), x: 0, y: 0 };
    try {
      if (scene) {
        const { canvas, x, y } = paintPicture(scene, settings);
        picture = { image: canvas, x, y };
      }
    } catch (e) {
      console.error('preview painting failed:', e);
    }
    this.done(job, picture);
    if (this.due.size > 0) this.timer = window.setTimeout(() => this.next(), 0);
  }
}

let shared: PaintPool | null = null;

// One pool for the page: both sides' canvases share its workers.
export function paintPool(): PaintPool {
  return (shared ??= new PaintPool());
}
