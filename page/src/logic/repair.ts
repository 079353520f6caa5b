import type { DocPayload, InputMaskClipboard, SideMap } from '../types';
import { findNode, screenOptions, SIDES } from './tree';

// After a payload change each loaded side targets one of its own screens: the old choice when it
// still exists, else the first. Returns the same object when nothing changed.
export function repairTargetScreens(docs: SideMap<DocPayload>, targets: SideMap<string>): SideMap<string> {
  let next = targets;
  for (const side of SIDES) {
    const doc = docs[side];
    if (!doc) continue;
    const screens = screenOptions(doc.tree);
    const current = targets[side];
    let wanted = current;
    if (screens.length === 0) wanted = undefined;
    else if (current === undefined || !screens.some((s) => s.uniqueId === current)) wanted = screens[0].uniqueId;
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
