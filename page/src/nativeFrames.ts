// Framed payload replies, as the shell writes them (src/desktop/frames.h), and a reply's reading
// as it arrives. A framed reply has a first line
// "qv-frames TOKEN SIDE", then glue and element lines in turn, glue first and last. The glue
// joined with a 0 in each element's place is the reply's JSON; the elements are, in order, the
// payload's tree and then its preview screens, each as JSON text or as "=K", element K of the
// payload held for the side. Only native.ts uses this.

import type { DocSide } from './types';

export const FRAMES_MARK = 'qv-frames ';

// A payload the page holds, by the token its framed reply named it with: its elements in frame
// order, the very objects its state has.
export interface HeldPayload {
  token: number;
  elements: readonly unknown[];
}

export type HeldPayloads = Partial<Record<DocSide, HeldPayload>>;

export interface Assembled {
  reply: unknown;
  side: DocSide;
  held: HeldPayload;
}

function malformed(why: string): Error {
  return new Error(`qvManager: a framed reply is malformed: ${why}`);
}

interface PayloadSlots {
  tree: unknown[];
  preview: { screens: unknown[] };
}

function isSlots(value: unknown): value is PayloadSlots {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as { tree?: unknown; preview?: { screens?: unknown } };
  return (
    Array.isArray(v.tree) && typeof v.preview === 'object' && v.preview !== null && Array.isArray(v.preview.screens)
  );
}

// Takes a framed reply line by line, parsing each element as it comes, so the parsing of a large
// reply goes on while the rest is still on its way.
export class FrameAssembler {
  private token = 0;
  private side: DocSide | null = null;
  private lines = 0;
  private readonly glue: string[] = [];
  private readonly elements: unknown[] = [];
  private readonly named = new Set<number>();

  constructor(private readonly held: HeldPayloads) {}

  line(text: string): void {
    const n = this.lines++;
    if (n === 0) return this.header(text);
    if (n % 2 === 1) this.glue.push(text);
    else this.elements.push(this.element(text));
  }

  finish(): Assembled {
    if (this.side === null) throw malformed('no header');
    if (this.lines % 2 !== 0) throw malformed('it ends with an element');
    let reply: unknown;
    try {
      reply = JSON.parse(this.glue.join('0'));
    } catch (e) {
      throw malformed(e instanceof Error ? e.message : String(e));
    }
    const payload = isSlots(reply) ? reply : (reply as { target?: unknown } | null)?.target;
    if (!isSlots(payload)) throw malformed('no payload');
    let next = 0;
    const fill = (slots: unknown[]) => {
      for (let i = 0; i < slots.length; i++) {
        if (slots[i] !== 0 || next >= this.elements.length) throw malformed('the elements do not fit');
        slots[i] = this.elements[next++];
      }
    };
    fill(payload.tree);
    fill(payload.preview.screens);
    if (next !== this.elements.length) throw malformed('the elements do not fit');
    return { reply, side: this.side, held: { token: this.token, elements: this.elements } };
  }

  private header(text: string): void {
    const m = /^qv-frames ([1-9]\d{0,15}) (left|right)$/.exec(text);
    if (!m) throw malformed('bad header');
    this.token = Number(m[1]);
    this.side = m[2] as DocSide;
  }

  private element(text: string): unknown {
    if (!text.startsWith('=')) return JSON.parse(text);
    const k = Number(text.slice(1));
    const basis = this.held[this.side!];
    if (!basis || !Number.isInteger(k) || k < 0 || k >= basis.elements.length || this.named.has(k)) {
      throw malformed(`no held element ${text.slice(1)}`);
    }
    this.named.add(k);
    return basis.elements[k];
  }
}

// Splits a text arriving in pieces into its lines, handing each complete one on.
export class LineSplitter {
  private rest = '';

  constructor(private readonly onLine: (line: string) => void) {}

  push(piece: string): void {
    let start = 0;
    let at = piece.indexOf('\n');
    if (at < 0) {
      this.rest += piece;
      return;
    }
    this.onLine(this.rest + piece.slice(0, at));
    this.rest = '';
    start = at + 1;
    while ((at = piece.indexOf('\n', start)) >= 0) {
      this.onLine(piece.slice(start, at));
      start = at + 1;
    }
    this.rest = piece.slice(start);
  }

  end(): void {
    this.onLine(this.rest);
    this.rest = '';
  }
}

// The whole framed text at once: the plain path the streamed one is checked against.
export function assembleFramed(text: string, held: HeldPayloads): Assembled {
  const assembler = new FrameAssembler(held);
  for (const line of text.split('\n')) assembler.line(line);
  return assembler.finish();
}

// A large reply comes gzip-compressed when the page says it can unpack it: the app scheme moves
// a body slowly, in small reads, and packed it is a sixth of the size.
export const PACKED_TYPE = 'application/gzip';

// The reply's own bytes as they arrive: a packed one is unpacked on the way, and a body that does
// not unpack whole (or fails its check) fails the reading.
function unpackedBody(response: Response): ReadableStream<Uint8Array> | null {
  if (!response.headers.get('Content-Type')?.startsWith(PACKED_TYPE)) return response.body;
  if (!response.body) throw new Error('the packed reply has no body');
  return response.body.pipeThrough(new DecompressionStream('gzip'));
}

// Where a reply's text goes as it is read: a framed one in batches of whole lines, as they come;
// any other whole, at the end.
export interface ReplySink {
  lines(batch: string[]): void;
  whole(text: string): void;
}

// Reads a reply as it arrives, so that a framed one's elements can be parsed while the rest is
// still on its way.
export async function splitReply(response: Response, sink: ReplySink): Promise<void> {
  const body = unpackedBody(response);
  if (!body) return sink.whole(await response.text());
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let head = ''; // the first characters, until they tell whether the reply is framed
  let batch: string[] = [];
  let lines: LineSplitter | null = null;
  const whole: string[] = [];
  const take = (piece: string) => {
    if (lines) return lines.push(piece);
    if (whole.length > 0) return void whole.push(piece);
    head += piece;
    if (head.length < FRAMES_MARK.length && FRAMES_MARK.startsWith(head)) return;
    if (head.startsWith(FRAMES_MARK)) {
      lines = new LineSplitter((line) => batch.push(line));
      lines.push(head);
    } else {
      whole.push(head);
    }
  };
  const flush = () => {
    if (batch.length === 0) return;
    const full = batch;
    batch = [];
    sink.lines(full);
  };
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    take(decoder.decode(value, { stream: true }));
    flush();
  }
  take(decoder.decode());
  if (lines) {
    (lines as LineSplitter).end();
    return flush();
  }
  sink.whole(whole.length > 0 ? whole.join('') : head);
}
