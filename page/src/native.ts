// The one module that knows how the page reaches the native side.
//
// Inside the desktop window the shell registers the script message handler "qv" with reply:
// the page posts {cmd, args} with the arguments as JSON text (JavaScriptCore objects do not keep
// key order), and the promise resolves with the reply as JSON text or rejects with an Error whose
// message is the error text. A test can bind window.__qvInvoke(cmd, args) instead, resolving with
// the reply value itself.

import { errorText } from './logic/errors';
import type { NativeApi, OpenDialogOptions, SaveDialogOptions } from './editorStore';

interface ScriptMessageHandler {
  postMessage(message: { cmd: string; args: string }): Promise<unknown>;
}

declare global {
  interface Window {
    __qvInvoke?: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
    webkit?: { messageHandlers?: { qv?: ScriptMessageHandler } };
  }
}

async function call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  if (typeof window.__qvInvoke === 'function') return window.__qvInvoke(cmd, args);
  const handler = window.webkit?.messageHandlers?.qv;
  if (!handler) throw new Error(`Native bridge unavailable for command ${cmd}`);
  const reply = await handler.postMessage({ cmd, args: JSON.stringify(args) });
  return typeof reply === 'string' ? JSON.parse(reply) : reply;
}

// Calls a native command; a rejection always arrives as the error text.
export async function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  try {
    return await call(cmd, args);
  } catch (e) {
    throw errorText(e);
  }
}

// Resolves with the chosen path, or null when the user cancels.
export function openDialog(options: OpenDialogOptions): Promise<unknown> {
  return invoke('plugin:dialog|open', { options });
}

export function saveDialog(options: SaveDialogOptions): Promise<unknown> {
  return invoke('plugin:dialog|save', { options });
}

export const nativeApi: NativeApi = { invoke, openDialog, saveDialog };
