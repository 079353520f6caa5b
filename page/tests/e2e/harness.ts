// Browser test plumbing: a static server for dist/, the command bridge child process, and a
// headless Chromium whose page reaches the bridge through the __qvInvoke binding.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';

export const PAGE_DIR = resolve(import.meta.dirname, '../..');
export const DIST_DIR = join(PAGE_DIR, 'dist');
export const FIXTURES_DIR = join(import.meta.dirname, 'fixtures');
export const BRIDGE = process.env.QV_COMMAND_BRIDGE ?? '';
export const SAMPLE_FILES = process.env.QV_SAMPLE_FILES ?? resolve(PAGE_DIR, '../Sample_files');
export const OUT_DIR = process.env.QV_E2E_OUT ?? join(PAGE_DIR, 'test-results');

const MEDIA_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

export async function serveDist(): Promise<{ url: string; close: () => Promise<void> }> {
  const server: Server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
    const file = normalize(join(DIST_DIR, path === '/' ? 'index.html' : path));
    if (!file.startsWith(DIST_DIR) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': MEDIA_TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/index.html`,
    close: () => new Promise((r) => server.close(() => r())),
  };
}

// A reply's value as JSON text: a payload of a hundred megabytes parsed here and handed to the page
// as a value ran the test process out of memory in the protocol's own serialising, so the page
// parses the text itself.
export type BridgeAnswer = { okText: string } | { err: string };

const OK_HEAD = '{"ok":';

// The longest reply text handed to the page in one message.
const REPLY_PIECE = 8_000_000;

// An answer line without parsing a large value: its text is what follows the "ok" key.
function answerOf(line: string): BridgeAnswer {
  if (line.startsWith(OK_HEAD) && line.endsWith('}')) return { okText: line.slice(OK_HEAD.length, -1) };
  const answer = JSON.parse(line) as { ok: unknown } | { err: string };
  return 'ok' in answer ? { okText: JSON.stringify(answer.ok) } : answer;
}

// qv_command_bridge speaks one JSON line per request and answers one line each, in order.
export class Bridge {
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly waiting: Array<(a: BridgeAnswer) => void> = [];
  private stderr = '';

  constructor(path = BRIDGE) {
    this.child = spawn(path, [], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stderr.on('data', (d) => (this.stderr += d));
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const next = this.waiting.shift();
      if (next) next(answerOf(line));
    });
    this.child.on('exit', () => {
      for (const w of this.waiting.splice(0)) w({ err: `bridge exited: ${this.stderr}` });
    });
  }

  call(cmd: string, args: unknown): Promise<BridgeAnswer> {
    return new Promise((resolveAnswer) => {
      this.waiting.push(resolveAnswer);
      this.child.stdin.write(`${JSON.stringify({ cmd, args })}\n`);
    });
  }

  async close(): Promise<void> {
    if (this.child.exitCode !== null) return;
    this.child.stdin.end();
    await once(this.child, 'exit');
  }
}

export type DialogKind = 'open' | 'save';

// The test answers the two file dialogs itself; each call takes the next queued answer.
export class Dialogs {
  readonly seen: Array<{ kind: DialogKind; options: unknown }> = [];
  private readonly answers: Record<DialogKind, unknown[]> = { open: [], save: [] };
  answer(kind: DialogKind, ...values: unknown[]): void {
    this.answers[kind].push(...values);
  }
  take(kind: DialogKind, options: unknown): unknown {
    this.seen.push({ kind, options });
    if (this.answers[kind].length === 0) throw new Error(`no answer queued for the ${kind} dialog`);
    return this.answers[kind].shift();
  }
}

export interface Session {
  page: Page;
  context: BrowserContext;
  bridge: Bridge;
  dialogs: Dialogs;
  // Commands sent to the bridge, in order, with their arguments.
  sent: Array<{ cmd: string; args: unknown }>;
  // Holds the next call of cmd (a dialog's too: the user still picking) until the returned release
  // function runs.
  hold: (cmd: string) => () => void;
  close: () => Promise<void>;
}

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export async function openSession(url: string): Promise<Session> {
  const profile = mkdtempSync(join(tmpdir(), 'qv-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1700, height: 1040 },
  });
  const bridge = new Bridge();
  const dialogs = new Dialogs();
  const sent: Session['sent'] = [];
  const holds = new Map<string, Promise<void>>();

  // The binding answers with JSON text, which the page's __qvInvoke parses into the reply value. A
  // long text comes in pieces, each fetched by the page: one protocol message of a hundred megabytes
  // closed the browser.
  const pieces = new Map<number, string[]>();
  let nextReply = 1;
  const answerText = (text: string): string | { reply: number; pieces: number } => {
    if (text.length <= REPLY_PIECE) return text;
    const reply = nextReply++;
    const list: string[] = [];
    for (let at = 0; at < text.length; at += REPLY_PIECE) list.push(text.slice(at, at + REPLY_PIECE));
    pieces.set(reply, list);
    return { reply, pieces: list.length };
  };
  await context.exposeBinding('__qvReplyPiece', (_source, reply: number, piece: number) => {
    const list = pieces.get(reply);
    if (!list || piece >= list.length) throw new Error(`no piece ${piece} of reply ${reply}`);
    const text = list[piece];
    if (piece === list.length - 1) pieces.delete(reply);
    return text;
  });
  await context.exposeBinding('__qvInvokeText', async (_source, cmd: string, args: Record<string, unknown>) => {
    const held = holds.get(cmd);
    if (held) {
      holds.delete(cmd);
      await held;
    }
    if (cmd === 'plugin:dialog|open') return JSON.stringify(dialogs.take('open', args.options) ?? null);
    if (cmd === 'plugin:dialog|save') return JSON.stringify(dialogs.take('save', args.options) ?? null);
    sent.push({ cmd, args });
    const answer = await bridge.call(cmd, args);
    if ('err' in answer) throw new Error(answer.err);
    return answerText(answer.okText);
  });
  await context.addInitScript(() => {
    type Answer = string | { reply: number; pieces: number };
    const w = window as unknown as {
      __qvInvokeText: (cmd: string, args: unknown) => Promise<Answer>;
      __qvReplyPiece: (reply: number, piece: number) => Promise<string>;
    };
    window.__qvInvoke = async (cmd, args) => {
      const answer = await w.__qvInvokeText(cmd, args);
      if (typeof answer === 'string') return JSON.parse(answer) as unknown;
      const list: string[] = [];
      for (let i = 0; i < answer.pieces; i++) list.push(await w.__qvReplyPiece(answer.reply, i));
      return JSON.parse(list.join('')) as unknown;
    };
  });

  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(url);
  return {
    page,
    context,
    bridge,
    dialogs,
    sent,
    hold(cmd) {
      let release!: () => void;
      holds.set(cmd, new Promise<void>((r) => (release = r)));
      return () => release();
    },
    async close() {
      await context.close();
      await bridge.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export function fixture(name: string): string {
  return join(FIXTURES_DIR, name);
}

// The built page served and one browser session on it for the enclosing describe block; `then` runs
// once the session is open. The returned getter gives the session inside the block's tests.
export function sessionForBlock(then?: (s: Session) => Promise<void>): () => Session {
  let server: Awaited<ReturnType<typeof serveDist>> | undefined;
  let session: Session | undefined;
  beforeAll(async () => {
    server = await serveDist();
    session = await openSession(server.url);
    await then?.(session);
  });
  afterAll(async () => {
    await session?.close();
    await server?.close();
  });
  return () => {
    if (!session) throw new Error('the browser session is not open');
    return session;
  };
}
