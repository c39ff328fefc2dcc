import { useCallback, useState } from 'react';
import type { Theme } from '../shellTypes';

/** The frame's colour theme; every start is light. */
export function useTheme() {
  const [theme, setTheme] = useState<Theme>('light');
  const toggleTheme = useCallback(() => setTheme((t) => (t === 'light' ? 'dark' : 'light')), []);
  return { theme, setTheme, toggleTheme };
}
