// Serves a built console with the production Content-Security-Policy, the service stand-in on the
// same origin, and (optionally) a bridge stand-in the page reaches over HTTP, so the console can be
// clicked through in an ordinary browser.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, resolve } from 'node:path';
import { createStandin } from './standin.mjs';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
};

// The page side of the bridge stand-in: window.__TESSALO__ over fetch and server-sent events.
const BRIDGE_CLIENT = `(() => {
  const listeners = new Map();
  let source = null;
  const ensureEvents = () => {
    if (source) return;
    source = new EventSource('./__bridge/events');
    source.onmessage = (m) => {
      const { event, payload } = JSON.parse(m.data);
      (listeners.get(event) || []).forEach((h) => h(payload));
    };
  };
  const post = async (path, body) => {
    const r = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    const answer = await r.json();
    if ('err' in answer) throw answer.err;
    return answer.ok;
  };
  window.__TESSALO__ = {
    invoke: (name, args) => post('./__bridge/invoke', { name, args: args || {} }),
    listen: async (event, handler) => {
      ensureEvents();
      const list = listeners.get(event) || [];
      list.push(handler);
      listeners.set(event, list);
      return () => listeners.set(event, (listeners.get(event) || []).filter((h) => h !== handler));
    },
    openDialog: async (options) => {
      const path = window.prompt((options && options.title) || '选择文件', '/Applications/Codex.app');
      return JSON.stringify(path ? path : null);
    },
  };
})();
`;

export function contentSecurityPolicy(serviceOrigin) {
  const connect = serviceOrigin ? `'self' ${serviceOrigin}` : `'self'`;
  return (
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
    "img-src 'self' data: https:; font-src 'self'; " +
    `connect-src ${connect}; object-src 'none'; base-uri 'none'; frame-ancestors 'none'`
  );
}

export async function serveConsole({ distDir, port = 0, host = '127.0.0.1', bridge = null, serviceOrigin = 'https://api.pellory.com', standin = createStandin() }) {
  const root = resolve(distDir);
  const csp = contentSecurityPolicy(serviceOrigin);
  const streams = new Set();
  bridge?.onEvent((event, payload) => {
    const data = `data: ${JSON.stringify({ event, payload })}\n\n`;
    streams.forEach((res) => res.write(data));
  });

  async function readJson(req) {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    return JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}');
  }

  async function handleBridge(req, res, path) {
    if (path === '/__bridge/standin.js') {
      res.writeHead(200, { 'Content-Type': TYPES['.js'], 'Cache-Control': 'no-store' });
      res.end(BRIDGE_CLIENT);
      return;
    }
    if (path === '/__bridge/events') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store', Connection: 'keep-alive' });
      res.write(': ready\n\n');
      streams.add(res);
      req.on('close', () => streams.delete(res));
      return;
    }
    if (path === '/__bridge/invoke' && req.method === 'POST') {
      const { name, args } = await readJson(req);
      let answer;
      try {
        answer = { ok: await bridge.invoke(name, args) };
      } catch (error) {
        answer = { err: error instanceof Error ? error.message : String(error) };
      }
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(answer));
      return;
    }
    res.writeHead(404);
    res.end();
  }

  const server = createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://console.local');
      const path = decodeURIComponent(url.pathname);
      if (bridge && path.startsWith('/__bridge/')) return await handleBridge(req, res, path);
      if (await standin.handle(req, res)) return;
      let file = normalize(join(root, path === '/' ? 'index.html' : path));
      if (!file.startsWith(root)) {
        res.writeHead(403);
        return res.end();
      }
      const info = await stat(file).catch(() => null);
      if (!info || !info.isFile()) file = join(root, 'index.html');
      let body = await readFile(file);
      if (file.endsWith('index.html') && bridge) {
        body = Buffer.from(body.toString('utf8').replace('</title>', '</title>\n    <script src="./__bridge/standin.js"></script>'));
      }
      res.writeHead(200, {
        'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
        'Content-Security-Policy': csp,
        'Cache-Control': 'no-store',
        'X-Content-Type-Options': 'nosniff',
      });
      res.end(body);
    } catch (error) {
      res.writeHead(500);
      res.end(String(error));
    }
  });
  await new Promise((r) => server.listen(port, host, r));
  const origin = `http://${host}:${server.address().port}`;
  return {
    origin,
    standin,
    server,
    close: () =>
      new Promise((r) => {
        streams.forEach((s) => s.end());
        server.closeAllConnections?.();
        server.close(r);
      }),
  };
}
