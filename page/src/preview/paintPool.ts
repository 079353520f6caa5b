// Paints scenes on bitmaps in workers, several at once, so the page's own thread only puts the
// finished bitmaps together. Where workers cannot paint, scenes are painted on the page's thread,
// one at a time between its other tasks. Both sides paint through the same queue. The page's entry
// starts the worker's side (`servePaints`) when its script runs as a worker and names that script
// to the pool (`paintWorkerScript`); importing this module starts nothing.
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

// What a painter answers to one paint: the picture, or why there is none.
type Answer = { job: number; picture: Picture } | { job: number; error: string };

type Draw = (scene: Scene, settings: PaintSettings) => Picture;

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

// The scenes one painter holds and the paints asked of them, one painted per turn; the latest paint
// asked of a scene replaces an older one not yet begun. A worker runs one, and so does the page's
// own painter.
export class PaintQueue {
  private readonly scenes = new Map<string, Scene>();
  private readonly due = new Map<string, { job: number; settings: PaintSettings }>();
  private asked = false;

  constructor(
    // Asks for `turn` to be called soon, after what else the thread has to do.
    private readonly soon: () => void,
    private readonly draw: Draw,
    private readonly answer: (a: Answer) => void,
  ) {}

  scene(key: string, scene: Scene) {
    this.scenes.set(key, scene);
  }

  forget(key: string) {
    this.scenes.delete(key);
    this.due.delete(key);
  }

  paint(job: number, key: string, settings: PaintSettings) {
    this.due.set(key, { job, settings });
    this.ask();
  }

  turn() {
    this.asked = false;
    const first = this.due.entries().next();
    if (first.done) return;
    const [key, { job, settings }] = first.value;
    this.due.delete(key);
    const scene = this.scenes.get(key);
    let answer: Answer;
    try {
      if (!scene) throw new Error(`no scene ${key}`);
      answer = { job, picture: this.draw(scene, settings) };
    } catch (e) {
      answer = { job, error: String(e) };
    }
    // Asked first: an answer that throws must not stop the paints still due.
    this.ask();
    this.answer(answer);
  }

  private ask() {
    if (this.asked || this.due.size === 0) return;
    this.asked = true;
    this.soon();
  }
}

// ---- The worker's side ----

interface WorkerScope {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  onmessage: ((e: MessageEvent<ToWorker>) => void) | null;
}

// Answers the pool's messages on a worker's scope.
export function servePaints(scope = self as unknown as WorkerScope, draw: Draw = paintOnSurface()) {
  // Turns come by a port message: nested timers would be held back a few milliseconds each.
  const channel = new MessageChannel();
  const queue = new PaintQueue(
    () => channel.port2.postMessage(null),
    draw,
    (a) => {
      if ('picture' in a) scope.postMessage(a, [a.picture.image as ImageBitmap]);
      else scope.postMessage(a);
    },
  );
  channel.port1.onmessage = () => queue.turn();
  scope.onmessage = (e: MessageEvent<ToWorker>) => {
    const m = e.data;
    if (m.kind === 'scene') queue.scene(m.key, m.scene);
    else if (m.kind === 'forget') queue.forget(m.key);
    else queue.paint(m.job, m.key, m.settings);
  };
}

function paintOnSurface(): Draw {
  // One canvas for every job: handing its bitmap over leaves it blank for the next.
  let surface: OffscreenCanvas | undefined;
  return (scene, settings) => {
    const { canvas, x, y } = paintPicture(scene, settings, (surface ??= new OffscreenCanvas(1, 1)));
    return { image: (canvas as OffscreenCanvas).transferToImageBitmap(), x, y };
  };
}

// ---- The page's side ----

interface Painter {
  scene(key: string, scene: Scene): void;
  forget(key: string): void;
  paint(job: number, key: string, settings: PaintSettings): void;
}

type Done = (picture: Picture | null) => void;

export interface PoolSetup {
  // How many workers paint (none: the page paints everything), and how one is started.
  workers: number;
  startWorker: () => Worker;
  // Paints a scene on the page's thread.
  paintHere: Draw;
  // How long a worker with paints asked of it may stay without answering any before it is let go
  // as lost: one killed for its memory, say, fires no error and answers nothing more.
  silenceMs?: number;
}

export class PaintPool {
  private readonly painters: Painter[] = [];
  private readonly assigned = new Map<string, Painter>();
  private readonly waiting = new Map<number, { done: Done; painter: Painter | null }>();
  private nextJob = 1;
  private turn = 0;
  private idle: number | undefined;

  constructor(private readonly setup: PoolSetup) {}

  // Workers start with the first scene and end a while after the last is forgotten, and with them
  // all they held.
  private start() {
    try {
      for (let i = 0; i < this.setup.workers; i++) this.painters.push(this.worker());
    } catch {
      for (const p of this.painters) (p as WorkerPainter).worker.terminate();
      this.painters.length = 0;
    }
    if (this.painters.length === 0) this.painters.push(this.here());
  }

  private worker(): WorkerPainter {
    const w = this.setup.startWorker();
    const painter = new WorkerPainter(w);
    w.onmessage = (e: MessageEvent<Answer>) => {
      this.answered(painter, e.data);
      this.watch(painter, true);
    };
    // A worker that cannot start, or fails later, fails all it was asked.
    w.onerror = (e) => {
      e.preventDefault();
      this.failed(painter, e.message);
    };
    return painter;
  }

  private here(): PaintQueue {
    const queue: PaintQueue = new PaintQueue(
      () => window.setTimeout(() => queue.turn(), 0),
      this.setup.paintHere,
      (a) => this.answered(queue, a),
    );
    return queue;
  }

  private answered(painter: Painter, a: Answer) {
    if ('picture' in a) this.settle(a.job, a.picture);
    else this.failed(painter, a.error, a.job);
  }

  // The one end of a failed paint, a worker's or the page's: the painter is let go and whoever
  // waited on it asks the next one (a browser without text on worker canvases, say, paints on the
  // page). The page's own painter is the last, so a scene it cannot paint stays blank.
  private failed(painter: Painter, error: string, job?: number) {
    console.error('preview painting failed:', error);
    if (painter instanceof WorkerPainter) this.retire(painter);
    else if (job !== undefined) this.settle(job, { image: makeCanvas(1, 1), x: 0, y: 0 });
  }

  // Times a worker's silence from its last answer, or from the paint that ended its last quiet; a
  // long queue of paints is no silence as long as they come in.
  private watch(painter: Painter, answered: boolean) {
    if (!(painter instanceof WorkerPainter)) return;
    if (answered) {
      window.clearTimeout(painter.silence);
      painter.silence = undefined;
    }
    if (painter.silence !== undefined || !this.awaits(painter)) return;
    const ms = this.setup.silenceMs ?? SILENCE_MS;
    painter.silence = window.setTimeout(() => {
      painter.silence = undefined;
      // Paints given up meanwhile wait for nothing.
      if (this.awaits(painter)) this.failed(painter, `a painting worker answered nothing for ${ms / 1000} s`);
    }, ms);
  }

  private awaits(painter: Painter): boolean {
    if (!this.painters.includes(painter)) return false;
    for (const w of this.waiting.values()) if (w.painter === painter) return true;
    return false;
  }

  private retire(painter: WorkerPainter) {
    window.clearTimeout(painter.silence);
    painter.silence = undefined;
    painter.worker.terminate();
    const i = this.painters.indexOf(painter);
    if (i < 0) return;
    this.painters.splice(i, 1);
    if (this.painters.length === 0) this.painters.push(this.here());
    for (const [key, p] of this.assigned) if (p === painter) this.assigned.delete(key);
    // Whoever waits asks again: a null picture tells them to.
    const lost = [...this.waiting].filter(([, w]) => w.painter === painter);
    for (const [job] of lost) this.settle(job, null);
  }

  private settle(job: number, picture: Picture | null) {
    const w = this.waiting.get(job);
    this.waiting.delete(job);
    if (w) w.done(picture);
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
    for (const p of this.painters) {
      if (!(p instanceof WorkerPainter)) continue;
      window.clearTimeout(p.silence);
      p.worker.terminate();
    }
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
    const painter = this.assigned.get(key) ?? null;
    this.waiting.set(job, { done, painter });
    // A scene whose painter was let go is held nowhere now.
    if (painter) {
      painter.paint(job, key, settings);
      this.watch(painter, false);
    } else window.setTimeout(() => this.settle(job, null), 0);
    return () => {
      this.waiting.delete(job);
    };
  }
}

// How long workers stay without a scene to paint.
const IDLE_MS = 10_000;

// A worker's longest silence while paints are asked of it: far beyond any one paint's time.
const SILENCE_MS = 30_000;

class WorkerPainter implements Painter {
  // The timer that lets the worker go if it stays silent.
  silence: number | undefined;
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

let workerScript: string | null = null;
let shared: PaintPool | null = null;

// Names the script a painting worker runs: the page's own, which serves paints when it runs as a
// worker. Until it is named the page paints every scene itself.
export function paintWorkerScript(url: string) {
  workerScript = url;
}

// One pool for the page: both sides' canvases share its workers.
export function paintPool(): PaintPool {
  return (shared ??= new PaintPool({
    workers: workerCount(),
    startWorker: () => new Worker(new URL(workerScript!), { type: 'module' }),
    paintHere: (scene, settings) => {
      const { canvas, x, y } = paintPicture(scene, settings);
      return { image: canvas, x, y };
    },
  }));
}

function workerCount(): number {
  if (workerScript === null || typeof Worker === 'undefined' || typeof OffscreenCanvas === 'undefined') return 0;
  const cores = navigator.hardwareConcurrency || 2;
  return Math.max(1, Math.min(6, cores - 1));
}
