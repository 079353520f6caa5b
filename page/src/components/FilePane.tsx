import { useId, useMemo } from 'react';
import type { DocPayload, DocSide } from '../types';
import type { StatusMap } from '../logic/matchStatus';
import { dmxText, versionText } from '../logic/display';
import { dirtyLabel, screenOptions, sideLabel } from '../logic/tree';
import { NodeTree } from './NodeTree';
import { useEditor } from './editorContext';

export interface FilePaneProps {
  side: DocSide;
  doc: DocPayload | undefined;
  searchText: string;
  targetScreen: string | undefined;
  statuses: StatusMap;
  otherLoaded: boolean;
}

export function FilePane(props: FilePaneProps) {
  const { side, doc } = props;
  const { busy, actions } = useEditor();
  const label = sideLabel(side);
  const ids = useId();
  const docBusy = busy || !doc;
  return (
    <section className={`panel file-pane file-pane-${side}`} data-side={side}>
      <header className="pane-header">
        <div className="pane-title">
          <h2>{label} File</h2>
          <p className="file-path" title={doc?.filePath ?? undefined}>
            {doc?.filePath ?? 'No XML loaded'}
          </p>
        </div>
        <div className="pane-buttons">
          <button type="button" className="primary-btn" disabled={busy} onClick={() => actions.onLoad(side)}>
            Load XML
          </button>
          <button type="button" disabled={docBusy} onClick={() => actions.onExport(side)}>
            Export...
          </button>
          <button type="button" disabled={docBusy} onClick={() => actions.onUndo(side)}>
            Undo
          </button>
          <button type="button" disabled={docBusy} onClick={() => actions.onRedo(side)}>
            Redo
          </button>
        </div>
      </header>
      {doc ? (
        <LoadedPane {...props} doc={doc} ids={ids} />
      ) : (
        <p className="pane-empty muted">Load a Kelvara Quorvane XML file to start compare/copy workflows.</p>
      )}
    </section>
  );
}

function LoadedPane({
  side,
  doc,
  ids,
  searchText,
  targetScreen,
  statuses,
  otherLoaded,
}: FilePaneProps & { doc: DocPayload; ids: string }) {
  const { actions } = useEditor();
  const { kelvaraVersion, counts } = doc.summary;
  const screens = useMemo(() => screenOptions(doc.tree), [doc.tree]);
  return (
    <>
      <div className="summary-grid">
        <SummaryCell label="Version" value={versionText(kelvaraVersion)} />
        <SummaryCell label="Screens" value={String(counts.screens)} />
        <SummaryCell label="Slices" value={String(counts.slices)} />
        <SummaryCell label="Masks" value={String(counts.masks)} />
        <SummaryCell label="DMX" value={dmxText(counts)} />
        <SummaryCell
          label="Status"
          value={dirtyLabel(doc.dirty)}
          valueClass={doc.dirty ? 'status-dirty' : 'status-clean'}
        />
      </div>
      <div className="pane-controls">
        <label className="field" htmlFor={`${ids}-search`}>
          <span>Search</span>
          <input
            id={`${ids}-search`}
            type="search"
            placeholder="Find screens, slices, masks..."
            value={searchText}
            onChange={(e) => actions.onSearch(side, e.target.value)}
          />
        </label>
        <label className="field" htmlFor={`${ids}-target`}>
          <span>Target screen for incoming slice/mask copy</span>
          <select
            id={`${ids}-target`}
            value={targetScreen ?? ''}
            onChange={(e) => actions.onTargetScreen(side, e.target.value)}
          >
            {screens.map((s, i) => (
              <option key={`${i}:${s.uniqueId}`} value={s.uniqueId}>
                {s.name}
              </option>
            ))}
          </select>
        </label>
      </div>
      <NodeTree side={side} tree={doc.tree} searchText={searchText} statuses={statuses} otherLoaded={otherLoaded} />
      {doc.warnings.length > 0 && (
        <div className="warnings-block">
          <h3>Validation warnings</h3>
          <ul>
            {doc.warnings.map((w, i) => (
              <li key={i}>{w}</li>
            ))}
          </ul>
        </div>
      )}
    </>
  );
}

function SummaryCell({ label, value, valueClass }: { label: string; value: string; valueClass?: string }) {
  return (
    <div className="summary-cell">
      <span className="summary-label">{label}</span>
      <span className={`summary-value${valueClass ? ` ${valueClass}` : ''}`}>{value}</span>
    </div>
  );
}
