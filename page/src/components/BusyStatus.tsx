import { useEffect, useLayoutEffect, useState } from 'react';
import type { RunningAction } from '../editorStore';

// A quick command is over before the name would be read; showing it anyway only makes the bar flicker.
const SHOW_AFTER_MS = 200;

// The class on the root element that gives every element of the page the busy pointer.
export const BUSY_CURSOR_CLASS = 'busy-cursor';

// The running command's name in the top bar, and the busy pointer over the whole page while it runs.
export function BusyStatus({ running }: { running: RunningAction | null }) {
  const [shown, setShown] = useState<RunningAction | null>(null);

  useEffect(() => {
    if (!running) return;
    const timer = setTimeout(() => setShown(running), SHOW_AFTER_MS);
    return () => clearTimeout(timer);
  }, [running]);

  // On the root element rather than the app, so the margins around it show the pointer too; a layout
  // effect, so the pointer comes and goes in the same frame as the disabled buttons.
  useLayoutEffect(() => {
    if (!running) return;
    const root = document.documentElement;
    root.classList.add(BUSY_CURSOR_CLASS);
    return () => root.classList.remove(BUSY_CURSOR_CLASS);
  }, [running]);

  const label = running !== null && shown === running ? running.label : null;
  // The live region stays in place while empty: a screen reader only announces changes to a region it already knows.
  return (
    <div className="busy-slot" role="status" aria-live="polite">
      {label !== null && (
        <span className="busy-line">
          <span className="busy-spinner" aria-hidden="true" />
          <span className="busy-label">{label}</span>
        </span>
      )}
    </div>
  );
}
