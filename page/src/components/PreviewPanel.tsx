// Slot for the geometry preview. EditorApp renders it between the file panes and the selection
// details and hands it exactly these props; the preview itself replaces this body.
import type { DocPayload, SelectionRef, SideMap } from '../types';

export interface PreviewPanelProps {
  docs: SideMap<DocPayload>;
  selection: SelectionRef | null;
  onSelectNode: (ref: SelectionRef) => void;
}

export function PreviewPanel(_props: PreviewPanelProps) {
  return (
    <section className="panel preview-panel">
      <h2>Geometry Preview</h2>
      <p className="muted">Rectangles and masks preview for input/output mapping.</p>
    </section>
  );
}
