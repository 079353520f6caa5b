import type { DocPayload, DocSide, NodeKind, TreeNode } from '../../src/types';

type NodeOpts = Partial<Omit<TreeNode, 'kind' | 'name' | 'children'>>;

export function node(kind: NodeKind, name: string, opts: NodeOpts = {}, children: TreeNode[] = []): TreeNode {
  return {
    kind,
    name,
    uniqueId: null,
    parentUniqueId: null,
    enabled: null,
    geometrySignature: null,
    outputSummary: null,
    details: {},
    ...opts,
    children,
  };
}

// A screen whose layers get the screen's uniqueId as their parent.
export function screen(uniqueId: string | null, name: string, layers: TreeNode[] = [], opts: NodeOpts = {}): TreeNode {
  return node(
    'screen',
    name,
    { uniqueId, ...opts },
    layers.map((l) => ({ ...l, parentUniqueId: uniqueId })),
  );
}

export function slice(uniqueId: string | null, name: string, opts: NodeOpts = {}): TreeNode {
  return node('slice', name, { uniqueId, ...opts });
}

export function mask(uniqueId: string | null, name: string, opts: NodeOpts = {}): TreeNode {
  return node('mask', name, { uniqueId, ...opts });
}

export function payload(side: DocSide, tree: TreeNode[], opts: Partial<DocPayload> = {}): DocPayload {
  return {
    side,
    filePath: `/data/${side}.xml`,
    summary: {
      side,
      filePath: `/data/${side}.xml`,
      kelvaraVersion: { major: 7, minor: 1, micro: 2, revision: '6120' },
      counts: {
        screens: tree.filter((n) => n.kind === 'screen').length,
        slices: 0,
        masks: 0,
        dmxScreens: 0,
        dmxSlices: 0,
      },
    },
    tree,
    preview: { compositionBounds: null, screens: [] },
    warnings: [],
    dirty: false,
    ...opts,
  };
}
