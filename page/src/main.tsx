import { createRoot } from 'react-dom/client';
import { EditorApp } from './EditorApp';
import { isReplyReader, serveReplies } from './native';
import { paintWorkerScript, servePaints } from './preview/paintPool';

// The same script runs the preview's painting workers and the reply reader, which have no document.
if (isReplyReader()) serveReplies();
else if (typeof document === 'undefined') servePaints();
else {
  paintWorkerScript(import.meta.url);
  createRoot(document.getElementById('root')!).render(<EditorApp />);
}
