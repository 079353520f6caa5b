import { createRoot } from 'react-dom/client';
import { EditorApp } from './EditorApp';
import { paintWorkerScript, servePaints } from './preview/paintPool';

// The same script runs the preview's painting workers, which have no document.
if (typeof document === 'undefined') servePaints();
else {
  paintWorkerScript(import.meta.url);
  createRoot(document.getElementById('root')!).render(<EditorApp />);
}
