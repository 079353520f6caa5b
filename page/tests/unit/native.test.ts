import { crc32, deflateRawSync, constants as zlib } from 'node:zlib';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BITMAP_SHAPES, bitmapShapes, WINDOW_BITMAP_SHAPES } from '../../src/preview/paint';
import {
  forgetHeldPayloads,
  inDesktopWindow,
  invoke,
  openDialog,
  saveDialog,
  serveReplies,
  setReplyReader,
  type ReadNews,
  type ReadRequest,
  type ReaderScope,
} from '../../src/native';

const g = globalThis as { window?: unknown };

afterEach(() => {
  forgetHeldPayloads();
  setReplyReader(null);
  delete g.window;
  vi.unstubAllGlobals();
});

// The shell's reply store as the page's fetch sees it: each text served once by its number.
function replyStore(texts: Record<number, string>) {
  const fetched: string[] = [];
  vi.stubGlobal('fetch', async (url: string) => {
    fetched.push(url);
    const id = Number(/^\/reply\/(\d+)$/.exec(url)?.[1]);
    const text = texts[id];
    delete texts[id];
    return text === undefined ? new Response('Not found', { status: 404 }) : new Response(text);
  });
  return fetched;
}

// A reply body packed as the shell packs it: one gzip member whose deflate stream is parts
// compressed on their own, all but the last ending on a sync flush.
function packed(text: string, partBytes: number): Uint8Array<ArrayBuffer> {
  const bytes = new TextEncoder().encode(text);
  const parts: Uint8Array[] = [];
  for (let at = 0; at < bytes.length || parts.length === 0; at += partBytes) {
    const last = at + partBytes >= bytes.length;
    const part = bytes.subarray(at, at + partBytes);
    parts.push(deflateRawSync(part, { level: 1, finishFlush: last ? zlib.Z_FINISH : zlib.Z_SYNC_FLUSH }));
  }
  const trailer = new DataView(new ArrayBuffer(8));
  trailer.setUint32(0, crc32(bytes), true);
  trailer.setUint32(4, bytes.length, true);
  const header = new Uint8Array([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff]);
  return new Uint8Array(Buffer.concat([header, ...parts, new Uint8Array(trailer.buffer)]));
}

// The reply store serving packed bodies, as the shell does for a page that takes them.
function packedReplyStore(bodies: Record<number, Uint8Array<ArrayBuffer>>) {
  vi.stubGlobal('fetch', async (url: string) => {
    const id = Number(/^\/reply\/(\d+)$/.exec(url)?.[1]);
    const body = bodies[id];
    delete bodies[id];
    if (body === undefined) return new Response('Not found', { status: 404 });
    return new Response(body, { headers: { 'Content-Type': 'application/gzip' } });
  });
}

// A desktop window's handler: receives {cmd, args as JSON text}, answers JSON text or rejects.
function desktopWindow(answer: (msg: { cmd: string; args: string }) => Promise<unknown>) {
  const posted: Array<{ cmd: string; args: string; held?: string }> = [];
  g.window = {
    webkit: {
      messageHandlers: {
        qv: {
          postMessage: (msg: { cmd: string; args: string }) => {
            posted.push(msg);
            return answer(msg);
          },
        },
      },
    },
  };
  return posted;
}

describe('invoke in the desktop window', () => {
  it('posts the arguments as JSON text in key order and parses the reply text', async () => {
    const posted = desktopWindow(async () => '{"side":"left","path":"/o.xml","dirty":false,"warnings":[]}');
    const reply = await invoke('save_as', { side: 'left', outputPath: '/o.xml' });
    expect(posted).toEqual([{ cmd: 'save_as', args: '{"side":"left","outputPath":"/o.xml"}' }]);
    expect(reply).toEqual({ side: 'left', path: '/o.xml', dirty: false, warnings: [] });
    expect(Object.keys(reply as object)).toEqual(['side', 'path', 'dirty', 'warnings']);
  });

  it.each([
    ['an Error', new Error('Validation failed: Nothing to undo')],
    ['a bare text', 'Validation failed: Nothing to undo'],
  ])('turns a rejection with %s into an Error with its text', async (_, thrown) => {
    desktopWindow(async () => {
      throw thrown;
    });
    const e = await invoke('undo', { side: 'left' }).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(Error);
    expect((e as Error).message).toBe('Validation failed: Nothing to undo');
  });

  it('sends the dialog options under "options" and passes a cancel through as null', async () => {
    const posted = desktopWindow(async () => 'null');
    const options = {
      title: 'Export Left XML',
      defaultPath: 'a_export.xml',
      filters: [{ name: 'Kelvara XML', extensions: ['xml'] }],
    };
    expect(await saveDialog(options)).toBeNull();
    expect(await openDialog({ multiple: false, filters: options.filters })).toBeNull();
    expect(posted.map((m) => [m.cmd, JSON.parse(m.args)])).toEqual([
      ['plugin:dialog|save', { options }],
      ['plugin:dialog|open', { options: { multiple: false, filters: options.filters } }],
    ]);
  });
});

describe('invoke with a kept reply', () => {
  it('fetches the reply by the number the shell answers with and keeps its key order', async () => {
    const fetched = replyStore({ 9007199254740991: '{"side":"right","dirty":true,"warnings":["w"]}' });
    desktopWindow(async () => 9007199254740991);
    const reply = await invoke('undo', { side: 'right' });
    expect(fetched).toEqual(['/reply/9007199254740991']);
    expect(reply).toEqual({ side: 'right', dirty: true, warnings: ['w'] });
    expect(Object.keys(reply as object)).toEqual(['side', 'dirty', 'warnings']);
  });

  it('passes a dialog answer through, null included', async () => {
    replyStore({ 5: 'null', 6: '"/data/a.xml"' });
    const answers = [5, 6];
    desktopWindow(async () => answers.shift());
    const filters = [{ name: 'Kelvara XML', extensions: ['xml'] }];
    expect(await openDialog({ multiple: false, filters })).toBeNull();
    expect(await openDialog({ multiple: false, filters })).toBe('/data/a.xml');
  });

  it.each([
    ['a reply already served', 3, 'qvManager: the reply to redo could not be read (404)'],
    ['a number the page cannot hold exactly', 2 ** 53, 'qvManager: the reply to redo has no valid number'],
    ['a number that is not whole', 1.5, 'qvManager: the reply to redo has no valid number'],
    ['zero', 0, 'qvManager: the reply to redo has no valid number'],
  ])('rejects with an Error for %s', async (_, id, text) => {
    const fetched = replyStore({});
    desktopWindow(async () => id);
    await expect(invoke('redo', { side: 'left' })).rejects.toThrow(new Error(text));
    expect(fetched).toEqual(id === 3 ? ['/reply/3'] : []);
  });

  it('rejects with an Error when the fetch fails', async () => {
    vi.stubGlobal('fetch', async () => {
      throw new TypeError('Load failed');
    });
    desktopWindow(async () => 4);
    await expect(invoke('parse_xml', { side: 'left', filePath: '/a.xml' })).rejects.toThrow(
      new Error('qvManager: the reply to parse_xml could not be read: Load failed'),
    );
  });
});

describe('invoke with a framed reply', () => {
  it('names the payloads it holds and takes the screens named from them as they are', async () => {
    const a = { kind: 'screen', name: 'A', children: [] };
    const b = { kind: 'screen', name: 'B', children: [] };
    const c = { kind: 'screen', name: 'C', children: [] };
    const text = (token: number, side: string, elements: string[]) =>
      [`qv-frames ${token} ${side}`, `{"side":"${side}","tree":[`, ...elements.flatMap((e) => [e, ',']).slice(0, -1)]
        .concat(['],"preview":{"screens":[]},"dirty":false}'])
        .join('\n');
    replyStore({
      1: text(5, 'left', [JSON.stringify(a), JSON.stringify(b)]),
      2: text(6, 'right', [JSON.stringify(c)]),
      3: text(7, 'left', ['=1', JSON.stringify(c)]),
      4: '{"side":"left","path":"/o.xml","dirty":false,"warnings":[]}',
    });
    const ids = [1, 2, 3, 4];
    const posted = desktopWindow(async () => ids.shift());
    const first = await invoke('parse_xml', { side: 'left', filePath: '/a.xml' });
    await invoke('parse_xml', { side: 'right', filePath: '/b.xml' });
    const undone = await invoke('undo', { side: 'left' });
    await invoke('save_as', { side: 'left', outputPath: '/o.xml' });
    expect(posted.map((m) => m.held)).toEqual(['0,0', '5,0', '5,6', undefined]);
    expect(undone).toEqual({ side: 'left', tree: [b, c], preview: { screens: [] }, dirty: false });
    expect(undone.tree[0]).toBe(first.tree[1]);
  });

  it('rejects a reply naming a screen the page does not hold', async () => {
    replyStore({ 1: 'qv-frames 5 left\n{"side":"left","tree":[\n=0\n],"preview":{"screens":[]}}' });
    desktopWindow(async () => 1);
    await expect(invoke('redo', { side: 'left' })).rejects.toThrow(
      'qvManager: the reply to redo could not be read: qvManager: a framed reply is malformed: no held element 0',
    );
  });
});

describe('invoke with a packed reply', () => {
  const screen = (n: number) => ({ kind: 'screen', name: `Screen ${n} "\u00e9"`, children: [{ kind: 'slice', n }] });
  const framedText = (token: number, screens: string[]) =>
    [`qv-frames ${token} left`, '{"side":"left","tree":[', ...screens.flatMap((e) => [e, ',']).slice(0, -1)]
      .concat(['],"preview":{"screens":[]},"dirty":false}'])
      .join('\n');

  it('asks for packed replies only with payload commands', async () => {
    replyStore({ 1: '{"side":"left","tree":[],"preview":{"screens":[]}}', 2: 'null' });
    const ids = [1, 2];
    const posted = desktopWindow(async () => ids.shift());
    await invoke('parse_xml', { side: 'left', filePath: '/a.xml' });
    await invoke('save_as', { side: 'left', outputPath: '/o.xml' });
    expect(posted.map((m) => (m as { accept?: string }).accept)).toEqual(['gzip', undefined]);
  });

  it.each([
    [
      'a framed reply in many parts',
      framedText(
        5,
        [1, 2, 3].map((n) => JSON.stringify(screen(n))),
      ),
      7,
    ],
    [
      'a framed reply in one part',
      framedText(
        5,
        [1, 2, 3].map((n) => JSON.stringify(screen(n))),
      ),
      1 << 20,
    ],
    ['a plain reply', JSON.stringify({ side: 'left', tree: [screen(1)], preview: { screens: [] } }), 16],
    ['an empty text in parts', '', 4],
  ])('gives for %s what the plain text gives', async (_, text, partBytes) => {
    const plainOutcome = async () => {
      forgetHeldPayloads();
      replyStore({ 1: text });
      desktopWindow(async () => 1);
      return invoke('parse_xml', { side: 'left', filePath: '/a.xml' }).catch((e: Error) => e.message);
    };
    const packedOutcome = async () => {
      forgetHeldPayloads();
      packedReplyStore({ 1: packed(text, partBytes) });
      desktopWindow(async () => 1);
      return invoke('parse_xml', { side: 'left', filePath: '/a.xml' }).catch((e: Error) => e.message);
    };
    const plain = await plainOutcome();
    expect(await packedOutcome()).toEqual(plain);
  });

  it('takes held screens from a packed reply as from a plain one', async () => {
    const [a, b] = [JSON.stringify(screen(1)), JSON.stringify(screen(2))];
    packedReplyStore({ 1: packed(framedText(5, [a, b]), 50), 2: packed(framedText(6, ['=1', a]), 50) });
    const ids = [1, 2];
    desktopWindow(async () => ids.shift());
    const first = await invoke('parse_xml', { side: 'left', filePath: '/a.xml' });
    const undone = await invoke('undo', { side: 'left' });
    expect(undone).toEqual({ side: 'left', tree: [screen(2), screen(1)], preview: { screens: [] }, dirty: false });
    expect(undone.tree[0]).toBe(first.tree[1]);
  });

  const whole = packed(
    framedText(
      5,
      [1, 2, 3, 4].map((n) => JSON.stringify(screen(n))),
    ),
    40,
  );
  const flipped = whole.slice();
  flipped[whole.length - 6] ^= 1; // the checksum
  it.each([
    ['cut short', whole.subarray(0, whole.length - 20)],
    ['with a wrong checksum', flipped],
    ['followed by more bytes', new Uint8Array([...whole, 1, 2, 3])],
    ['not gzip at all', new TextEncoder().encode('{"side":"left"}')],
    ['empty', new Uint8Array(0)],
  ])('rejects a packed body %s with a clear error', async (_, body) => {
    packedReplyStore({ 1: body });
    desktopWindow(async () => 1);
    await expect(invoke('parse_xml', { side: 'left', filePath: '/a.xml' })).rejects.toThrow(
      /^qvManager: the reply to parse_xml could not be read: ./,
    );
  });
});

// The reply reader as a worker runs it, its messages passed on as a worker's are: later, and
// copied.
class FakeReader extends EventTarget {
  private readonly scope: ReaderScope = {
    onmessage: null,
    postMessage: (news: ReadNews) => {
      const copy = structuredClone(news);
      setTimeout(() => this.dispatchEvent(new MessageEvent('message', { data: copy })));
    },
  };
  constructor() {
    super();
    serveReplies(this.scope);
  }
  terminate() {
    this.scope.onmessage = null;
  }
  postMessage(request: ReadRequest) {
    setTimeout(() => this.scope.onmessage?.(new MessageEvent('message', { data: structuredClone(request) })));
  }
}

describe('invoke with the reply read in a worker', () => {
  const screens = [1, 2, 3].map((n) => JSON.stringify({ kind: 'screen', name: `S${n}`, children: [] }));
  const framed = (token: number, elements: string[]) =>
    [`qv-frames ${token} left`, '{"side":"left","tree":[', ...elements.flatMap((e) => [e, ',']).slice(0, -1)]
      .concat(['],"preview":{"screens":[]},"dirty":false}'])
      .join('\n');
  type Body = string | Uint8Array<ArrayBuffer> | Error;
  // Two loads and an undo of the left side, each reply served as given; the outcome of each.
  async function session(bodies: Body[], inWorker: boolean) {
    forgetHeldPayloads();
    setReplyReader(inWorker ? (new FakeReader() as unknown as Worker) : null);
    const served = [...bodies];
    vi.stubGlobal('fetch', async () => {
      const body = served.shift();
      if (body === undefined) return new Response('Not found', { status: 404 });
      if (body instanceof Error) throw body;
      if (typeof body === 'string') return new Response(body);
      return new Response(body, { headers: { 'Content-Type': 'application/gzip' } });
    });
    let id = 0;
    desktopWindow(async () => ++id);
    const outcomes: unknown[] = [];
    for (const cmd of ['parse_xml', 'parse_xml', 'undo'] as const) {
      const args = cmd === 'undo' ? { side: 'left' as const } : { side: 'left' as const, filePath: '/a.xml' };
      outcomes.push(await invoke(cmd, args as never).catch((e: Error) => `error: ${e.message}`));
    }
    return outcomes;
  }

  it.each([
    ['framed replies naming held screens', [framed(5, screens), framed(6, ['=2', '=0']), framed(7, ['=1'])]],
    ['plain replies', ['{"side":"left","tree":[]}', 'null', '{"side":"left","tree":[1]}']],
    ['packed replies', [packed(framed(5, screens), 9), packed(framed(6, ['=0', screens[1]]), 9), packed('[]', 1)]],
    ['a reply already served', [framed(5, screens)]],
    ['a fetch that fails', [new TypeError('Load failed'), framed(5, screens), framed(6, ['=9'])]],
    ['malformed framing and a bad packed body', ['qv-frames 5 left\n{"side":"left"', new Uint8Array([31, 139, 8, 0])]],
  ])('gives for %s what reading on the page gives', async (_, bodies) => {
    const here = await session(bodies, false);
    const there = await session(bodies, true);
    expect(there).toEqual(here);
  });

  it('keeps the screens it reuses the same objects', async () => {
    forgetHeldPayloads();
    setReplyReader(new FakeReader() as unknown as Worker);
    replyStore({ 1: framed(5, screens), 2: framed(6, ['=2', screens[0]]) });
    const ids = [1, 2];
    desktopWindow(async () => ids.shift());
    const first = await invoke('parse_xml', { side: 'left', filePath: '/a.xml' });
    const undone = await invoke('undo', { side: 'left' });
    expect(undone.tree[0]).toBe(first.tree[2]);
    expect(undone.tree[1]).not.toBe(first.tree[0]);
    expect(undone.tree[1]).toEqual(first.tree[0]);
  });
});

describe('invoke with a test binding', () => {
  it('prefers __qvInvoke and hands it the argument object', async () => {
    const seen: unknown[] = [];
    g.window = {
      __qvInvoke: async (cmd: string, args: object) => {
        seen.push([cmd, args]);
        if (cmd === 'undo') throw new Error('Validation failed: Nothing to undo');
        return { ok: true };
      },
      webkit: { messageHandlers: { qv: { postMessage: () => Promise.reject(new Error('not this one')) } } },
    };
    expect(await invoke('parse_xml', { side: 'right', filePath: '/a.xml' })).toEqual({ ok: true });
    await expect(invoke('undo', { side: 'right' })).rejects.toThrow(new Error('Validation failed: Nothing to undo'));
    expect(seen).toEqual([
      ['parse_xml', { side: 'right', filePath: '/a.xml' }],
      ['undo', { side: 'right' }],
    ]);
  });

  it('rejects with an Error when no bridge exists', async () => {
    g.window = {};
    await expect(invoke('undo', { side: 'left' })).rejects.toThrow('Native bridge unavailable for command undo');
  });
});

describe('where the preview is painted on bitmaps', () => {
  const handler = { postMessage: () => Promise.resolve('null') };
  it.each([
    ['no window (a worker, node)', undefined, false],
    ['a browser with no bridge', {}, false],
    ['the desktop window', { webkit: { messageHandlers: { qv: handler } } }, true],
    ['a browser with a test binding', { __qvInvoke: (): Promise<unknown> => Promise.resolve(null) }, false],
    [
      'a test binding in a web view that also has the handler',
      { __qvInvoke: (): Promise<unknown> => Promise.resolve(null), webkit: { messageHandlers: { qv: handler } } },
      false,
    ],
    ['a web view without the qv handler', { webkit: { messageHandlers: {} } }, false],
  ])('in %s', (_, win, inWindow) => {
    if (win === undefined) delete g.window;
    else g.window = win;
    expect(inDesktopWindow()).toBe(inWindow);
    // The browser keeps its threshold, so the browser suites' pictures stay on the side they test.
    expect(bitmapShapes(inDesktopWindow())).toBe(inWindow ? WINDOW_BITMAP_SHAPES : BITMAP_SHAPES);
  });
});
