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
import { FrameAssembler, FRAMES_MARK, LineSplitter, type Assembled, type HeldPayloads } from './nativeFrames';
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

// A large reply comes gzip-compressed when the page says it can unpack it: the app scheme moves
// a body slowly, in small reads, and packed it is a sixth of the size.
const PACKED_TYPE = 'application/gzip';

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
  if (PAYLOAD_COMMANDS.has(cmd)) {
    message.held = `${held.left?.token ?? 0},${held.right?.token ?? 0}`;
    if (typeof DecompressionStream === 'function') message.accept = 'gzip';
  }
  const reply = await handler.postMessage(message);
  if (typeof reply === 'number') return fetchReply(cmd, reply);
  return typeof reply === 'string' ? JSON.parse(reply) : reply;
}

// A kept reply: the shell serves it once and then forgets it.
async function fetchReply(cmd: string, id: number): Promise<unknown> {
  if (!Number.isSafeInteger(id) || id <= 0) throw new Error(`qvManager: the reply to ${cmd} has no valid number`);
  let response: Response;
  try {
    response = await fetch(`/reply/${id}`);
  } catch (e) {
    throw new Error(`qvManager: the reply to ${cmd} could not be read: ${errorText(e)}`);
  }
  if (!response.ok) throw new Error(`qvManager: the reply to ${cmd} could not be read (${response.status})`);
  let read: ReadReply;
  try {
    read = await readReply(unpacked(response));
  } catch (e) {
    throw new Error(`qvManager: the reply to ${cmd} could not be read: ${errorText(e)}`);
  }
  if (!read.framed) return JSON.parse(read.text);
  held = { ...held, [read.assembled.side]: read.assembled.held };
  return read.assembled.reply;
}

// The reply's own text as it arrives: a packed one is unpacked on the way, and a body that does
// not unpack whole (or fails its check) fails the reading.
function unpacked(response: Response): Response {
  if (!response.headers.get('Content-Type')?.startsWith(PACKED_TYPE)) return response;
  if (!response.body) throw new Error('the packed reply has no body');
  return new Response(response.body.pipeThrough(new DecompressionStream('gzip')));
}

type ReadReply = { framed: false; text: string } | { framed: true; assembled: Assembled };

// The reply as it arrives. A framed one goes to an assembler line by line, so that its elements
// are parsed while the rest is still on its way; any other is kept whole.
async function readReply(response: Response): Promise<ReadReply> {
  if (!response.body) return { framed: false, text: await response.text() };
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let head = ''; // the first characters, until they tell whether the reply is framed
  let assembler: FrameAssembler | null = null;
  let lines: LineSplitter | null = null;
  const whole: string[] = [];
  const take = (piece: string) => {
    if (lines) return lines.push(piece);
    if (whole.length > 0) return void whole.push(piece);
    head += piece;
    if (head.length < FRAMES_MARK.length && FRAMES_MARK.startsWith(head)) return;
    if (head.startsWith(FRAMES_MARK)) {
      const a = new FrameAssembler(held);
      assembler = a;
      lines = new LineSplitter((line) => a.line(line));
      lines.push(head);
    } else {
      whole.push(head);
    }
  };
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    take(decoder.decode(value, { stream: true }));
  }
  take(decoder.decode());
  if (lines && assembler) {
    (lines as LineSplitter).end();
    return { framed: true, assembled: (assembler as FrameAssembler).finish() };
  }
  return { framed: false, text: whole.length > 0 ? whole.join('') : head };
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
