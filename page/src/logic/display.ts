import type { Counts, KelvaraVersion, TreeNode } from '../types';

export function versionText(v: KelvaraVersion): string {
  return `${v.major}.${v.minor}.${v.micro} (rev ${v.revision})`;
}

export function dmxText(c: Counts): string {
  return `${c.dmxScreens} screen(s), ${c.dmxSlices} slice(s)`;
}

export function layerCountText(screen: TreeNode): string {
  const n = screen.children.length;
  return `${n} layer${n === 1 ? '' : 's'}`;
}

export function orNa(value: string | null): string {
  return value ?? 'n/a';
}

export function enabledText(enabled: boolean | null): string {
  return enabled === null ? 'n/a' : String(enabled);
}

export function detailsText(details: Record<string, string>): string {
  return JSON.stringify(details, null, 2);
}
