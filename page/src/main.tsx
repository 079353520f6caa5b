import { createRoot } from 'react-dom/client';
import { EditorApp } from './EditorApp';

// The same script runs the preview's painting workers, which have no document.
if (typeof document !== 'undefined') createRoot(document.getElementById('root')!).render(<EditorApp />);
