// Verifying accounts at the double, over real HTTP: a bio code is found only after the control
// call has put it on the profile, browser-only platforms take no code, and the list changes with
// group assignment and removal.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { dirname, resolve } from 'node:path';
import { after, before, beforeEach, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const RUN = resolve(dirname(fileURLToPath(import.meta.url)), '../run');
const EMAIL = 'plain@lumarth.test';
let child;
let base;
let token;

async function call(method, path, { body, auth = true } = {}) {
    const headers = {};
    if (body !== undefined) headers['content-type'] = 'application/json';
    if (auth && token) headers.authorization = `Bearer ${token}`;
    const res = await fetch(base + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await res.text();
    return { status: res.status, json: text ? JSON.parse(text) : null };
}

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
    assert.equal((await call('POST', '/__double/reset', { auth: false })).status, 200);
    const login = await call('POST', '/v1/auth/login', {
        auth: false,
        body: { email: EMAIL, password: 'correct horse battery staple', client: 'desktop' },
    });
    token = login.json.accessToken;
});

test('a bio code verifies the account only once it is on the profile', async () => {
    const started = await call('POST', '/v1/accounts/bio-code', { body: { provider: 'github', handle: '  mira-dev ' } });
    assert.equal(started.status, 201);
    assert.equal(started.json.profileUrl, 'https://github.com/mira-dev');
    assert.match(started.json.code, /^lumarth-[0-9a-f]{8}$/);
    const check = () => call('POST', `/v1/accounts/bio-code/${started.json.challengeId}/check`);

    const early = await check();
    assert.equal(early.status, 422);
    assert.equal(early.json.code, 'VERIFICATION_FAILED');

    const placed = await call('POST', '/__double/bio-code/place', { auth: false, body: { email: EMAIL } });
    assert.deepEqual(placed.json, { challengeId: started.json.challengeId });
    const verified = await check();
    assert.equal(verified.status, 200);
    assert.deepEqual(
        [verified.json.provider, verified.json.handle, verified.json.verificationMethod, verified.json.groupId],
        ['github', 'mira-dev', 'bio_code', null],
    );
    const listed = await call('GET', '/v1/accounts');
    assert.deepEqual(listed.json.accounts.map((a) => a.id), [verified.json.id]);
    // A challenge is used once.
    assert.equal((await check()).status, 404);

    // The same profile again is a conflict.
    const again = await call('POST', '/v1/accounts/bio-code', { body: { provider: 'github', handle: 'Mira-Dev' } });
    await call('POST', '/__double/bio-code/place', { auth: false, body: { email: EMAIL, challengeId: again.json.challengeId } });
    const conflict = await call('POST', `/v1/accounts/bio-code/${again.json.challengeId}/check`);
    assert.equal(conflict.json.code, 'CONFLICT');
});

test('browser-only platforms and bad input are refused', async () => {
    const browserOnly = await call('POST', '/v1/accounts/bio-code', { body: { provider: 'instagram', handle: 'mira' } });
    assert.equal(browserOnly.status, 501);
    assert.equal(browserOnly.json.code, 'PROVIDER_NOT_CONFIGURED');
    const blank = await call('POST', '/v1/accounts/bio-code', { body: { provider: 'github', handle: '   ' } });
    assert.equal(blank.json.code, 'VALIDATION_FAILED');
    assert.deepEqual(blank.json.issues, [{ path: 'handle', code: 'too_short' }]);
    const unknown = await call('POST', '/v1/accounts/bio-code', { body: { provider: 'myspace', handle: 'tom' } });
    assert.deepEqual(unknown.json.issues, [{ path: 'provider', code: 'invalid_enum' }]);
    const none = await call('POST', '/__double/bio-code/place', { auth: false, body: { email: EMAIL } });
    assert.equal(none.status, 404);
});

test('group assignment and removal', async () => {
    const group = await call('POST', '/v1/identity-groups', { body: { name: 'Work', kind: 'work' } });
    const started = await call('POST', '/v1/accounts/bio-code', { body: { provider: 'gitlab', handle: 'mira' } });
    await call('POST', '/__double/bio-code/place', { auth: false, body: { email: EMAIL } });
    const account = (await call('POST', `/v1/accounts/bio-code/${started.json.challengeId}/check`)).json;

    const moved = await call('PATCH', `/v1/accounts/${account.id}`, { body: { groupId: group.json.id } });
    assert.equal(moved.json.groupId, group.json.id);
    const cleared = await call('PATCH', `/v1/accounts/${account.id}`, { body: { groupId: null } });
    assert.equal(cleared.json.groupId, null);
    const unknownGroup = await call('PATCH', `/v1/accounts/${account.id}`, {
        body: { groupId: '00000000-0000-4000-8000-000000000000' },
    });
    assert.equal(unknownGroup.status, 404);

    assert.equal((await call('DELETE', `/v1/accounts/${account.id}`)).status, 204);
    assert.deepEqual((await call('GET', '/v1/accounts')).json.accounts, []);
    assert.equal((await call('DELETE', `/v1/accounts/${account.id}`)).status, 404);
});
