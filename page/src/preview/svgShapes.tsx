// The SVG drawing's parts: the grid tiles and per-slice definitions, the composition's outline, and
// each screen's frame and shapes. Each part is memoised on its own props, so a tick or a switch
// redraws only the screens it changes.
import { Fragment, memo } from 'react';
import type { DocSide, PreviewBounds, PreviewScreen, SelectionRef } from '../types';
import {
  centroid,
  defId,
  GRID_TILE,
  gridTint,
  isSelected,
  layerColor,
  layerHue,
  layerTint,
  pointsAttr,
  screenShapes,
  type MapMode,
  type Shape,
} from './preview';
import type { FrameLine } from './paint';

// The hues of the slices drawn, as one key: each hue's grid tile is drawn once and every slice's
// own pattern takes its tile from there.
export function sliceHues(shapes: readonly Shape[]): string {
  const hues = new Set<number>();
  for (const s of shapes) if (s.role === 'primary' && s.layer.kind === 'slice') hues.add(layerHue(s.layer.uniqueId));
  return [...hues].sort((a, b) => a - b).join(' ');
}

export const Tiles = memo(function Tiles({ side, hues }: { side: DocSide; hues: string }) {
  if (hues === '') return null;
  return (
    <>
      {hues.split(' ').map((hue) => {
        const color = `hsl(${hue}, 70%, 48%)`;
        return (
          <pattern key={hue} id={tileId(side, hue)} width={GRID_TILE} height={GRID_TILE} patternUnits="userSpaceOnUse">
            <rect width={GRID_TILE} height={GRID_TILE} fill={color} fillOpacity={0.2} />
            <path d="M 0 0 L 40 0 L 40 40" fill="none" stroke={color} strokeOpacity={0.9} strokeWidth={2} />
            <path d="M 20 0 L 20 40 M 0 20 L 40 20" fill="none" stroke={color} strokeOpacity={0.5} strokeWidth={1.2} />
          </pattern>
        );
      })}
    </>
  );
});

function tileId(side: DocSide, hue: number | string): string {
  return `slice-tile-${side}-${hue}`;
}

// Each slice's own grid pattern (drawn by its hue's tile) while grids are drawn, and its clip
// shape where its mask outlines are clipped to it. A definition nothing draws with is left out:
// thousands of them cost the browser much work (the embedded view most of all).
export const ScreenDefinitions = memo(function ScreenDefinitions({
  side,
  screen,
  mapMode,
  grid,
}: {
  side: DocSide;
  screen: PreviewScreen;
  mapMode: MapMode;
  grid: boolean;
}) {
  return (
    <g>
      {screenShapes(screen, mapMode).map((shape, i) => {
        if (shape.role !== 'primary' || shape.layer.kind !== 'slice') return null;
        const { uniqueId } = shape.layer;
        const clips = mapMode === 'input' && shape.layer.maskPolygons.length > 0;
        return (
          <Fragment key={i}>
            {grid && <pattern id={defId('slice-grid', side, uniqueId)} href={`#${tileId(side, layerHue(uniqueId))}`} />}
            {clips && (
              <clipPath id={defId('slice-primary', side, uniqueId)}>
                <polygon points={pointsAttr(shape.polygon)} />
              </clipPath>
            )}
          </Fragment>
        );
      })}
    </g>
  );
});

export function Composition({ bounds }: { bounds: PreviewBounds }) {
  return (
    <g className="preview-composition">
      <rect
        x={bounds.minX}
        y={bounds.minY}
        width={bounds.width}
        height={bounds.height}
        fill="transparent"
        stroke="#80ffd2"
        strokeWidth={2}
        strokeDasharray="12 6"
      />
      <text x={bounds.minX + 10} y={bounds.minY + 30} fontSize={20} fontWeight="bold" className="preview-text">
        Full Composition
      </text>
    </g>
  );
}

// The frame lines, each drawn once below every screen's name; each screen's own frame, with its
// line unpainted, takes the pointer.
export const FrameLines = memo(function FrameLines({ lines }: { lines: readonly FrameLine[] }) {
  return (
    <g className="preview-frame-lines">
      {lines.map((l, i) => (
        <rect
          key={i}
          x={l.x}
          y={l.y}
          width={l.w}
          height={l.h}
          fill="none"
          stroke={l.selected ? '#80ffd2' : '#2a5244'}
          strokeWidth={l.selected ? 2 : 1}
          strokeDasharray="8 6"
        />
      ))}
    </g>
  );
});

export const ScreenFrame = memo(function ScreenFrame({
  screen,
  run,
  selected,
}: {
  screen: PreviewScreen;
  run: number;
  selected: boolean;
}) {
  const b = screen.bounds;
  return (
    <g className="preview-screen" data-run={run || undefined}>
      <rect
        className="preview-frame"
        data-kind="screen"
        data-uid={screen.uniqueId}
        x={b.minX}
        y={b.minY}
        width={b.width}
        height={b.height}
        fill="transparent"
        stroke={selected ? '#80ffd2' : '#2a5244'}
        strokeOpacity={0}
        strokeWidth={selected ? 2 : 1}
        strokeDasharray="8 6"
      />
      <text x={b.minX + 10} y={b.minY + 20} fontSize={18} className="preview-text preview-screen-name">
        {screen.name}
      </text>
    </g>
  );
});

interface ScreenLayersProps {
  side: DocSide;
  screen: PreviewScreen;
  // The drawing run the screen first appeared in (0 when it appeared at once).
  run: number;
  mapMode: MapMode;
  labels: boolean;
  // Whether slices are filled with their grid pattern or, too small for it, with its mean tint.
  grid: boolean;
  // Whether each shape carries its tooltip from the start; otherwise it gets it when first hovered.
  titles: boolean;
  // The selection when it is one of this screen's layers.
  selected: SelectionRef | null;
}

// One screen's shapes in order, each with its label; it changes only with its own props. What
// every shape or label draws alike comes from the stylesheet: tens of thousands of them are drawn
// at once, and each attribute costs every one of them.
export const ScreenLayers = memo(function ScreenLayers({
  side,
  screen,
  run,
  mapMode,
  labels,
  grid,
  titles,
  selected,
}: ScreenLayersProps) {
  const input = mapMode === 'input';
  return (
    <g className="preview-layers" data-run={run || undefined}>
      {screenShapes(screen, mapMode).map((shape, i) => {
        const { layer, polygon, role } = shape;
        const slice = layer.kind === 'slice';
        const isSel = isSelected(selected, side, layer.kind, layer.uniqueId);
        const fill = slice
          ? grid
            ? `url(#${defId('slice-grid', side, layer.uniqueId)})`
            : gridTint(layer.uniqueId)
          : layerTint(layer.uniqueId, role === 'mask' ? 34 / 255 : 68 / 255);
        // A slice with an input mask is dimmed so the mask outlines over it stay readable.
        const dimmed = input && slice && role === 'primary' && layer.maskPolygons.length > 0;
        const clipped = input && slice && role === 'mask' && layer.inputPolygon !== null;
        const c = labels && role === 'primary' ? centroid(polygon) : null;
        return (
          <Fragment key={i}>
            <polygon
              className={isSel ? 'preview-shape selected' : 'preview-shape'}
              data-kind={layer.kind}
              data-uid={layer.uniqueId}
              data-role={role}
              points={pointsAttr(polygon)}
              fill={fill}
              fillOpacity={dimmed ? 0.3 : 1}
              stroke={layerColor(layer.uniqueId)}
              strokeWidth={isSel ? 4 : 2}
              strokeDasharray={role === 'mask' ? '8 4' : undefined}
              clipPath={clipped ? `url(#${defId('slice-primary', side, layer.uniqueId)})` : undefined}
              filter={isSel ? `url(#preview-shadow-${side})` : undefined}
            >
              {titles && <title>{layer.name}</title>}
            </polygon>
            {c && (
              <text x={c.x} y={c.y} className="preview-label">
                {layer.name}
              </text>
            )}
          </Fragment>
        );
      })}
    </g>
  );
});
