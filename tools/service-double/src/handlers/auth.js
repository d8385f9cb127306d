// Account routes of the service double.
//
// Handler form (every area file): `export const handlers = { 'route.id': (ctx) => body }`. A
// handler returns the JSON reply body (nothing for a 204 route); the status is the route's
// successStatus from contract/routes.json unless it returns reply(status, body). It throws
// problem(CODE, ...) to answer with a Problem. ctx = { route, params, query, body, store, user,
// session (both set on "access" routes), userAgent, requestId }.
//
// Reply shapes chosen where the contract leaves them open (the client relies on the members in [ ]):
//   session      {[accessToken], accessTokenExpiresAt, [refreshToken], [sessionId]} — refreshToken
//                only when the request's client is "desktop" (the web client would get a cookie).
//   auth.login   200 session, or 200 {[twoFactorRequired]: true, [challenge], expiresAt} for an
//                account with two-factor sign-in (demo@lumarth.test).
//   auth.login.2fa      200 session. Code: 6 digits (TOTP, ±1 step) or an unused backup code.
//                       Wrong code: 401 TWO_FACTOR_INVALID (challenge kept; it dies after 5 wrong
//                       codes or 300 s); unknown, used or expired challenge: 400 CHALLENGE_INVALID.
//   auth.register       201 session; 409 EMAIL_TAKEN; 422 PASSWORD_TOO_WEAK.
//   auth.refresh        200 session with a new refreshToken (the presented one is revoked); 401
//                       UNAUTHENTICATED only when the refresh token is missing, unknown, revoked,
//                       expired or its session ended.
//   auth.logout         204; ends the session (its refresh tokens die; its access tokens stop).
//   auth.password.forgot 204 whatever the address; for an account it adds a pending reset code.
//   auth.password.reset 204; 400 TOKEN_INVALID for an unknown, used or expired code; ends every
//                       session of the account.
//   auth.password.change 204; 401 INVALID_CREDENTIALS; ends the account's other sessions.
//   auth.2fa.status     {enabled, enabledAt, recoveryCodesLeft}
//   auth.sessions.list  {sessions: [{id, clientKind, userAgentSummary, approximateNetwork,
//                       createdAt, lastUsedAt, current}]}
//   Bad bodies: 400 VALIDATION_FAILED with issues {path: member name, code: "required",
//   "invalid_type", "invalid_email", "too_short", "too_long", "invalid_enum", "invalid",
//   "invalid_format"}; a wrong e-mail or password: 401 INVALID_CREDENTIALS.
import { problem } from '../problem.js';
import { isoTime } from '../state.js';
import { recordSecurityEvent, seedSessions } from './account.js';
import { Checker, isWeakPassword } from './validate.js';

function requireStrongPassword(password, email) {
    if (isWeakPassword(password, email)) {
        throw problem('PASSWORD_TOO_WEAK', { issues: [{ path: 'password', code: 'too_weak' }] });
    }
}

function userAgentSummary(userAgent) {
    if (!userAgent) return 'Unknown client';
    const match = /^([A-Za-z]+)\/([\w.-]+)\s*\(([^)]*)\)/.exec(userAgent);
    return match ? `${match[1]} ${match[2]} on ${match[3]}` : userAgent.slice(0, 80);
}

export const handlers = {
    'auth.register': ({ body, store, userAgent }) => {
        const check = new Checker(body);
        const email = check.email('email');
        const password = check.password('password', 12);
        const client = check.clientKind('client');
        check.done();
        if (store.userByEmail(email)) throw problem('EMAIL_TAKEN');
        requireStrongPassword(password, email);
        const user = store.createUser(email, password);
        return store.createSession(user, client, userAgent);
    },

    'auth.login': ({ body, store, userAgent }) => {
        const check = new Checker(body);
        const email = check.email('email');
        const password = check.password('password', 1);
        const client = check.clientKind('client');
        check.done();
        const user = store.userByEmail(email);
        if (!user || !store.passwordMatches(user, password)) throw problem('INVALID_CREDENTIALS');
        if (user.totpSecret) {
            const challenge = store.createChallenge(user);
            return { twoFactorRequired: true, challenge: challenge.token, expiresAt: isoTime(challenge.expiresAt) };
        }
        return store.createSession(user, client, userAgent);
    },

    'auth.login.2fa': ({ body, store, userAgent }) => {
        const check = new Checker(body);
        const challengeToken = check.opaqueToken('challenge');
        const code = check.otpCode('code');
        const client = check.clientKind('client');
        check.done();
        const challenge = store.liveChallenge(challengeToken);
        if (!challenge) throw problem('CHALLENGE_INVALID');
        const user = store.users.get(challenge.userId);
        if (!store.checkSecondFactor(user, code)) {
            challenge.attempts += 1;
            if (challenge.attempts >= store.config.challengeMaxAttempts) store.challenges.delete(challengeToken);
            throw problem('TWO_FACTOR_INVALID');
        }
        store.challenges.delete(challengeToken);
        return store.createSession(user, client, userAgent);
    },

    'auth.refresh': ({ body, store }) => {
        if (body === undefined || body === null) throw problem('UNAUTHENTICATED', { detail: 'no refresh token' });
        const check = new Checker(body);
        const token = check.string('refreshToken', { optional: true });
        check.done();
        if (token === undefined) throw problem('UNAUTHENTICATED', { detail: 'no refresh token' });
        const reply = store.refresh(token);
        if (!reply) throw problem('UNAUTHENTICATED', { detail: 'refresh token is not live' });
        return reply;
    },

    'auth.logout': ({ store, session }) => {
        store.revokeSession(session);
    },

    'auth.password.forgot': ({ body, store }) => {
        const check = new Checker(body);
        const email = check.email('email');
        check.done();
        const user = store.userByEmail(email);
        if (user) store.createReset(user);
    },

    'auth.password.reset': ({ body, store }) => {
        const check = new Checker(body);
        const token = check.opaqueToken('token');
        const password = check.password('password', 12);
        check.done();
        const entry = store.resets.get(token);
        const live = entry && !entry.used && store.now() < entry.expiresAt;
        if (!live) throw problem('TOKEN_INVALID');
        const owner = store.users.get(entry.userId);
        requireStrongPassword(password, owner?.email);
        const user = store.takeReset(token);
        if (!user) throw problem('TOKEN_INVALID');
        store.setPassword(user, password);
        for (const session of store.sessionsOf(user.id)) store.revokeSession(session);
    },

    'auth.password.change': ({ body, store, user, session }) => {
        const check = new Checker(body);
        const current = check.password('currentPassword', 1);
        const next = check.password('newPassword', 12);
        check.done();
        if (!store.passwordMatches(user, current)) throw problem('INVALID_CREDENTIALS');
        requireStrongPassword(next, user.email);
        store.setPassword(user, next);
        for (const other of store.sessionsOf(user.id)) if (other.id !== session.id) store.revokeSession(other);
        recordSecurityEvent(store, user, 'auth.password_changed');
    },

    'auth.2fa.status': ({ user }) => ({
        enabled: user.totpSecret !== null,
        enabledAt: user.twoFactorEnabledAt,
        recoveryCodesLeft: user.recoveryCodes.length,
    }),

    'auth.sessions.list': ({ store, user, session }) => {
        seedSessions(store, user);
        const sessions = store.sessionsOf(user.id).map((s) => ({
            id: s.id,
            clientKind: s.clientKind,
            userAgentSummary: s.summary ?? userAgentSummary(s.userAgent),
            approximateNetwork: s.approximateNetwork ?? null,
            createdAt: isoTime(s.createdAt),
            lastUsedAt: isoTime(s.lastUsedAt),
            current: s.id === session.id,
        }));
        return { sessions };
    },

    'auth.sessions.revoke': ({ params, store, user }) => {
        const target = store.sessions.get(params.id);
        if (!target || target.userId !== user.id || target.revoked) throw problem('NOT_FOUND');
        store.revokeSession(target);
    },

    'auth.sessions.revoke-others': ({ store, user, session }) => {
        for (const other of store.sessionsOf(user.id)) if (other.id !== session.id) store.revokeSession(other);
    },
};
