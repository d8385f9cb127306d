// The mail check's routes at the double, over real HTTP: the broker list and the findings upload,
// which is checked against the contract's schema before anything is kept.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { dirname, resolve } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const RUN = resolve(dirname(fileURLToPath(import.meta.url)), '../run');
let child;
let base;

async function call(method, path, { body, token } = {}) {
    const headers = {};
    if (body !== undefined) headers['content-type'] = 'application/json';
    if (token) headers.authorization = `Bearer ${token}`;
    const res = await fetch(base + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await res.text();
    return { status: res.status, json: text ? JSON.parse(text) : null };
}

async function signIn() {
    const reply = await call('POST', '/v1/auth/login', {
        body: { email: 'plain@lumarth.test', password: 'correct horse battery staple', client: 'desktop' },
    });
    assert.equal(reply.status, 200);
    return reply.json.accessToken;
}

async function mailbox(token) {
    const reply = await call('POST', '/v1/connections/mailboxes', {
        token,
        body: { address: 'box@example.test', provider: 'imap', authMethod: 'app_password' },
    });
    assert.equal(reply.status, 201);
    return reply.json.id;
}

const finding = (extra = {}) => ({
    category: null,
    count: 2,
    domain: 'shop-example.com',
    firstSeenAt: '2026-01-02T03:04:05.000Z',
    kind: 'newsletter',
    lastSeenAt: '2026-01-03T03:04:05.000Z',
    ...extra,
});

before(async () => {
    child = spawn(RUN, ['--port', '0'], { stdio: ['pipe', 'pipe', 'inherit'] });
    let text = '';
    for await (const chunk of child.stdout) {
        text += chunk;
        if (text.includes('\n')) break;
    }
    base = /^LISTENING (\S+)\n/.exec(text)[1];
});
after(() => child.stdin.end());
beforeEach(async () => {
    assert.equal((await call('POST', '/__double/reset')).status, 200);
});

describe('reborn.brokers', () => {
    test('lists the seeded brokers with registrable domains', async () => {
        const reply = await call('GET', '/v1/brokers', { token: await signIn() });
        assert.equal(reply.status, 200);
        assert.ok(reply.json.brokers.length >= 3);
        for (const b of reply.json.brokers) assert.match(b.domain, /^[a-z0-9-]+\.[a-z]+$/);
    });
});

describe('connections.mailboxes.findings', () => {
    test('keeps the findings, counts alerts, and merges a resent finding without counting its mail twice', async () => {
        const token = await signIn();
        const id = await mailbox(token);
        const body = {
            findings: [finding(), finding({ kind: 'security_alert', category: 'password_reset', count: 1 })],
            scannedAt: '2026-01-04T00:00:00.000Z',
        };
        let reply = await call('POST', `/v1/connections/mailboxes/${id}/findings`, { token, body });
        assert.equal(reply.status, 200);
        assert.deepEqual(reply.json, { added: 2, updated: 0, alerts: 1 });
        reply = await call('POST', `/v1/connections/mailboxes/${id}/findings`, { token, body });
        assert.deepEqual(reply.json, { added: 0, updated: 2, alerts: 1 });

        const listed = await call('GET', '/v1/connections/findings', { token });
        assert.equal(listed.json.findings.length, 2);
        assert.equal(listed.json.findings[0].count, 2);
        const mailboxes = await call('GET', '/v1/connections', { token });
        assert.equal(mailboxes.json.mailboxes[0].lastScanAt, '2026-01-04T00:00:00.000Z');
        assert.equal(mailboxes.json.mailboxes[0].openFindings, 2);
    });

    // [name, the second upload's finding, count and times it leaves]
    const merges = [
        ['mail after what is known adds to the count',
            { count: 3, firstSeenAt: '2026-01-05T00:00:00.000Z', lastSeenAt: '2026-01-06T00:00:00.000Z' },
            { count: 5, firstSeenAt: '2026-01-02T03:04:05.000Z', lastSeenAt: '2026-01-06T00:00:00.000Z' }],
        ['the same mailbox read again from the start keeps the larger count and the wider times',
            { count: 1, firstSeenAt: '2025-12-01T00:00:00.000Z', lastSeenAt: '2026-01-03T03:04:05.000Z' },
            { count: 2, firstSeenAt: '2025-12-01T00:00:00.000Z', lastSeenAt: '2026-01-03T03:04:05.000Z' }],
        ['a longer reading of overlapping mail takes its count',
            { count: 7, firstSeenAt: '2026-01-02T03:04:05.000Z', lastSeenAt: '2026-01-09T00:00:00.000Z' },
            { count: 7, firstSeenAt: '2026-01-02T03:04:05.000Z', lastSeenAt: '2026-01-09T00:00:00.000Z' }],
    ];
    for (const [name, second, merged] of merges) {
        test(name, async () => {
            const token = await signIn();
            const id = await mailbox(token);
            const upload = (f) => call('POST', `/v1/connections/mailboxes/${id}/findings`, {
                token,
                body: { findings: [f], scannedAt: '2026-01-10T00:00:00.000Z' },
            });
            assert.equal((await upload(finding())).status, 200);
            assert.deepEqual((await upload(finding(second))).json, { added: 0, updated: 1, alerts: 0 });
            const [listed] = (await call('GET', '/v1/connections/findings', { token })).json.findings;
            assert.deepEqual({ count: listed.count, firstSeenAt: listed.firstSeenAt, lastSeenAt: listed.lastSeenAt }, merged);
        });
    }

    test('an empty upload is accepted', async () => {
        const token = await signIn();
        const id = await mailbox(token);
        const reply = await call('POST', `/v1/connections/mailboxes/${id}/findings`, {
            token,
            body: { findings: [], scannedAt: '2026-01-04T00:00:00.000Z' },
        });
        assert.deepEqual(reply.json, { added: 0, updated: 0, alerts: 0 });
    });

    test('a mailbox the account does not have is NOT_FOUND', async () => {
        const token = await signIn();
        const reply = await call('POST', '/v1/connections/mailboxes/0b0e8c4a-3f1d-4a2b-9c6e-7d8f9a0b1c2d/findings', {
            token,
            body: { findings: [], scannedAt: '2026-01-04T00:00:00.000Z' },
        });
        assert.equal(reply.status, 404);
        assert.equal(reply.json.code, 'NOT_FOUND');
    });

    test('a body outside the schema is refused whole, with every issue', async () => {
        const token = await signIn();
        const id = await mailbox(token);
        const cases = [
            { name: 'no scannedAt', body: { findings: [] }, issues: [{ path: 'scannedAt', code: 'required' }] },
            { name: 'scannedAt without zone', body: { findings: [], scannedAt: '2026-01-04T00:00:00' }, issues: [{ path: 'scannedAt', code: 'invalid_format' }] },
            { name: 'more than 2000', body: { findings: Array(2001).fill(finding()), scannedAt: '2026-01-04T00:00:00Z' }, issues: [{ path: 'findings', code: 'too_long' }] },
            {
                name: 'bad members',
                body: {
                    findings: [finding({ kind: 'spam', domain: '-x.com', category: 'other', count: 0, firstSeenAt: 'now' })],
                    scannedAt: '2026-01-04T00:00:00Z',
                },
                issues: [
                    { path: 'findings.0.kind', code: 'invalid_enum' },
                    { path: 'findings.0.domain', code: 'invalid_format' },
                    { path: 'findings.0.category', code: 'invalid_enum' },
                    { path: 'findings.0.firstSeenAt', code: 'invalid_format' },
                    { path: 'findings.0.count', code: 'invalid' },
                ],
            },
        ];
        for (const c of cases) {
            const reply = await call('POST', `/v1/connections/mailboxes/${id}/findings`, { token, body: c.body });
            assert.equal(reply.status, 400, c.name);
            assert.equal(reply.json.code, 'VALIDATION_FAILED', c.name);
            assert.deepEqual(reply.json.issues, c.issues, c.name);
        }
        const listed = await call('GET', '/v1/connections/findings', { token });
        assert.deepEqual(listed.json.findings, []);
    });
});
