import { useLayoutEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { EditorStore } from './editorStore';
import type { InputMaskClipboard } from './types';
import { nativeApi, type NativeApi } from './native';
import { statusesOf } from './logic/matchStatus';
import { dirtyLabel, findNode, otherSide, sideLabel, SIDES } from './logic/tree';
import { ActivityLog } from './components/ActivityLog';
import { AppDialog } from './components/AppDialog';
import { BusyStatus } from './components/BusyStatus';
import { FilePane } from './components/FilePane';
import { EditorContext, type EditorContextValue, type PaneActions } from './components/editorContext';
import { PreviewPanel } from './preview/PreviewPanel';
import { SelectionDetails } from './components/SelectionDetails';

export function EditorApp({ native = nativeApi }: { native?: NativeApi }) {
  const [store] = useState(() => new EditorStore(native));
  const state = useSyncExternalStore(store.subscribe, store.getState);
  const { docs, selection, clipboard, dialog, busy, loads } = state;

  const statuses = useMemo(() => statusesOf(docs.left?.tree, docs.right?.tree), [docs.left?.tree, docs.right?.tree]);
  const projectDirty = Boolean(docs.left?.dirty || docs.right?.dirty);
  const selectedNode = useMemo(() => {
    if (!selection) return undefined;
    const doc = docs[selection.side];
    return doc ? findNode(doc.tree, selection.kind, selection.uniqueId) : undefined;
  }, [selection, docs]);

  // Leaving the page with unexported changes needs the user's confirmation. A layout effect, so the
  // guard is in place before the change is painted: leaving right after it must still ask. Closing
  // qvManager's window does not come here: the shell confirms that itself from the store.
  useLayoutEffect(() => {
    if (!projectDirty) return;
    const guard = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', guard);
    return () => window.removeEventListener('beforeunload', guard);
  }, [projectDirty]);

  const actions: PaneActions = useMemo(
    () => ({
      onSelect: store.select,
      onCopyNode: (side, node) => void store.copyNode(side, node),
      onCopyInputMask: store.copyInputMask,
      onPasteInputMask: (side, node) => void store.requestPaste(side, node),
      onLoad: (side) => void store.load(side),
      onExport: (side) => void store.exportSide(side),
      onUndo: (side) => void store.history(side, 'undo'),
      onRedo: (side) => void store.history(side, 'redo'),
      onSearch: store.setSearchText,
      onTargetScreen: store.setTargetScreen,
    }),
    [store],
  );
  const shared: EditorContextValue = useMemo(
    () => ({ selection, clipboard, busy, actions }),
    [selection, clipboard, busy, actions],
  );

  return (
    <div className="app">
      <header className="panel top-bar">
        <div className="top-bar-text">
          <h1>qvManager</h1>
          <p className="muted">Compare two Quorvane files and copy individual screens, slices, and masks.</p>
        </div>
        {/* The slot is there with or without the line and fits the bar's height, so nothing moves under the pointer. */}
        <div className="clipboard-slot">{clipboard && <ClipboardLine clipboard={clipboard} />}</div>
        <BusyStatus running={state.running} />
        <span className={`status-badge ${projectDirty ? 'dirty' : 'clean'}`}>{dirtyLabel(projectDirty)}</span>
      </header>

      <EditorContext.Provider value={shared}>
        <div className="panes">
          {SIDES.map((side) => (
            <FilePane
              key={side}
              side={side}
              doc={docs[side]}
              searchText={state.searchText[side]}
              targetScreen={state.targetScreens[side]}
              statuses={statuses[side]}
              otherLoaded={docs[otherSide(side)] !== undefined}
            />
          ))}
        </div>
      </EditorContext.Provider>

      {/* Geometry preview: its own component, fed only these three props. */}
      <PreviewPanel docs={docs} selection={selection} onSelectNode={store.select} loads={loads} />

      <SelectionDetails node={selectedNode} />
      <ActivityLog lines={state.activity} />

      {dialog && (
        <AppDialog
          key={dialog.kind}
          dialog={dialog}
          onClose={store.closeDialog}
          onConfirm={() => void store.confirmDialog()}
        />
      )}
    </div>
  );
}

function ClipboardLine({ clipboard }: { clipboard: InputMaskClipboard }) {
  const text = `Input mask clipboard: ${sideLabel(clipboard.sourceSide)} slice "${clipboard.sourceSliceName}" ready to paste on ${sideLabel(otherSide(clipboard.sourceSide))}.`;
  return (
    <p className="clipboard-line" title={text}>
      {text}
    </p>
  );
}
