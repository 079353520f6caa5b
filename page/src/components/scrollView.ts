import { useCallback, useRef, useState } from 'react';

// The scrolled band of a list that renders only the rows near its view: attach `area` to the
// scrolling element and call `measure` on scroll and after the content changes.
export function useScrollView(initialHeight: number) {
  const area = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: initialHeight });
  const measure = useCallback(() => {
    const el = area.current;
    if (el)
      setView((v) =>
        v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight },
      );
  }, []);
  return { area, view, measure };
}
