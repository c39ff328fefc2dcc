// Loopback stand-ins for the interop stories: a relay that speaks the Responses API, and the
// proxy sink every Codex process is pointed at so that any attempt to go elsewhere is refused
// and written down.

import http from 'node:http';

/** Reads a request body as text. */
function body(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on('data', (c) => parts.push(c));
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', reject);
  });
}

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

let sequence = 0;

/** The server-sent events of one complete turn whose answer is `text`. */
function turnEvents(model, text) {
  sequence += 1;
  const id = `resp_standin_${sequence}`;
  const item = {
    type: 'message', role: 'assistant', id: `msg_standin_${sequence}`, status: 'completed',
    content: [{ type: 'output_text', text, annotations: [] }],
  };
  const response = { id, object: 'response', model, status: 'in_progress', output: [] };
  const events = [
    ['response.created', { type: 'response.created', response }],
    ['response.output_item.added', { type: 'response.output_item.added', output_index: 0, item: { ...item, status: 'in_progress', content: [] } }],
    ['response.output_text.delta', { type: 'response.output_text.delta', output_index: 0, content_index: 0, item_id: item.id, delta: text }],
    ['response.output_item.done', { type: 'response.output_item.done', output_index: 0, item }],
    ['response.completed', {
      type: 'response.completed',
      response: {
        ...response, status: 'completed', output: [item],
        usage: { input_tokens: 12, input_tokens_details: { cached_tokens: 0 }, output_tokens: 5,
                 output_tokens_details: { reasoning_tokens: 0 }, total_tokens: 17 },
      },
    }],
  ];
  return events.map(([name, data]) => `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`).join('');
}

/**
 * A relay on 127.0.0.1 that answers POST <base>/responses with one assistant message naming
 * the relay, and records every request it sees (path, Authorization header, model, the text).
 */
export async function startRelay(name) {
  const requests = [];
  const server = http.createServer(async (req, res) => {
    const text = await body(req);
    let parsed = null;
    try { parsed = text ? JSON.parse(text) : null; } catch { /* recorded as text */ }
    const path = new URL(req.url, 'http://x').pathname;
    requests.push({ method: req.method, path, authorization: req.headers.authorization ?? null,
                    model: parsed?.model ?? null, body: text });
    if (req.method === 'POST' && path.endsWith('/responses')) {
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      res.end(turnEvents(parsed?.model ?? 'unknown', `answer from relay ${name}`));
      return;
    }
    if (req.method === 'GET' && path.endsWith('/models')) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ object: 'list', data: [], models: [] }));
      return;
    }
    res.writeHead(404, { 'content-type': 'application/json' });
    res.end('{"error":{"message":"not served by the stand-in"}}');
  });
  const port = await listen(server);
  return {
    name, port, requests,
    baseUrl: `http://127.0.0.1:${port}/v1`,
    /** The requests that asked for a model turn. */
    turns() { return requests.filter((r) => r.method === 'POST' && r.path.endsWith('/responses')); },
    close() { server.closeAllConnections?.(); return new Promise((r) => server.close(r)); },
  };
}

/**
 * The proxy sink: every proxied request and every CONNECT tunnel is refused with 403 and
 * recorded, so Codex's update and account checks end here instead of on the network.
 */
export async function startSink() {
  const attempts = [];
  const server = http.createServer((req, res) => {
    attempts.push({ method: req.method, target: req.url });
    res.writeHead(403, { 'content-type': 'text/plain' });
    res.end('refused by the test sink');
  });
  server.on('connect', (req, socket) => {
    attempts.push({ method: 'CONNECT', target: req.url });
    socket.on('error', () => {});
    socket.end('HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\nconnection: close\r\n\r\n');
  });
  const port = await listen(server);
  return {
    port, attempts,
    url: `http://127.0.0.1:${port}`,
    close() { server.closeAllConnections?.(); return new Promise((r) => server.close(r)); },
  };
}
