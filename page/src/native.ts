// The one module that knows how the page reaches the native side.
//
// Inside the desktop window the shell registers the script message handler "qv" with reply:
// the page posts {cmd, args} with the arguments as JSON text (JavaScriptCore objects do not keep
// key order), and the promise resolves with the number of a kept reply or rejects with an Error
// whose message is the error text. The page fetches the reply's JSON text from /reply/<number> on
// its own origin, once: handing tens of megabytes over as one script value took seconds on the
// shell's main thread, a fetch streams it. A reply as JSON text is still read as such. A test can
// bind window.__qvInvoke(cmd, args) instead, resolving with the reply value itself.

import { errorText } from './logic/errors';
import { FrameAssembler, splitReply, type Assembled, type HeldPayloads, type ReplySink } from './nativeFrames';
import type {
  CopyOperation,
  CopyResponse,
  DocPayload,
  DocSide,
  InputMaskCopyOperation,
  SaveResult,
  ValidateSideResult,
} from './types';

// The native commands: what each takes and what it answers.
export interface CommandTable {
  parse_xml: { args: { side: DocSide; filePath: string }; reply: DocPayload };
  copy_node: { args: { operation: CopyOperation }; reply: CopyResponse };
  copy_slice_input_mask: { args: { operation: InputMaskCopyOperation }; reply: CopyResponse };
  save_as: { args: { side: DocSide; outputPath: string }; reply: SaveResult };
  validate_side: { args: { side: DocSide }; reply: ValidateSideResult };
  undo: { args: { side: DocSide }; reply: DocPayload };
  redo: { args: { side: DocSide }; reply: DocPayload };
}

export type CommandName = keyof CommandTable;
export type CommandArgs<C extends CommandName> = CommandTable[C]['args'];
export type CommandReply<C extends CommandName> = CommandTable[C]['reply'];

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple: boolean;
  filters: FileFilter[];
}

export interface SaveDialogOptions {
  title: string;
  defaultPath: string;
  filters: FileFilter[];
}

// What the flows need from the native side. Every rejection is an Error carrying the error text.
// A dialog answers with whatever the shell gives (a path, null on cancel); callers check it.
export interface NativeApi {
  invoke<C extends CommandName>(cmd: C, args: CommandArgs<C>): Promise<CommandReply<C>>;
  openDialog(options: OpenDialogOptions): Promise<unknown>;
  saveDialog(options: SaveDialogOptions): Promise<unknown>;
}

// A call as posted: the command, its arguments as JSON text and, for a command answering with a
// payload, the tokens of the payloads the page holds ("LEFT,RIGHT", 0 for none) and whether the
// page can unpack a gzip reply.
interface PostedCall {
  cmd: string;
  args: string;
  held?: string;
  accept?: 'gzip';
}

interface ScriptMessageHandler {
  postMessage(message: PostedCall): Promise<unknown>;
}

declare global {
  interface Window {
    __qvInvoke?: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
    webkit?: { messageHandlers?: { qv?: ScriptMessageHandler } };
  }
}

// Whether the page runs in the desktop window's web view rather than in a browser driven by a test.
export function inDesktopWindow(): boolean {
  return (
    typeof window !== 'undefined' &&
    typeof window.__qvInvoke !== 'function' &&
    window.webkit?.messageHandlers?.qv !== undefined
  );
}

// The commands whose replies carry a side's payload: the shell frames those against what the page
// holds, so the page says what that is.
const PAYLOAD_COMMANDS: ReadonlySet<string> = new Set([
  'parse_xml',
  'copy_node',
  'copy_slice_input_mask',
  'undo',
  'redo',
]);

// The payloads the page was last given for each side, by their framing tokens. Every payload
// reply becomes the side's state in the store, so these are the objects the page shows.
let held: HeldPayloads = {};

// For tests: the page holds nothing, as when it starts.
export function forgetHeldPayloads(): void {
  held = {};
}

async function post(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  if (typeof window.__qvInvoke === 'function') return window.__qvInvoke(cmd, args);
  const handler = window.webkit?.messageHandlers?.qv;
  if (!handler) throw new Error(`Native bridge unavailable for command ${cmd}`);
  const message: PostedCall = { cmd, args: JSON.stringify(args) };
  const payload = PAYLOAD_COMMANDS.has(cmd);
  if (payload) {
    message.held = `${held.left?.token ?? 0},${held.right?.token ?? 0}`;
    if (typeof DecompressionStream === 'function') message.accept = 'gzip';
  }
  // Only a payload is worth the worker's round trip; asked for now, the worker starts while the
  // command runs.
  const worker = payload ? replyReader() : null;
  const reply = await handler.postMessage(message);
  if (typeof reply === 'number') return fetchReply(cmd, reply, worker);
  return typeof reply === 'string' ? JSON.parse(reply) : reply;
}

// A kept reply: the shell serves it once and then forgets it.
async function fetchReply(cmd: string, id: number, worker: Worker | null): Promise<unknown> {
  if (!Number.isSafeInteger(id) || id <= 0) throw new Error(`qvManager: the reply to ${cmd} has no valid number`);
  const url = `/reply/${id}`;
  const read = worker ? await readInWorker(worker, cmd, url) : await readHere(cmd, url);
  if (!read.framed) return JSON.parse(read.text);
  held = { ...held, [read.assembled.side]: read.assembled.held };
  return read.assembled.reply;
}

type ReadReply = { framed: false; text: string } | { framed: true; assembled: Assembled };

const unreadable = (cmd: string, why: string) => new Error(`qvManager: the reply to ${cmd} could not be read: ${why}`);
const refused = (cmd: string, status: number) =>
  new Error(`qvManager: the reply to ${cmd} could not be read (${status})`);

// Takes a reply's text as it is read: a framed one goes to an assembler line by line, so that its
// elements are parsed while the rest is still on its way.
class ReplyTaker implements ReplySink {
  private assembler: FrameAssembler | null = null;
  private text = '';

  lines(batch: string[]): void {
    // The payloads held when the reply starts to arrive are the ones it names.
    const a = (this.assembler ??= new FrameAssembler(held));
    for (const line of batch) a.line(line);
  }

  whole(text: string): void {
    this.text = text;
  }

  finish(): ReadReply {
    if (this.assembler) return { framed: true, assembled: this.assembler.finish() };
    return { framed: false, text: this.text };
  }
}

async function readHere(cmd: string, url: string): Promise<ReadReply> {
  let response: Response;
  try {
    response = await fetch(url);
  } catch (e) {
    throw unreadable(cmd, errorText(e));
  }
  if (!response.ok) throw refused(cmd, response.status);
  const taker = new ReplyTaker();
  try {
    await splitReply(response, taker);
    return taker.finish();
  } catch (e) {
    throw unreadable(cmd, errorText(e));
  }
}

// ---- reading replies in a worker ----
//
// In the desktop window a worker fetches, unpacks, decodes and splits a payload reply, and the page
// only parses the lines it is handed: unpacking and decoding tens of megabytes on the page's own
// thread held it for as long as the parsing did. The worker runs the page's own script, named so.

const READER_NAME = 'qv-reply-reader';

// What the page asks a reader worker, and what the worker tells back about a read.
export interface ReadRequest {
  id: number;
  url: string;
}
export type ReadNews = { id: number } & (
  | { lines: string[] }
  | { whole: string }
  | { end: true }
  | { status: number }
  | { unfetched: string }
  | { failed: string }
);

// Whether this script runs as the reply reader.
export function isReplyReader(): boolean {
  return typeof document === 'undefined' && (globalThis as { name?: string }).name === READER_NAME;
}

// Where the reply reader runs: a worker's global scope.
export interface ReaderScope {
  onmessage: ((e: MessageEvent<ReadRequest>) => void) | null;
  postMessage(news: ReadNews): void;
}

// The reply reader's side: each request is fetched and handed back line batch by line batch.
export function serveReplies(scope: ReaderScope = globalThis as unknown as ReaderScope): void {
  scope.onmessage = (e) => {
    const { id, url } = e.data;
    void (async () => {
      let response: Response;
      try {
        response = await fetch(url);
      } catch (x) {
        return scope.postMessage({ id, unfetched: errorText(x) });
      }
      if (!response.ok) return scope.postMessage({ id, status: response.status });
      try {
        await splitReply(response, {
          lines: (lines) => scope.postMessage({ id, lines }),
          whole: (whole) => scope.postMessage({ id, whole }),
        });
        scope.postMessage({ id, end: true });
      } catch (x) {
        scope.postMessage({ id, failed: errorText(x) });
      }
    })();
  };
}

let reader: Worker | null | undefined;
let lastRead = 0;

// For tests: the reader worker to use from now on (none: the page reads replies itself).
export function setReplyReader(worker: Worker | null | undefined): void {
  reader = worker;
}

// The reader worker, started on first use; none outside the desktop window or where none starts.
function replyReader(): Worker | null {
  if (reader !== undefined) return reader;
  reader = null;
  if (inDesktopWindow() && typeof Worker === 'function') {
    try {
      reader = new Worker(import.meta.url, { type: 'module', name: READER_NAME });
    } catch {
      reader = null;
    }
  }
  return reader;
}

// A worker that has read this much is ended once it is done: its heap kept the texts' garbage
// for long after, a few hundred megabytes on a large document.
const RECYCLE_AFTER_CHARS = 4 << 20;

function readInWorker(worker: Worker, cmd: string, url: string): Promise<ReadReply> {
  const id = ++lastRead;
  const taker = new ReplyTaker();
  let chars = 0;
  return new Promise<ReadReply>((resolve, reject) => {
    const stop = () => {
      worker.removeEventListener('message', onNews);
      worker.removeEventListener('error', onError);
      if (chars < RECYCLE_AFTER_CHARS) return;
      // The next payload command starts a fresh one.
      if (reader === worker) reader = undefined;
      worker.terminate();
    };
    const fail = (e: Error) => {
      stop();
      reject(e);
    };
    const onError = () => {
      // A reader that stopped is started again for the next reply.
      if (reader === worker) reader = undefined;
      fail(unreadable(cmd, 'the reply reader stopped'));
    };
    const onNews = (e: MessageEvent<ReadNews>) => {
      const news = e.data;
      if (news.id !== id) return;
      try {
        if ('lines' in news) {
          for (const line of news.lines) chars += line.length;
          return taker.lines(news.lines);
        }
        if ('whole' in news) {
          chars += news.whole.length;
          return taker.whole(news.whole);
        }
        if ('status' in news) return fail(refused(cmd, news.status));
        if ('unfetched' in news) return fail(unreadable(cmd, news.unfetched));
        if ('failed' in news) return fail(unreadable(cmd, news.failed));
        const read = taker.finish();
        stop();
        resolve(read);
      } catch (x) {
        fail(unreadable(cmd, errorText(x)));
      }
    };
    worker.addEventListener('message', onNews);
    worker.addEventListener('error', onError);
    worker.postMessage({ id, url } satisfies ReadRequest);
  });
}

// Whatever the shell rejects with (an Error, a bare text) arrives as an Error with that text.
async function call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  try {
    return await post(cmd, args);
  } catch (e) {
    throw e instanceof Error ? e : new Error(errorText(e));
  }
}

// Calls a native command. The reply is trusted to be the command's record: the native side
// writes it from the same declarations.
export function invoke<C extends CommandName>(cmd: C, args: CommandArgs<C>): Promise<CommandReply<C>> {
  return call(cmd, args) as Promise<CommandReply<C>>;
}

// Resolves with the chosen path, or null when the user cancels.
export function openDialog(options: OpenDialogOptions): Promise<unknown> {
  return call('plugin:dialog|open', { options });
}

export function saveDialog(options: SaveDialogOptions): Promise<unknown> {
  return call('plugin:dialog|save', { options });
}

export const nativeApi: NativeApi = { invoke, openDialog, saveDialog };
