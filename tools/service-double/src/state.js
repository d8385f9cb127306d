// The double's in-memory service state: accounts, sessions and their tokens, sign-in challenges and
// password-reset codes. Everything is rebuilt from the seed by reset().
import { randomBytes, randomUUID, timingSafeEqual } from 'node:crypto';
import { totpVerify } from './totp.js';

export const SEED_PASSWORD = 'correct horse battery staple';

// RFC 6238's own test key ("12345678901234567890"), so codes can be checked against the RFC.
export const DEMO_TOTP_SECRET = 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ';

const DAY_MS = 24 * 3600 * 1000;

// The seeded accounts. Their times are relative to the moment the double starts (or is reset), so
// the demo's history (removals filed four months ago, letters, scans) always lies after the day
// the account was made: `createdDaysAgo` before the start, and two-step sign-in a quarter of an
// hour after that (`twoFactorAfterMinutes`).
export const SEED_USERS = Object.freeze([
    Object.freeze({
        id: '5b0e8c4a-3f1d-4a2b-9c6e-7d8f9a0b1c2d',
        email: 'demo@lumarth.test',
        displayName: 'Demo User',
        createdDaysAgo: 240,
        totpSecret: DEMO_TOTP_SECRET,
        twoFactorAfterMinutes: 15,
        // Backup codes in the interface's "ABCDE-12345" form; each works once.
        recoveryCodes: Object.freeze([
            'ALPHA-11111', 'BRAVO-22222', 'DELTA-33333', 'ECHOS-44444',
            'FOXES-55555', 'GOLFS-66666', 'HOTEL-77777', 'INDIA-88888',
        ]),
    }),
    Object.freeze({
        id: '9c1d2e3f-4a5b-4c6d-8e7f-0a1b2c3d4e5f',
        email: 'plain@lumarth.test',
        displayName: null,
        createdDaysAgo: 20,
        totpSecret: null,
        twoFactorAfterMinutes: null,
        recoveryCodes: Object.freeze([]),
    }),
]);

export const DEFAULT_CONFIG = Object.freeze({
    accessTokenTtlSeconds: 900,
    refreshTokenTtlSeconds: 30 * 24 * 3600,
    challengeTtlSeconds: 300,
    challengeMaxAttempts: 5,
    resetTtlSeconds: 3600,
    resetLinkBase: 'https://app.lumarth.test/reset-password',
    rotateRefreshTokens: true,
    totpWindowSteps: 1,
});

// 32 random bytes as base64url: 43 characters of A-Z a-z 0-9 - _ (the OpaqueToken rule).
export function opaqueToken(bytes = 32) {
    return randomBytes(bytes).toString('base64url');
}

export function isoTime(ms) {
    return new Date(ms).toISOString();
}

export function normalisePassword(text) {
    return text.normalize('NFKC');
}

function sameText(a, b) {
    const x = Buffer.from(a, 'utf8');
    const y = Buffer.from(b, 'utf8');
    return x.length === y.length && timingSafeEqual(x, y);
}

export class Store {
    constructor({ clock = () => Date.now() } = {}) {
        this.clock = clock;
        this.config = { ...DEFAULT_CONFIG };
        this.reset();
    }

    now() {
        return this.clock();
    }

    reset() {
        this.config = { ...DEFAULT_CONFIG };
        this.users = new Map(); // id -> user
        this.sessions = new Map(); // id -> session
        this.accessTokens = new Map(); // token -> { sessionId, expiresAt }
        this.refreshTokens = new Map(); // token -> { sessionId, expiresAt, revoked }
        this.challenges = new Map(); // token -> { userId, expiresAt, attempts }
        this.resets = new Map(); // token -> { userId, expiresAt, used, createdAt }
        const now = this.now();
        // The moment every seeded time counts back from, so that what one area seeds (a mailbox
        // connected 30 days ago) and what another says of it (the security activity's "A mailbox
        // was connected") name the same instant, whichever area is read first.
        this.seededAt = now;
        for (const { createdDaysAgo, twoFactorAfterMinutes, ...seed } of SEED_USERS) {
            const created = now - createdDaysAgo * DAY_MS;
            this.users.set(seed.id, {
                ...seed,
                createdAt: isoTime(created),
                twoFactorEnabledAt: twoFactorAfterMinutes === null ? null : isoTime(created + twoFactorAfterMinutes * 60_000),
                password: normalisePassword(SEED_PASSWORD),
                recoveryCodes: [...seed.recoveryCodes],
            });
        }
    }

    configure(changes) {
        for (const [key, value] of Object.entries(changes ?? {})) {
            if (!(key in DEFAULT_CONFIG)) throw new Error(`unknown config key ${key}`);
            if (typeof value !== typeof DEFAULT_CONFIG[key]) throw new Error(`config ${key} has the wrong type`);
            this.config[key] = value;
        }
        return { ...this.config };
    }

    // Accounts ----------------------------------------------------------------------------------

    userByEmail(email) {
        for (const user of this.users.values()) if (user.email === email) return user;
        return undefined;
    }

    createUser(email, password) {
        const user = {
            id: randomUUID(),
            email,
            displayName: null,
            createdAt: isoTime(this.now()),
            totpSecret: null,
            twoFactorEnabledAt: null,
            recoveryCodes: [],
            password: normalisePassword(password),
        };
        this.users.set(user.id, user);
        return user;
    }

    passwordMatches(user, password) {
        return sameText(user.password, normalisePassword(password));
    }

    setPassword(user, password) {
        user.password = normalisePassword(password);
    }

    // A six-digit authenticator code or an unused backup code ("ABCDE-12345", blanks and hyphens
    // ignored, any case). A backup code is used up by a successful check.
    checkSecondFactor(user, code) {
        const compact = code.replace(/[\s-]/g, '');
        if (/^\d{6}$/.test(compact)) {
            return totpVerify(user.totpSecret, compact, Math.floor(this.now() / 1000), this.config.totpWindowSteps);
        }
        const wanted = compact.toUpperCase();
        const index = user.recoveryCodes.findIndex((c) => c.replace(/-/g, '').toUpperCase() === wanted);
        if (index < 0) return false;
        user.recoveryCodes.splice(index, 1);
        return true;
    }

    // Sessions and tokens -----------------------------------------------------------------------

    // Starts a session and answers the session reply. A desktop gets a refresh token in the body; the
    // web client would get a cookie, which the double does not model, so it gets none.
    createSession(user, clientKind, userAgent) {
        const now = this.now();
        const session = {
            id: randomUUID(),
            userId: user.id,
            clientKind,
            userAgent: userAgent ?? null,
            createdAt: now,
            lastUsedAt: now,
            revoked: false,
        };
        this.sessions.set(session.id, session);
        return this.sessionReply(session, clientKind === 'desktop');
    }

    sessionReply(session, withRefreshToken) {
        const now = this.now();
        const accessToken = opaqueToken();
        const expiresAt = now + this.config.accessTokenTtlSeconds * 1000;
        this.accessTokens.set(accessToken, { sessionId: session.id, expiresAt });
        const reply = { accessToken, accessTokenExpiresAt: isoTime(expiresAt) };
        if (withRefreshToken) {
            const refreshToken = opaqueToken();
            this.refreshTokens.set(refreshToken, {
                sessionId: session.id,
                expiresAt: now + this.config.refreshTokenTtlSeconds * 1000,
                revoked: false,
            });
            reply.refreshToken = refreshToken;
        }
        reply.sessionId = session.id;
        return reply;
    }

    // The session and user of a live access token, or null (unknown, expired or revoked).
    authenticate(accessToken) {
        const entry = this.accessTokens.get(accessToken);
        if (!entry || this.now() >= entry.expiresAt) return null;
        const session = this.sessions.get(entry.sessionId);
        if (!session || session.revoked) return null;
        const user = this.users.get(session.userId);
        if (!user) return null;
        session.lastUsedAt = this.now();
        return { session, user };
    }

    // Trades a live refresh token for a new access token. With rotation on, the presented refresh
    // token is revoked and a new one is handed out. Null when the token is dead.
    refresh(refreshToken) {
        const entry = this.refreshTokens.get(refreshToken);
        if (!entry || entry.revoked || this.now() >= entry.expiresAt) return null;
        const session = this.sessions.get(entry.sessionId);
        if (!session || session.revoked || !this.users.has(session.userId)) return null;
        session.lastUsedAt = this.now();
        const rotate = this.config.rotateRefreshTokens;
        if (rotate) entry.revoked = true;
        return this.sessionReply(session, rotate);
    }

    revokeSession(session) {
        session.revoked = true;
        for (const entry of this.refreshTokens.values()) {
            if (entry.sessionId === session.id) entry.revoked = true;
        }
    }

    sessionsOf(userId) {
        return [...this.sessions.values()].filter((s) => s.userId === userId && !s.revoked);
    }

    // Control: every access token (of one account, when given) stops working now.
    expireAccessTokens(userId) {
        let count = 0;
        const now = this.now();
        for (const entry of this.accessTokens.values()) {
            if (userId && this.sessions.get(entry.sessionId)?.userId !== userId) continue;
            if (entry.expiresAt > now) count += 1;
            entry.expiresAt = Math.min(entry.expiresAt, now);
        }
        return count;
    }

    // Control: every refresh token (of one account, when given) is revoked; sessions and their
    // access tokens live on until the tokens expire.
    revokeRefreshTokens(userId) {
        let count = 0;
        for (const entry of this.refreshTokens.values()) {
            if (userId && this.sessions.get(entry.sessionId)?.userId !== userId) continue;
            if (!entry.revoked) count += 1;
            entry.revoked = true;
        }
        return count;
    }

    // Two-factor challenges ---------------------------------------------------------------------

    createChallenge(user) {
        const token = opaqueToken();
        const expiresAt = this.now() + this.config.challengeTtlSeconds * 1000;
        this.challenges.set(token, { userId: user.id, expiresAt, attempts: 0 });
        return { token, expiresAt };
    }

    liveChallenge(token) {
        const entry = this.challenges.get(token);
        if (!entry) return null;
        if (this.now() >= entry.expiresAt || !this.users.has(entry.userId)) {
            this.challenges.delete(token);
            return null;
        }
        return entry;
    }

    expireChallenges() {
        const count = this.challenges.size;
        this.challenges.clear();
        return count;
    }

    // Password resets ---------------------------------------------------------------------------

    // A reset code of `length` characters (32 to 128, the length rule of reset_token_from_link),
    // and a link that carries it as "token=" followed by a further query member.
    createReset(user, length = 43) {
        if (!Number.isInteger(length) || length < 32 || length > 128) {
            throw new Error('a reset code has 32 to 128 characters');
        }
        const token = opaqueToken(96).slice(0, length);
        const now = this.now();
        const entry = { userId: user.id, expiresAt: now + this.config.resetTtlSeconds * 1000, used: false, createdAt: now };
        this.resets.set(token, entry);
        return this.resetView(token, entry);
    }

    resetView(token, entry) {
        const user = this.users.get(entry.userId);
        return {
            email: user?.email ?? null,
            token,
            link: `${this.config.resetLinkBase}?token=${token}&source=support`,
            expiresAt: isoTime(entry.expiresAt),
        };
    }

    pendingResets(userId) {
        const now = this.now();
        return [...this.resets.entries()]
            .filter(([, e]) => !e.used && now < e.expiresAt && (!userId || e.userId === userId))
            .map(([token, e]) => this.resetView(token, e));
    }

    // Uses up a live reset code and answers its account, or null.
    takeReset(token) {
        const entry = this.resets.get(token);
        if (!entry || entry.used || this.now() >= entry.expiresAt) return null;
        const user = this.users.get(entry.userId);
        if (!user) return null;
        entry.used = true;
        return user;
    }

    summary() {
        return {
            config: { ...this.config },
            users: [...this.users.values()].map((u) => ({
                id: u.id,
                email: u.email,
                twoFactorEnabled: u.totpSecret !== null,
                recoveryCodesLeft: u.recoveryCodes.length,
            })),
            sessions: [...this.sessions.values()].map((s) => ({
                id: s.id,
                userId: s.userId,
                email: this.users.get(s.userId)?.email ?? null,
                clientKind: s.clientKind,
                revoked: s.revoked,
                createdAt: isoTime(s.createdAt),
                lastUsedAt: isoTime(s.lastUsedAt),
            })),
            pendingChallenges: this.challenges.size,
            pendingResets: this.pendingResets().length,
        };
    }
}
