import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import '@fontsource/inter/400.css';
import '@fontsource/jetbrains-mono/400.css';
import './styles.css';
import { ConsoleApp } from './app/ConsoleApp';

export function mount(root: HTMLElement): void {
  const app = createRoot(root);
  flushSync(() => app.render(<ConsoleApp />));
}
