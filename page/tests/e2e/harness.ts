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

export type BridgeAnswer = { ok: unknown } | { err: string };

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
      if (next) next(JSON.parse(line) as BridgeAnswer);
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

  await context.exposeBinding('__qvInvoke', async (_source, cmd: string, args: Record<string, unknown>) => {
    const held = holds.get(cmd);
    if (held) {
      holds.delete(cmd);
      await held;
    }
    if (cmd === 'plugin:dialog|open') return dialogs.take('open', args.options);
    if (cmd === 'plugin:dialog|save') return dialogs.take('save', args.options);
    sent.push({ cmd, args });
    const answer = await bridge.call(cmd, args);
    if ('err' in answer) throw new Error(answer.err);
    return answer.ok;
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
