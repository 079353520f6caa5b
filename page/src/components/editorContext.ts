import { createContext, useContext } from 'react';
import type { DocSide, InputMaskClipboard, SelectionRef, TreeNode } from '../types';

// The operations the panes and their rows start; the flows themselves live in the store.
export interface PaneActions {
  onSelect: (ref: SelectionRef) => void;
  onCopyNode: (side: DocSide, node: TreeNode) => void;
  onCopyInputMask: (side: DocSide, node: TreeNode) => void;
  onPasteInputMask: (side: DocSide, node: TreeNode) => void;
  onLoad: (side: DocSide) => void;
  onExport: (side: DocSide) => void;
  onUndo: (side: DocSide) => void;
  onRedo: (side: DocSide) => void;
  onSearch: (side: DocSide, text: string) => void;
  onTargetScreen: (side: DocSide, uniqueId: string) => void;
}

// What every pane and row reads from the page, whichever side it shows.
export interface EditorContextValue {
  selection: SelectionRef | null;
  clipboard: InputMaskClipboard | null;
  busy: boolean;
  actions: PaneActions;
}

export const EditorContext = createContext<EditorContextValue | null>(null);

export function useEditor(): EditorContextValue {
  const value = useContext(EditorContext);
  if (!value) throw new Error('a pane is rendered outside EditorApp');
  return value;
}
