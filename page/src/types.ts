// Records exchanged with the native side, under the keys it writes and reads.

export type DocSide = 'left' | 'right';
export type NodeKind = 'screen' | 'slice' | 'mask' | 'dmxScreen' | 'dmxSlice';

export interface KelvaraVersion {
  major: number;
  minor: number;
  micro: number;
  revision: string;
}

export interface Counts {
  screens: number;
  slices: number;
  masks: number;
  dmxScreens: number;
  dmxSlices: number;
}

export interface XmlDocSummary {
  side: DocSide;
  filePath: string | null;
  kelvaraVersion: KelvaraVersion;
  counts: Counts;
}

export interface TreeNode {
  kind: NodeKind;
  name: string;
  uniqueId: string | null;
  parentUniqueId: string | null;
  enabled: boolean | null;
  geometrySignature: string | null;
  outputSummary: string | null;
  details: Record<string, string>;
  children: TreeNode[];
}

export interface PreviewPoint {
  x: number | null;
  y: number | null;
}

export interface PreviewPolygon {
  points: PreviewPoint[];
}

export interface PreviewBounds {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
  width: number;
  height: number;
}

export interface PreviewLayer {
  shapeId: string;
  kind: NodeKind;
  uniqueId: string;
  parentScreenUniqueId: string;
  name: string;
  enabled: boolean | null;
  inputPolygon: PreviewPolygon | null;
  outputPolygon: PreviewPolygon | null;
  maskPolygons: PreviewPolygon[];
}

export interface PreviewScreen {
  uniqueId: string;
  name: string;
  bounds: PreviewBounds;
  layers: PreviewLayer[];
}

export interface PreviewDoc {
  compositionBounds: PreviewBounds | null;
  screens: PreviewScreen[];
}

export interface DocPayload {
  side: DocSide;
  filePath: string | null;
  summary: XmlDocSummary;
  tree: TreeNode[];
  preview: PreviewDoc;
  warnings: string[];
  dirty: boolean;
}

export interface TreeNodeRef {
  side: DocSide;
  kind: NodeKind;
  uniqueId: string;
  parentUniqueId: string | null;
}

export interface CopyOperation {
  source: TreeNodeRef;
  targetSide: DocSide;
  targetScreenUniqueId?: string;
  collisionPolicy: 'autoRenameRemap';
}

export interface InputMaskCopyOperation {
  sourceSide: DocSide;
  sourceSliceUniqueId: string;
  targetSide: DocSide;
  targetSliceUniqueId: string;
  allowOverwrite: boolean;
}

export interface Remap {
  oldToNewUniqueId: Record<string, string>;
  oldToNewIdHash: Record<string, string>;
}

export interface CopyResult {
  applied: boolean;
  warnings: string[];
  remap: Remap;
}

export interface CopyResponse {
  target: DocPayload;
  result: CopyResult;
}

export interface SaveResult {
  side: DocSide;
  path: string;
  dirty: boolean;
  warnings: string[];
}

export interface ValidateSideResult {
  warnings: string[];
}

// The page's own records.

export interface SelectionRef {
  side: DocSide;
  kind: NodeKind;
  uniqueId: string;
}

export interface InputMaskClipboard {
  sourceSide: DocSide;
  sourceSliceUniqueId: string;
  sourceSliceName: string;
}

export type AppDialog =
  | { kind: 'confirmOverwrite'; targetSide: DocSide; targetSliceUniqueId: string; targetSliceName: string }
  | { kind: 'confirmLoad'; side: DocSide }
  | { kind: 'error'; title: string; message: string };

export type MatchStatus = 'only-in-left' | 'only-in-right' | 'present-in-both' | 'unsupported';

export type SideMap<T> = Partial<Record<DocSide, T>>;
