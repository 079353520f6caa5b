import type { DocSide } from '../types';

// The proposed file name in the export dialog: the loaded file's name without its last extension.
export function defaultExportName(side: DocSide, filePath: string | null | undefined): string {
  if (filePath === null || filePath === undefined) return `${side}_export.xml`;
  let name = filePath.slice(filePath.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  if (dot > 0) name = name.slice(0, dot);
  return `${name}_export.xml`;
}
