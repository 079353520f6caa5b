import { useId, useLayoutEffect, useRef, type RefObject } from 'react';
import type { AppDialog as AppDialogState } from '../types';
import { sideLabel } from '../logic/tree';

export interface AppDialogProps {
  dialog: AppDialogState;
  onClose: () => void;
  // The dialog's confirming button; only the confirmation forms have one.
  onConfirm: () => void;
}

interface DialogText {
  title: string;
  message: string;
  confirm?: string;
}

function dialogText(dialog: AppDialogState): DialogText {
  switch (dialog.kind) {
    case 'confirmOverwrite':
      return {
        title: 'Overwrite Input Mask?',
        message: `Warning: this action will overwrite the current input mask on ${sideLabel(dialog.targetSide)} slice "${dialog.targetSliceName}".`,
        confirm: 'Overwrite and Paste',
      };
    case 'confirmLoad':
      return {
        title: 'Discard Unexported Changes?',
        message: `${sideLabel(dialog.side)} has changes that were not exported. Loading another file discards them and their undo history.`,
        confirm: 'Discard and Load',
      };
    case 'error':
      return { title: dialog.title, message: dialog.message };
  }
}

export function AppDialog({ dialog, onClose, onConfirm }: AppDialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useModalFocus(box, onClose);
  const text = dialogText(dialog);
  return (
    <div className="dialog-backdrop" onClick={onClose}>
      <div
        ref={box}
        className="dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onClick={(e) => e.stopPropagation()}
      >
        <h2 id={titleId}>{text.title}</h2>
        <p>{text.message}</p>
        <div className="dialog-actions">
          {/* The safe choice looks like the default, as it has the focus from the start. */}
          <button type="button" className="primary-btn" onClick={onClose}>
            {text.confirm ? 'Cancel' : 'Close'}
          </button>
          {text.confirm && (
            <button type="button" className="danger-btn" onClick={onConfirm}>
              {text.confirm}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

const FOCUSABLE =
  'button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), a[href], [tabindex]:not([tabindex="-1"])';

function focusables(box: HTMLElement): HTMLElement[] {
  return Array.from(box.querySelectorAll<HTMLElement>(FOCUSABLE));
}

// A modal dialog holds the keyboard: focus starts on its first button (Cancel or Close, so a
// stray Enter never confirms), Tab and Shift+Tab cycle inside it, Escape closes it, and on
// close focus goes back to where it was.
function useModalFocus(box: RefObject<HTMLDivElement | null>, onEscape: () => void): void {
  const escape = useRef(onEscape);
  useLayoutEffect(() => {
    escape.current = onEscape;
  });
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const focusFirst = () => (focusables(el)[0] ?? el).focus();
    // Opened from the keyboard, the dialog starts with its focus shown.
    if (before?.matches(':focus-visible')) el.setAttribute('data-keyboard', '');
    focusFirst();

    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        escape.current();
        return;
      }
      if (e.key !== 'Tab') return;
      e.preventDefault();
      // Focus moved by script is not always shown as keyboard focus (web views differ): the
      // dialog says itself that the keyboard is in use, and the stylesheet rings the focus.
      el.setAttribute('data-keyboard', '');
      const items = focusables(el);
      if (items.length === 0) return el.focus();
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : (at + 1) % items.length;
      items[next].focus();
    };
    // Whatever moves focus out (a script, a click that lands behind) brings it straight back.
    const onFocusIn = (e: FocusEvent) => {
      if (!el.contains(e.target as Node)) focusFirst();
    };
    const onPointerDown = () => el.removeAttribute('data-keyboard');
    document.addEventListener('keydown', onKeyDown, true);
    document.addEventListener('focusin', onFocusIn);
    document.addEventListener('pointerdown', onPointerDown, true);
    return () => {
      document.removeEventListener('keydown', onKeyDown, true);
      document.removeEventListener('focusin', onFocusIn);
      document.removeEventListener('pointerdown', onPointerDown, true);
      restoreFocus(before);
    };
  }, [box]);
}

// The element may have been disabled meanwhile (a flow started on close); its row then takes focus.
function restoreFocus(el: HTMLElement | null): void {
  if (!el || !el.isConnected) return;
  el.focus();
  if (document.activeElement !== el) el.parentElement?.closest<HTMLElement>('[tabindex]')?.focus();
}
