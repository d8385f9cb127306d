// The control API of the double, under /__double/ (JSON in, JSON out). For tests and `make run`
// only; the real service has nothing like it.
//
//   POST   /__double/reset                    back to the seed: accounts, sessions, codes, faults,
//                                             request log and config
//   GET    /__double/state                    accounts, sessions and config (a summary)
//   GET    /__double/routes                   the route table in use
//   POST   /__double/faults/{routeId}         queue a fault (body: the fault, see faults.js)
//   GET    /__double/faults                   the queued faults by route id
//   DELETE /__double/faults                   drop every queued fault
//   GET    /__double/requests[?route=&path=]  the request log {requests: [...]}
//   DELETE /__double/requests                 clear the request log
//   POST   /__double/tokens/expire-access     access tokens stop working now; body {email?}
//   POST   /__double/tokens/revoke-refresh    refresh tokens are revoked; body {email?}
//   POST   /__double/challenges/expire        pending two-factor challenges die
//   GET    /__double/totp?email=E[&at=S]      {email, code, secret, period, digits, algorithm,
//                                             validForSeconds} (at: Unix seconds, default now)
//   GET    /__double/resets[?email=E]         pending reset codes {resets: [{email, token, link,
//                                             expiresAt}]}
//   POST   /__double/resets                   hand out a reset code as support would; body
//                                             {email, length? (32..128, default 43)}
//   GET    /__double/config, POST /__double/config   read or change timing and rotation settings
//   POST   /__double/relay/servers            body {online}: false takes every relay server
//                                             offline, true brings back the seed's
//   POST   /__double/long-texts               body {length (0 or 40..400)}: from now on every
//                                             reply's readable texts are that long, without a
//                                             place to break a line (long_texts.js); 0 ends it
//   POST   /__double/watch                    body {email, minIntervalHours? (1..720),
//                                             boostHours? (0 ends a boost)}: the account's
//                                             smallest interval and a boost as Lock gives one
//   POST   /__double/actions/completed        add completed fix actions to an account; body {email,
//                                             count (1..100)} -> {completed: the account's number}
//   POST   /__double/graph/generated          replace an account's graph with a generated one;
//                                             body {email, nodes (1..5000), seed?} -> {nodes, edges}
//   GET    /__double/forwarding-code?email=E  the Zedove forwarding code mailed last {code} (null
//                                             when none is pending)
//   POST   /__double/bio-code/place           body {email, challengeId?}: the code of that (or the
//                                             newest) pending bio-code challenge is now on the
//                                             profile -> {challengeId}; 404 when none is pending
//   POST   /__double/browser/paired           body {email, browser? (default chrome), label?}:
//                                             the extension types the account's newest live
//                                             pairing code -> {connection}; 404 without one
//
// Errors: {error: text} with status 400 (bad request) or 404 (unknown account, route or path).
import { validateFault } from './faults.js';
import { placeBioCode } from './handlers/accounts_verify.js';
import { BROWSER_IDS, completePairing } from './handlers/browser_pairing.js';
import { pendingForwardingCode } from './handlers/canary.js';
import { addCompletedActions, replaceWithGeneratedGraph } from './handlers/graph.js';
import { setServersOnline } from './handlers/relay.js';
import { configureWatch } from './handlers/watch.js';
import { TOTP_DIGITS, TOTP_PERIOD_SECONDS, totpAt } from './totp.js';

class ControlError extends Error {
    constructor(status, message) {
        super(message);
        this.status = status;
    }
}

function send(res, status, body) {
    const text = JSON.stringify(body);
    res.writeHead(status, {
        'Content-Type': 'application/json; charset=utf-8',
        'Content-Length': Buffer.byteLength(text),
        'Cache-Control': 'no-store',
    });
    res.end(text);
}

function jsonBody(raw) {
    if (!raw.text) return {};
    try {
        const value = JSON.parse(raw.text);
        if (value === null || typeof value !== 'object' || Array.isArray(value)) throw new Error();
        return value;
    } catch {
        throw new ControlError(400, 'the body must be a JSON object');
    }
}

function userFor(double, email, { required = false } = {}) {
    if (email === undefined || email === null || email === '') {
        if (required) throw new ControlError(400, 'email is required');
        return null;
    }
    const user = double.store.userByEmail(String(email).trim().toLowerCase());
    if (!user) throw new ControlError(404, `no account ${email}`);
    return user;
}

const ROUTES = [
    ['POST', /^\/__double\/reset$/, (d) => {
        d.reset();
        return { ok: true };
    }],
    ['GET', /^\/__double\/state$/, (d) => ({ profile: d.profile, ...d.store.summary() })],
    ['GET', /^\/__double\/routes$/, (d) => ({ routes: d.contract.routes })],
    ['POST', /^\/__double\/faults\/([^/]+)$/, (d, { match, body }) => {
        const routeId = decodeURIComponent(match[1]);
        if (!d.contract.get(routeId)) throw new ControlError(404, `no route ${routeId} in routes.json`);
        const problem = validateFault(body);
        if (problem) throw new ControlError(400, problem);
        return { ok: true, route: routeId, queued: d.faults.add(routeId, body) };
    }],
    ['GET', /^\/__double\/faults$/, (d) => ({ faults: d.faults.list() })],
    ['DELETE', /^\/__double\/faults$/, (d) => {
        d.faults.clear();
        return { ok: true };
    }],
    ['GET', /^\/__double\/requests$/, (d, { url }) => ({
        requests: d.log.list({
            route: url.searchParams.get('route') ?? undefined,
            path: url.searchParams.get('path') ?? undefined,
        }),
    })],
    ['DELETE', /^\/__double\/requests$/, (d) => {
        d.log.clear();
        return { ok: true };
    }],
    ['POST', /^\/__double\/tokens\/expire-access$/, (d, { body }) => ({
        ok: true,
        expired: d.store.expireAccessTokens(userFor(d, body.email)?.id),
    })],
    ['POST', /^\/__double\/tokens\/revoke-refresh$/, (d, { body }) => ({
        ok: true,
        revoked: d.store.revokeRefreshTokens(userFor(d, body.email)?.id),
    })],
    ['POST', /^\/__double\/challenges\/expire$/, (d) => ({ ok: true, expired: d.store.expireChallenges() })],
    ['GET', /^\/__double\/totp$/, (d, { url }) => {
        const user = userFor(d, url.searchParams.get('email'), { required: true });
        if (!user.totpSecret) throw new ControlError(404, `${user.email} has no two-factor sign-in`);
        const atText = url.searchParams.get('at');
        const at = atText === null ? Math.floor(d.store.now() / 1000) : Number(atText);
        if (!Number.isInteger(at) || at < 0) throw new ControlError(400, 'at must be Unix seconds');
        return {
            email: user.email,
            code: totpAt(user.totpSecret, at),
            secret: user.totpSecret,
            period: TOTP_PERIOD_SECONDS,
            digits: TOTP_DIGITS,
            algorithm: 'SHA1',
            validForSeconds: TOTP_PERIOD_SECONDS - (at % TOTP_PERIOD_SECONDS),
        };
    }],
    ['GET', /^\/__double\/resets$/, (d, { url }) => ({
        resets: d.store.pendingResets(userFor(d, url.searchParams.get('email'))?.id),
    })],
    ['POST', /^\/__double\/resets$/, (d, { body }) => {
        const user = userFor(d, body.email, { required: true });
        const length = body.length ?? 43;
        if (!Number.isInteger(length) || length < 32 || length > 128) {
            throw new ControlError(400, 'length must be an integer from 32 to 128');
        }
        return d.store.createReset(user, length);
    }],
    ['POST', /^\/__double\/graph\/generated$/, (d, { body }) => {
        const user = userFor(d, body.email, { required: true });
        const nodes = body.nodes;
        const seed = body.seed ?? 1;
        if (!Number.isInteger(nodes) || nodes < 1 || nodes > 5000) {
            throw new ControlError(400, 'nodes must be an integer from 1 to 5000');
        }
        if (!Number.isInteger(seed) || seed < 0) throw new ControlError(400, 'seed must be a whole number');
        return replaceWithGeneratedGraph(d.store, user, nodes, seed);
    }],
    ['POST', /^\/__double\/actions\/completed$/, (d, { body }) => {
        const user = userFor(d, body.email, { required: true });
        const count = body.count;
        if (!Number.isInteger(count) || count < 1 || count > 100) {
            throw new ControlError(400, 'count must be an integer from 1 to 100');
        }
        return { completed: addCompletedActions(d.store, user, count) };
    }],
    ['POST', /^\/__double\/bio-code\/place$/, (d, { body }) => {
        const user = userFor(d, body.email, { required: true });
        const challengeId = placeBioCode(d.store, user, body.challengeId);
        if (challengeId === null) throw new ControlError(404, `no pending bio-code challenge for ${user.email}`);
        return { challengeId };
    }],
    ['GET', /^\/__double\/forwarding-code$/, (d, { url }) => ({
        code: pendingForwardingCode(d.store, userFor(d, url.searchParams.get('email'), { required: true })),
    })],
    ['POST', /^\/__double\/browser\/paired$/, (d, { body }) => {
        const user = userFor(d, body.email, { required: true });
        if (body.browser !== undefined && !BROWSER_IDS.includes(body.browser)) {
            throw new ControlError(400, `browser must be one of ${BROWSER_IDS.join(', ')}`);
        }
        if (body.label !== undefined && typeof body.label !== 'string') throw new ControlError(400, 'label must be text');
        const connection = completePairing(d.store, user, { browser: body.browser, label: body.label });
        if (!connection) throw new ControlError(404, `${user.email} has no live pairing code`);
        return { connection };
    }],
    ['GET', /^\/__double\/config$/, (d) => ({ config: { ...d.store.config } })],
    ['POST', /^\/__double\/config$/, (d, { body }) => {
        try {
            return { config: d.store.configure(body) };
        } catch (error) {
            throw new ControlError(400, error.message);
        }
    }],
    ['POST', /^\/__double\/relay\/servers$/, (d, { body }) => {
        if (typeof body.online !== 'boolean') throw new ControlError(400, 'online must be true or false');
        return { servers: setServersOnline(d.store, body.online) };
    }],
    ['POST', /^\/__double\/long-texts$/, (d, { body }) => {
        const { length } = body;
        if (!Number.isInteger(length) || (length !== 0 && (length < 40 || length > 400))) {
            throw new ControlError(400, 'length must be 0 or an integer from 40 to 400');
        }
        d.longTextLength = length;
        return { length };
    }],
    ['POST', /^\/__double\/watch$/, (d, { body }) => {
        const user = userFor(d, body.email, { required: true });
        const { minIntervalHours, boostHours } = body;
        if (minIntervalHours !== undefined && (!Number.isInteger(minIntervalHours) || minIntervalHours < 1 || minIntervalHours > 720)) {
            throw new ControlError(400, 'minIntervalHours must be an integer from 1 to 720');
        }
        if (boostHours !== undefined && (!Number.isInteger(boostHours) || boostHours < 0)) {
            throw new ControlError(400, 'boostHours must be a whole number of hours');
        }
        return { settings: configureWatch(d.store, user, { minIntervalHours, boostHours }) };
    }],
];

export function handleControl(double, req, res, url, raw) {
    try {
        for (const [method, pattern, fn] of ROUTES) {
            const match = pattern.exec(url.pathname);
            if (!match || method !== req.method) continue;
            const body = method === 'GET' ? {} : jsonBody(raw);
            return send(res, 200, fn(double, { match, body, url }));
        }
        throw new ControlError(404, `no control call ${req.method} ${url.pathname}`);
    } catch (error) {
        if (error instanceof ControlError) return send(res, error.status, { error: error.message });
        throw error;
    }
}
