// The React hello page that bench/console-bench times the console against: React 19 rendering one
// heading, built by the same Vite, sending the console's own interactive signal.
import { createElement, useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { announceInteractive } from '../../src/lib/firstView';

function Hello() {
  useEffect(announceInteractive, []);
  return createElement('h1', null, 'hello');
}

// The console-bench's second floor puts this page's script beside a static copy of the console's
// first view, whose markup holds the "app" element: there the heading has a mount point of its own.
const root = document.getElementById('hello-root') ?? document.getElementById('app');
if (root) createRoot(root).render(createElement(Hello));
