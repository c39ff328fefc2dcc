// Loopback stand-ins for the interop stories: a relay that speaks the Responses API, the cloud
// service (the connection it hands out and its own Responses API endpoint), and the proxy sink
// every Codex process is pointed at so that any attempt to go elsewhere is refused and written
// down.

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
 * Records `req` in `requests` and answers it if it is one of the two Responses API calls Codex
 * makes to a provider under `base` (a turn, which gets one assistant message `answer`, or the
 * model list); answers whether it did.
 */
async function serveModelApi(req, res, base, requests, answer, beforeTurn = null) {
  const text = await body(req);
  let parsed = null;
  try { parsed = text ? JSON.parse(text) : null; } catch { /* recorded as text */ }
  const path = new URL(req.url, 'http://x').pathname;
  requests.push({ method: req.method, path, authorization: req.headers.authorization ?? null,
                  model: parsed?.model ?? null, body: text });
  if (req.method === 'POST' && path === `${base}/responses`) {
    if (beforeTurn) await beforeTurn();
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    res.end(turnEvents(parsed?.model ?? 'unknown', answer));
    return true;
  }
  if (req.method === 'GET' && path === `${base}/models`) {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ object: 'list', data: [], models: [] }));
    return true;
  }
  return false;
}

function notServed(res, status = 404) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end('{"error":{"message":"not served by the stand-in"}}');
}

/** What every stand-in answers besides its own calls: its port, requests and turns, and close(). */
function standIn(server, port, requests, base, fields) {
  return {
    port, requests, ...fields,
    /** The requests that asked for a model turn. */
    turns() { return requests.filter((r) => r.method === 'POST' && r.path === `${base}/responses`); },
    close() { server.closeAllConnections?.(); return new Promise((r) => server.close(r)); },
  };
}

/**
 * A relay on 127.0.0.1 that answers POST <base>/responses with one assistant message naming
 * the relay, and records every request it sees (path, Authorization header, model, the text).
 * `holdNextTurn()` makes it a slow relay for one turn: the turn is recorded as it arrives
 * (`arrived` settles) and answered only at `release()`.
 */
export async function startRelay(name) {
  const requests = [];
  let hold = null;
  const beforeTurn = () => {
    const held = hold;
    hold = null;
    return held ? held() : undefined;
  };
  const server = http.createServer(async (req, res) => {
    if (!await serveModelApi(req, res, '/v1', requests, `answer from relay ${name}`, beforeTurn)) notServed(res);
  });
  const port = await listen(server);
  return standIn(server, port, requests, '/v1', {
    name, baseUrl: `http://127.0.0.1:${port}/v1`,
    holdNextTurn() {
      let arrive;
      let release;
      const arrived = new Promise((r) => { arrive = r; });
      const released = new Promise((r) => { release = r; });
      hold = () => { arrive(); return released; };
      return { arrived, release };
    },
  });
}

/**
 * The cloud service on 127.0.0.1, as far as a launch of the Codex app with its connection
 * needs it: `POST /api/v1/assistant/connection` hands the signed-in account (`accessToken`) the
 * connection `{key, models}` with the service's own endpoint as its base URL, and that endpoint
 * (`/api/v1`) serves the Responses API like a relay. Every request is recorded.
 */
export async function startCloud({ accessToken, key, models }) {
  const requests = [];
  let origin = '';
  const envelope = (res, status, document) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(document));
  };
  const server = http.createServer(async (req, res) => {
    if (await serveModelApi(req, res, '/api/v1', requests, 'answer from the cloud service')) return;
    const asked = requests[requests.length - 1];
    if (asked.method !== 'POST' || asked.path !== '/api/v1/assistant/connection') { notServed(res); return; }
    if (asked.authorization !== `Bearer ${accessToken}`) {
      envelope(res, 401, { code: 401, data: null, message: '登录已过期，请重新登录', reason: 'INVALID_TOKEN' });
      return;
    }
    envelope(res, 200, {
      code: 0, message: 'ok', reason: null,
      data: { base_url: `${origin}/api/v1`, api_key: key, models, channel: 'free', installation_id: 'inst-cloud-standin' },
    });
  });
  const port = await listen(server);
  origin = `http://127.0.0.1:${port}`;
  return standIn(server, port, requests, '/api/v1', { name: 'cloud', origin, baseUrl: `${origin}/api/v1` });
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
