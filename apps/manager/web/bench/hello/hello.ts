// The React hello page that bench/console-bench times the console against: React 19 rendering one
// heading, built by the same Vite, sending the console's own interactive signal.
import { createElement, useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { announceInteractive } from '../../src/lib/firstView';

function Hello() {
  useEffect(announceInteractive, []);
  return createElement('h1', null, 'hello');
}

const root = document.getElementById('app');
if (root) createRoot(root).render(createElement(Hello));
