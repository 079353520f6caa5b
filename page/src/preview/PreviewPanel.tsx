// Geometry preview below the file panes: layout, per-side controls, and one canvas per shown side.
import { memo, useCallback, useId, useLayoutEffect, useMemo, useState, type ComponentProps } from 'react';
import type { DocPayload, DocSide, PreviewScreen, SelectionRef, SideMap } from '../types';
import { sideLabel, SIDES } from '../logic/tree';
import { useScrollView } from '../components/scrollView';
import {
  initialPanelState,
  repairPanel,
  revealSelection,
  rowWindow,
  selectionHidden,
  toggleInputScreen,
  updateSide,
  type InputScope,
  type Layout,
  type MapMode,
  type PanelState,
  type SideChoices,
} from './preview';
import { PreviewCanvas } from './PreviewCanvas';

export interface PreviewPanelProps {
  docs: SideMap<DocPayload>;
  selection: SelectionRef | null;
  onSelectNode: (ref: SelectionRef) => void;
  // The store's load count per side: a loaded document starts with all its screens ticked.
  loads?: PanelState['loads'];
}

// A side that is not loaded has no screens; one shared list keeps that answer stable.
const NO_SCREENS: readonly PreviewScreen[] = [];

export function PreviewPanel({ docs, selection, onSelectNode, loads }: PreviewPanelProps) {
  const [stored, setStored] = useState<PanelState>(initialPanelState);
  const screens = {
    left: docs.left?.preview.screens ?? NO_SCREENS,
    right: docs.right?.preview.screens ?? NO_SCREENS,
  };
  // Repaired while rendering, so a canvas never draws with a screen choice its side no longer has.
  const state = repairPanel(stored, screens, loads);
  if (state !== stored) setStored(state);

  const change = useCallback(
    (side: DocSide, patch: Partial<SideChoices>) => setStored((s) => updateSide(s, side, patch)),
    [],
  );
  const ids = useId();
  const hidden = selectionHidden(state.layout, state.singleSide, selection);
  const shown = state.layout === 'split' ? SIDES : [state.singleSide];

  return (
    <section className="panel preview-panel">
      <header className="preview-header">
        <div>
          <h2>Geometry Preview</h2>
          <p className="muted">Rectangles and masks preview for input/output mapping.</p>
        </div>
        <div className="preview-layout-controls">
          <Choice
            id={`${ids}-layout`}
            label="Layout"
            value={state.layout}
            onChange={(e) => setStored((s) => ({ ...s, layout: e.target.value as Layout }))}
          >
            <option value="split">Split (Left + Right)</option>
            <option value="single">Single</option>
          </Choice>
          {state.layout === 'single' && (
            <Choice
              id={`${ids}-side`}
              label="Side"
              value={state.singleSide}
              onChange={(e) => setStored((s) => ({ ...s, singleSide: e.target.value as DocSide }))}
            >
              <option value="left">Left</option>
              <option value="right">Right</option>
            </Choice>
          )}
        </div>
      </header>

      {hidden && selection && (
        <div className="preview-side-hint">
          <span>{`Selection is on the ${sideLabel(selection.side)} side, which is hidden in Single layout.`}</span>
          <button type="button" onClick={() => setStored((s) => ({ ...s, singleSide: selection.side }))}>
            Reveal Selection Side
          </button>
        </div>
      )}

      <div className={`preview-sides preview-sides-${state.layout}`}>
        {shown.map((side) => (
          <PreviewSide
            // Switching the layout rebuilds the canvases, which then start from the fitted view.
            key={`${state.layout}-${side}`}
            side={side}
            screens={screens[side]}
            compositionBounds={docs[side]?.preview.compositionBounds ?? null}
            choices={state.sides[side]}
            selection={selection}
            onChange={change}
            onSelectNode={onSelectNode}
            onReveal={() => setStored((s) => revealSelection(s, side, screens[side], selection))}
          />
        ))}
      </div>
    </section>
  );
}

interface PreviewSideProps {
  side: DocSide;
  screens: readonly PreviewScreen[];
  compositionBounds: DocPayload['preview']['compositionBounds'];
  choices: SideChoices;
  selection: SelectionRef | null;
  onChange: (side: DocSide, patch: Partial<SideChoices>) => void;
  onSelectNode: (ref: SelectionRef) => void;
  onReveal: () => void;
}

function PreviewSide({
  side,
  screens,
  compositionBounds,
  choices,
  selection,
  onChange,
  onSelectNode,
  onReveal,
}: PreviewSideProps) {
  const ids = useId();
  const { mapMode, inputScope } = choices;
  const tickList = mapMode === 'input' && inputScope === 'all';
  return (
    <div className={`preview-side preview-side-${side}`} data-side={side}>
      <h3>{sideLabel(side)} Preview</h3>
      <div className="preview-controls">
        <Choice
          id={`${ids}-map`}
          label="Map"
          value={mapMode}
          onChange={(e) => onChange(side, { mapMode: e.target.value as MapMode })}
        >
          <option value="input">Input</option>
          <option value="output">Output</option>
        </Choice>
        {mapMode === 'input' && (
          <Choice
            id={`${ids}-scope`}
            label="Input Scope"
            value={inputScope}
            onChange={(e) => onChange(side, { inputScope: e.target.value as InputScope })}
          >
            <option value="one">One Screen</option>
            <option value="all">All Selected Screens</option>
          </Choice>
        )}
        {tickList ? (
          <ScreenTicks
            screens={screens}
            ticked={choices.inputScreens}
            onToggle={(uniqueId) => onChange(side, { inputScreens: toggleInputScreen(choices.inputScreens, uniqueId) })}
          />
        ) : (
          <Choice
            id={`${ids}-screen`}
            label="Screen"
            value={choices.chosenScreen ?? ''}
            onChange={(e) => onChange(side, { chosenScreen: e.target.value })}
          >
            <ScreenOptions screens={screens} />
          </Choice>
        )}
      </div>
      <PreviewCanvas
        side={side}
        screens={screens}
        mapMode={mapMode}
        compositionBounds={compositionBounds}
        inputScope={inputScope}
        selectedScreenId={choices.chosenScreen}
        selectedInputScreenIds={choices.inputScreens}
        selection={selection}
        onSelectNode={onSelectNode}
        onRevealSelection={onReveal}
      />
    </div>
  );
}

// Height of one row of the tick list; the stylesheet draws the same.
const TICK_ROW = 22;
// Rows drawn above and below the visible ones, so a scroll rarely shows an empty band.
const TICK_OVERSCAN = 12;

interface ScreenTicksProps {
  screens: readonly PreviewScreen[];
  ticked: readonly string[];
  onToggle: (uniqueId: string) => void;
}

// The "Screens in Input Map" list draws only the rows in and near its view: a document can have
// thousands of screens.
function ScreenTicks({ screens, ticked, onToggle }: ScreenTicksProps) {
  const { area, view, measure } = useScrollView(0);
  useLayoutEffect(measure, [measure, screens.length]);
  const tickedSet = useMemo(() => new Set(ticked), [ticked]);
  const { first, end } = rowWindow(screens.length, view.top, view.height, TICK_ROW, TICK_OVERSCAN);
  return (
    <fieldset className="preview-screen-ticks">
      <legend>Screens in Input Map</legend>
      <div className="preview-tick-list" ref={area} onScroll={measure}>
        <div className="preview-tick-rows" style={{ height: screens.length * TICK_ROW }}>
          {screens.slice(first, end).map((s, k) => (
            <label key={`${first + k}:${s.uniqueId}`} className="preview-tick" style={{ top: (first + k) * TICK_ROW }}>
              <input type="checkbox" checked={tickedSet.has(s.uniqueId)} onChange={() => onToggle(s.uniqueId)} />
              <span>{s.name}</span>
            </label>
          ))}
        </div>
      </div>
    </fieldset>
  );
}

// The screen choice's options change only with the screens, not with each choice.
const ScreenOptions = memo(function ScreenOptions({ screens }: { screens: readonly PreviewScreen[] }) {
  return (
    <>
      {screens.map((s, i) => (
        <option key={`${i}:${s.uniqueId}`} value={s.uniqueId}>
          {s.name}
        </option>
      ))}
    </>
  );
});

// A labelled choice; the label sits beside the select so the select's name is the label alone.
function Choice({ id, label, children, ...rest }: { id: string; label: string } & ComponentProps<'select'>) {
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <select id={id} {...rest}>
        {children}
      </select>
    </div>
  );
}
