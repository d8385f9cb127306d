// Checks of the double itself, over real HTTP: `npm test` (node --test) in tools/service-double.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import { once } from 'node:events';
import { dirname, resolve } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Contract, routeList } from '../src/contract.js';
import { totpAt } from '../src/totp.js';

const RUN = resolve(dirname(fileURLToPath(import.meta.url)), '../run');
const PASSWORD = 'correct horse battery staple';
let child;
let base;

async function startDouble() {
    const proc = spawn(RUN, ['--port', '0'], { stdio: ['pipe', 'pipe', 'inherit'] });
    let text = '';
    for await (const chunk of proc.stdout) {
        text += chunk;
        if (text.includes('\n')) break;
    }
    const match = /^LISTENING (\S+)\n/.exec(text);
    assert.ok(match, `first line: ${text}`);
    return { proc, url: match[1] };
}

async function call(method, path, { body, token, contentType } = {}) {
    const headers = {};
    if (body !== undefined) headers['content-type'] = contentType ?? 'application/json';
    if (token) headers.authorization = `Bearer ${token}`;
    const res = await fetch(base + path, {
        method,
        headers,
        body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
    });
    const text = await res.text();
    let json = null;
    try {
        json = text ? JSON.parse(text) : null;
    } catch {
        json = undefined;
    }
    return { status: res.status, text, json, headers: res.headers };
}

const control = (method, path, body) => call(method, `/__double/${path}`, { body });

// A GET on a connection of its own. A large reply takes long enough to read on a busy machine
// that a kept-alive connection reused next may already be closed by the server.
function freshGet(path) {
    return new Promise((resolvePromise, reject) => {
        const req = http.get(base + path, { agent: false }, (res) => {
            const chunks = [];
            res.on('data', (chunk) => chunks.push(chunk));
            res.on('end', () => resolvePromise({
                status: res.statusCode,
                contentType: res.headers['content-type'],
                text: Buffer.concat(chunks).toString('utf8'),
            }));
            res.on('error', reject);
        });
        req.on('error', reject);
    });
}

function rawRequest(path) {
    return new Promise((resolvePromise) => {
        const req = http.get(base + path, (res) => {
            let received = 0;
            res.on('data', (chunk) => {
                received += chunk.length;
            });
            res.on('end', () => resolvePromise({ status: res.statusCode, received, ended: true }));
            res.on('error', (error) => resolvePromise({ status: res.statusCode, received, error: error.code }));
            res.on('aborted', () => resolvePromise({ status: res.statusCode, received, error: 'aborted' }));
        });
        req.on('error', (error) => resolvePromise({ error: error.code }));
    });
}

before(async () => {
    ({ proc: child, url: base } = await startDouble());
});
after(() => child.stdin.end());
beforeEach(async () => {
    assert.equal((await control('POST', 'reset')).status, 200);
});

describe('routes.json', () => {
    test('holds the 155 routes of the route contract; the 122 the program sends keep their counts', () => {
        const { routes } = Contract.load();
        assert.equal(routes.length, 155);
        assert.deepEqual(
            ['user', 'integration', 'staff'].map((list) => routes.filter((r) => routeList(r) === list).length),
            [123, 2, 30],
        );
        const program = routes.filter((r) => !/^\/(admin|internal)\//.test(r.path));
        assert.equal(program.length, 122);
        const count = (key, value) => program.filter((r) => r[key] === value).length;
        assert.deepEqual(
            [count('auth', 'access'), count('auth', 'none'), count('auth', 'browser'), count('auth', 'refresh')],
            [100, 15, 6, 1],
        );
        assert.deepEqual([count('uiCallable', true), count('uiCallable', false)], [108, 14]);
        assert.deepEqual(
            ['GET', 'POST', 'PATCH', 'DELETE', 'PUT'].map((m) => count('method', m)),
            [47, 45, 14, 14, 2],
        );
        for (const r of routes) {
            assert.deepEqual(Object.keys(r), [
                'id',
                'method',
                'path',
                'auth',
                'uiCallable',
                'successStatus',
                'rateLimit',
                'capability',
                'integration',
            ]);
        }
    });

    test('a staff or relay route is matched but not served', async () => {
        for (const [method, path] of [
            ['GET', '/admin/v1/me'],
            ['GET', '/internal/relay/peers'],
            ['GET', '/internal/dns/auth'],
        ]) {
            const reply = await call(method, path);
            assert.equal(reply.status, 501, path);
            assert.equal(reply.json.code, 'NOT_IMPLEMENTED', path);
        }
    });
});

describe('accounts', () => {
    test('plain sign-in, users.me, refresh with rotation, sign-out', async () => {
        const login = await call('POST', '/v1/auth/login', {
            body: { email: 'plain@lumarth.test', password: PASSWORD, client: 'desktop' },
        });
        assert.equal(login.status, 200);
        const { accessToken, refreshToken, sessionId } = login.json;
        assert.match(refreshToken, /^[A-Za-z0-9_-]{43}$/);
        assert.ok(sessionId);
        const me = await call('GET', '/v1/me', { token: accessToken });
        assert.equal(me.status, 200);
        assert.equal(me.json.email, 'plain@lumarth.test');
        assert.equal(typeof me.json.id, 'string');

        const refreshed = await call('POST', '/v1/auth/refresh', { body: { refreshToken } });
        assert.equal(refreshed.status, 200);
        assert.notEqual(refreshed.json.refreshToken, refreshToken);
        assert.equal(refreshed.json.sessionId, sessionId);
        const reused = await call('POST', '/v1/auth/refresh', { body: { refreshToken } });
        assert.equal(reused.status, 401);
        assert.equal(reused.json.code, 'UNAUTHENTICATED');

        const logout = await call('POST', '/v1/auth/logout', { token: refreshed.json.accessToken });
        assert.equal(logout.status, 204);
        assert.equal(logout.text, '');
        assert.equal((await call('GET', '/v1/me', { token: refreshed.json.accessToken })).status, 401);
        assert.equal((await call('POST', '/v1/auth/refresh', { body: { refreshToken: refreshed.json.refreshToken } })).status, 401);
    });

    test('two-factor sign-in with the current code and a backup code', async () => {
        const first = await call('POST', '/v1/auth/login', {
            body: { email: 'demo@lumarth.test', password: PASSWORD, client: 'desktop' },
        });
        assert.equal(first.json.twoFactorRequired, true);
        const wrong = await call('POST', '/v1/auth/login/2fa', {
            body: { challenge: first.json.challenge, code: '000000', client: 'desktop' },
        });
        // 000000 could be the current code once in a million runs; the check below tolerates that.
        if (wrong.status !== 200) assert.equal(wrong.json.code, 'TWO_FACTOR_INVALID');
        const { code } = (await control('GET', 'totp?email=demo@lumarth.test')).json;
        assert.equal(code, totpAt('GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ', Math.floor(Date.now() / 1000)));
        const spaced = `${code.slice(0, 3)} ${code.slice(3)}`;
        const ok = await call('POST', '/v1/auth/login/2fa', {
            body: { challenge: first.json.challenge, code: spaced, client: 'desktop' },
        });
        if (wrong.status !== 200) assert.equal(ok.status, 200);
        const again = await call('POST', '/v1/auth/login/2fa', {
            body: { challenge: first.json.challenge, code, client: 'desktop' },
        });
        assert.equal(again.json.code, 'CHALLENGE_INVALID');

        const second = await call('POST', '/v1/auth/login', {
            body: { email: 'demo@lumarth.test', password: PASSWORD, client: 'desktop' },
        });
        const backup = await call('POST', '/v1/auth/login/2fa', {
            body: { challenge: second.json.challenge, code: 'alpha-11111', client: 'desktop' },
        });
        assert.equal(backup.status, 200);
        const status = await call('GET', '/v1/auth/2fa', { token: backup.json.accessToken });
        assert.equal(status.json.recoveryCodesLeft, 7);
    });

    test('wrong password, taken address, weak and short passwords', async () => {
        const bad = await call('POST', '/v1/auth/login', {
            body: { email: 'plain@lumarth.test', password: 'nope', client: 'desktop' },
        });
        assert.deepEqual([bad.status, bad.json.code], [401, 'INVALID_CREDENTIALS']);
        const taken = await call('POST', '/v1/auth/register', {
            body: { email: 'PLAIN@lumarth.test ', password: PASSWORD, client: 'desktop' },
        });
        assert.deepEqual([taken.status, taken.json.code], [409, 'EMAIL_TAKEN']);
        const short = await call('POST', '/v1/auth/register', {
            body: { email: 'new@lumarth.test', password: 'short', client: 'desktop' },
        });
        assert.deepEqual(short.json.issues, [{ path: 'password', code: 'too_short' }]);
        const weak = await call('POST', '/v1/auth/register', {
            body: { email: 'new@lumarth.test', password: 'password1234', client: 'desktop' },
        });
        assert.deepEqual([weak.status, weak.json.code], [422, 'PASSWORD_TOO_WEAK']);
        const created = await call('POST', '/v1/auth/register', {
            body: { email: 'new@lumarth.test', password: 'a fresh long passphrase', client: 'desktop' },
        });
        assert.equal(created.status, 201);
        assert.ok(created.json.refreshToken);
    });

    test('password reset with a support code', async () => {
        const handed = await control('POST', 'resets', { email: 'plain@lumarth.test' });
        assert.match(handed.json.token, /^[A-Za-z0-9_-]{43}$/);
        assert.ok(handed.json.link.includes(`token=${handed.json.token}&`));
        const pending = await control('GET', 'resets?email=plain@lumarth.test');
        assert.equal(pending.json.resets.length, 1);
        const reset = await call('POST', '/v1/auth/password/reset', {
            body: { token: handed.json.token, password: 'another long passphrase' },
        });
        assert.equal(reset.status, 204);
        const reused = await call('POST', '/v1/auth/password/reset', {
            body: { token: handed.json.token, password: 'another long passphrase' },
        });
        assert.equal(reused.json.code, 'TOKEN_INVALID');
        const login = await call('POST', '/v1/auth/login', {
            body: { email: 'plain@lumarth.test', password: 'another long passphrase', client: 'desktop' },
        });
        assert.equal(login.status, 200);
        assert.equal((await control('POST', 'resets', { email: 'plain@lumarth.test', length: 31 })).status, 400);
        assert.equal((await control('POST', 'resets', { email: 'plain@lumarth.test', length: 128 })).json.token.length, 128);
    });

    test('expired and revoked tokens', async () => {
        const login = await call('POST', '/v1/auth/login', {
            body: { email: 'plain@lumarth.test', password: PASSWORD, client: 'desktop' },
        });
        await control('POST', 'tokens/expire-access', {});
        const stale = await call('GET', '/v1/graph', { token: login.json.accessToken });
        assert.deepEqual([stale.status, stale.json.code], [401, 'UNAUTHENTICATED']);
        const refreshed = await call('POST', '/v1/auth/refresh', { body: { refreshToken: login.json.refreshToken } });
        assert.equal(refreshed.status, 200);
        await control('POST', 'tokens/revoke-refresh', {});
        const dead = await call('POST', '/v1/auth/refresh', { body: { refreshToken: refreshed.json.refreshToken } });
        assert.equal(dead.json.code, 'UNAUTHENTICATED');
        const graph = await call('GET', '/v1/graph', { token: refreshed.json.accessToken });
        assert.equal(graph.status, 200, 'the refreshed token opens an access route');
    });
});

describe('pipeline', () => {
    test('unknown routes, bad bodies, request log', async () => {
        assert.equal((await call('GET', '/v1/nothing')).json.code, 'NOT_FOUND');
        assert.equal((await call('POST', '/v1/auth/login', { body: '{' })).json.code, 'MALFORMED_REQUEST');
        assert.equal((await call('POST', '/v1/auth/login', { body: 'x', contentType: 'text/plain' })).status, 415);
        const log = (await control('GET', 'requests')).json.requests;
        assert.equal(log.length, 3);
        assert.equal(log[1].routeId, 'auth.login');
        assert.equal(log[1].status, 400);
        assert.equal(log[0].hasAuthorization, false);
    });

    test('faults apply once, in order', async () => {
        await control('POST', 'faults/health.live', { code: 'RATE_LIMITED', retryAfterSeconds: 30 });
        await control('POST', 'faults/health.live', { status: 503, body: '<html>down</html>', contentType: 'text/html' });
        const limited = await call('GET', '/health');
        assert.deepEqual([limited.status, limited.json.code, limited.json.retryAfterSeconds], [429, 'RATE_LIMITED', 30]);
        const down = await call('GET', '/health');
        assert.deepEqual([down.status, down.text], [503, '<html>down</html>']);
        assert.equal((await call('GET', '/health')).status, 200);
        assert.equal((await control('POST', 'faults/no.such.route', {})).status, 404);
        assert.equal((await control('POST', 'faults/health.live', { drop: true, drip: true })).status, 400);
    });

    test('a repeated body is built by the double, not sent through the control API', async () => {
        const fault = { bodyRepeat: { head: '[', unit: '[],', count: 1_000_000, tail: '[]]' }, times: 2 };
        assert.equal((await control('POST', 'faults/health.live', fault)).status, 200);
        // Listed as queued, not as the 3 MB it makes.
        assert.deepEqual((await control('GET', 'faults')).json.faults['health.live'], [{ ...fault, left: 2 }]);
        for (let i = 0; i < 2; i++) {
            const reply = await freshGet('/health');
            assert.equal(reply.status, 200);
            assert.equal(reply.contentType, 'application/json; charset=utf-8');
            assert.equal(reply.text.length, 1 + 3 * 1_000_000 + 3);
            assert.equal(JSON.parse(reply.text).length, 1_000_001);
        }
        assert.equal((await call('GET', '/health')).json.status, 'ok');
        const log = (await control('GET', 'requests?route=health.live')).json.requests;
        assert.deepEqual(log.map((r) => r.fault), ['reply', 'reply', null]);

        for (const bad of [
            { bodyRepeat: { unit: '', count: 1 } },
            { bodyRepeat: { unit: 'x', count: -1 } },
            { bodyRepeat: { unit: 'x', count: 1.5 } },
            { bodyRepeat: { unit: 'x', count: 1, extra: 1 } },
            { bodyRepeat: { unit: 'x', count: 1, head: 7 } },
            { bodyRepeat: { unit: 'x', count: 1 }, body: 'y' },
            { bodyRepeat: { unit: 'x'.repeat(1024), count: 1024 * 1024 } },
            { bodyRepeat: [] },
        ]) {
            assert.equal((await control('POST', 'faults/health.live', bad)).status, 400, JSON.stringify(bad).slice(0, 80));
        }
    });

    test('drop, truncate and drip', async () => {
        await control('POST', 'faults/health.live', { drop: true });
        assert.ok((await rawRequest('/health')).error);
        await control('POST', 'faults/health.live', { truncate: true });
        const truncated = await rawRequest('/health');
        assert.equal(truncated.status, 200);
        assert.ok(truncated.error, 'a short body must not end cleanly');
        await control('POST', 'faults/health.live', { drip: true, dripIntervalMs: 10 });
        const started = Date.now();
        const result = await new Promise((resolvePromise) => {
            const req = http.get(`${base}/health`, (res) => {
                let received = 0;
                res.on('data', (chunk) => {
                    received += chunk.length;
                    if (received >= 5) {
                        req.destroy();
                        resolvePromise({ received, ms: Date.now() - started });
                    }
                });
            });
            req.on('error', () => {});
        });
        assert.ok(result.received >= 5);
        await control('POST', 'faults/health.live', { delayMs: 200 });
        const t0 = Date.now();
        assert.equal((await call('GET', '/health')).status, 200);
        assert.ok(Date.now() - t0 >= 190);
    });
});

test('the double exits when its stdin closes', async () => {
    const { proc } = await startDouble();
    proc.stdin.end();
    const [code] = await once(proc, 'exit');
    assert.equal(code, 0);
});
