export const ACTIVITY_LIMIT = 8;

// Newest line first; the oldest lines fall off past the limit.
export function pushActivity(lines: readonly string[], line: string): string[] {
  return [line, ...lines].slice(0, ACTIVITY_LIMIT);
}
