// The scores of the double's scans against the interface's own exposure model, over real HTTP:
// the overview names the model's score of the graph in its dial and the latest scan's score in its
// activity line ("Scan completed — Linkability <n>"), so the two must be the same number.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { dirname, resolve } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

// The model as the page runs it: the reply read through the page's schema, then derived.
import { model_score } from '../../../web/e2e/lib/node_model.mjs';
import { SCAN_QUEUED_MS, SCAN_RUNNING_MS } from '../src/handlers/graph.js';

const RUN = resolve(dirname(fileURLToPath(import.meta.url)), '../run');
const PASSWORD = 'correct horse battery staple';
let child;
let base;

async function call(method, path, token) {
    const headers = token ? { authorization: `Bearer ${token}` } : {};
    const res = await fetch(base + path, { method, headers });
    const text = await res.text();
    return { status: res.status, json: text ? JSON.parse(text) : null };
}

async function post(path, body) {
    const res = await fetch(base + path, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(body),
    });
    return res.json();
}

async function signIn(email) {
    const first = await post('/v1/auth/login', { email, password: PASSWORD, client: 'desktop' });
    if (first.accessToken) return first.accessToken;
    const { code } = (await call('GET', `/__double/totp?email=${encodeURIComponent(email)}`)).json;
    return (await post('/v1/auth/login/2fa', { challenge: first.challenge, code, client: 'desktop' })).accessToken;
}

before(async () => {
    child = spawn(RUN, ['--port', '0'], { stdio: ['pipe', 'pipe', 'inherit'] });
    let text = '';
    for await (const chunk of child.stdout) {
        text += chunk;
        if (text.includes('\n')) break;
    }
    const match = /^LISTENING (\S+)\n/.exec(text);
    assert.ok(match, `first line: ${text}`);
    base = match[1];
});
after(() => child.stdin.end());
beforeEach(async () => {
    assert.equal((await call('POST', '/__double/reset')).status, 200);
});

describe('scan scores', () => {
    test("the seeded scan scores the seeded graph as the interface's model does", async () => {
        const token = await signIn('demo@lumarth.test');
        const graph = (await call('GET', '/v1/graph', token)).json;
        const { scan } = (await call('GET', '/v1/scans/latest', token)).json;
        assert.equal(scan.status, 'completed');
        assert.equal(scan.score, await model_score(graph, 'persistent'));
        assert.deepEqual(graph.lastScan, scan);
    });

    test('a scan that finds something scores the graph it leaves, not the one it started from, and dates its find', async () => {
        const token = await signIn('demo@lumarth.test');
        const before = (await call('GET', '/v1/graph', token)).json;
        const started = await call('POST', '/v1/scans', token);
        assert.equal(started.status, 202);
        assert.equal(started.json.score, null);

        await new Promise((done) => setTimeout(done, SCAN_QUEUED_MS + SCAN_RUNNING_MS + 200));
        const { scan } = (await call('GET', '/v1/scans/latest', token)).json;
        const graph = (await call('GET', '/v1/graph', token)).json;
        assert.equal(scan.status, 'completed');
        assert.equal(graph.nodes.length, before.nodes.length + 1, 'the scan found one account');
        // What the scan found is first seen when it finished, as the overview's "Found" line and
        // its "Last scan" line both say.
        const known = new Set([...before.nodes, ...before.edges].map((item) => item.id));
        const found = [...graph.nodes, ...graph.edges].filter((item) => !known.has(item.id));
        assert.ok(found.length > 1);
        for (const item of found) assert.equal(item.firstSeenAt, scan.finishedAt, item.label ?? item.relation);
        const expected = await model_score(graph, 'persistent');
        assert.notEqual(expected, await model_score(before, 'persistent'), 'the find moves the score');
        assert.equal(scan.score, expected);
    });
});
