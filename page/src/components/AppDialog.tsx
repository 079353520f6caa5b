import type { AppDialog as AppDialogState } from '../types';
import { sideLabel } from '../logic/tree';

export interface AppDialogProps {
  dialog: AppDialogState;
  onClose: () => void;
  onConfirmOverwrite: () => void;
}

export function AppDialog({ dialog, onClose, onConfirmOverwrite }: AppDialogProps) {
  return (
    <div className="dialog-backdrop" onClick={onClose}>
      <div className="dialog" role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
        {dialog.kind === 'confirmOverwrite' ? (
          <>
            <h2>Overwrite Input Mask?</h2>
            <p>
              {`Warning: this action will overwrite the current input mask on ${sideLabel(dialog.targetSide)} slice "${dialog.targetSliceName}".`}
            </p>
            <div className="dialog-actions">
              <button type="button" onClick={onClose}>
                Cancel
              </button>
              <button type="button" className="danger-btn" onClick={onConfirmOverwrite}>
                Overwrite and Paste
              </button>
            </div>
          </>
        ) : (
          <>
            <h2>{dialog.title}</h2>
            <p>{dialog.message}</p>
            <div className="dialog-actions">
              <button type="button" onClick={onClose}>
                Close
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
