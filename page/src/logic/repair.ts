import type { DocPayload, InputMaskClipboard, SideMap, TreeNode } from '../types';
import { findNode, screenOptions, SIDES } from './tree';

interface ScreenIds {
  first: string | undefined;
  all: Set<string>;
}

// Every change of the docs repairs the targets, an export's flip of dirty too, so each tree's
// screen ids are gathered once. Payload trees are never changed in place.
const screenIdsCache = new WeakMap<readonly TreeNode[], ScreenIds>();

function screenIdsOf(tree: readonly TreeNode[]): ScreenIds {
  let ids = screenIdsCache.get(tree);
  if (!ids) {
    const options = screenOptions(tree);
    ids = { first: options[0]?.uniqueId, all: new Set(options.map((s) => s.uniqueId)) };
    screenIdsCache.set(tree, ids);
  }
  return ids;
}

// After a payload change each loaded side targets one of its own screens: the old choice when it
// still exists, else the first. Returns the same object when nothing changed.
export function repairTargetScreens(docs: SideMap<DocPayload>, targets: SideMap<string>): SideMap<string> {
  let next = targets;
  for (const side of SIDES) {
    const doc = docs[side];
    if (!doc) continue;
    const screens = screenIdsOf(doc.tree);
    const current = targets[side];
    let wanted = current;
    if (screens.first === undefined) wanted = undefined;
    else if (current === undefined || !screens.all.has(current)) wanted = screens.first;
    if (wanted === current) continue;
    if (next === targets) next = { ...targets };
    if (wanted === undefined) delete next[side];
    else next[side] = wanted;
  }
  return next;
}

// A clipboard whose source slice is gone (undo, reload) can no longer be pasted.
export function repairClipboard(
  docs: SideMap<DocPayload>,
  clipboard: InputMaskClipboard | null,
): InputMaskClipboard | null {
  if (clipboard === null) return null;
  const source = docs[clipboard.sourceSide];
  if (!source || !findNode(source.tree, 'slice', clipboard.sourceSliceUniqueId)) return null;
  return clipboard;
}
