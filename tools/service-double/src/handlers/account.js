// The account's own security routes: two-step sign-in set-up and its backup codes, the security
// activity, and deleting the account.
//
//   auth.2fa.setup           {password} -> {secret, otpauthUri}: a fresh random key (base32, 160
//                            bits) kept pending until enabled; the URI is a standard authenticator
//                            URI (otpauth://totp/Lumarth:<email>?secret=..&issuer=Lumarth&...), so
//                            any authenticator app, or /__double/totp once enabled, makes codes for
//                            it. 401 INVALID_CREDENTIALS; 409 CONFLICT when already on.
//   auth.2fa.enable          {code} -> {recoveryCodes}: eight new backup codes. 404 NOT_FOUND without
//                            a pending set-up; 409 CONFLICT when already on; 401 TWO_FACTOR_INVALID
//                            unless the code is the pending key's current code (±1 step).
//   auth.2fa.disable         {password, code} -> 204. 401 INVALID_CREDENTIALS / TWO_FACTOR_INVALID
//                            (a backup code counts and is used up); 404 NOT_FOUND when off.
//   auth.2fa.recovery-codes  {password, code} -> {recoveryCodes}: the old codes stop working.
//   auth.security-events     {events}: the newest 30, newest first. The demo account's history has
//                            a high-severity event and a kind the interface does not know; every
//                            change made through these routes (and a password change) adds one.
//   users.delete             {password, code?} -> 204: the account and its sessions are gone. With
//                            two-step sign-in on, a missing or wrong code is TWO_FACTOR_INVALID.
//
// The demo account's other sessions (a laptop and a browser, last used days ago, with their
// shortened networks, started after its last password change, which signed out every other
// session) are started the first time its sessions are listed (seedSessions).
import { randomBytes, randomUUID } from 'node:crypto';
import { problem } from '../problem.js';
import { SEED_USERS, isoTime } from '../state.js';
import { demoBrowsers, demoMailbox } from './connections_demo.js';
import { isDemo, userArea } from './per_user.js';
import { Checker } from './validate.js';

const BASE32 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
const DAY_MS = 24 * 3600 * 1000;
const HOUR_MS = 3600 * 1000;
const EVENTS_SHOWN = 30;
const CODE_LETTERS = 'ABCDEFGHJKLMNPQRSTUVWXYZ';

function base32(bytes) {
    let bits = 0;
    let value = 0;
    let out = '';
    for (const byte of bytes) {
        value = (value << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            out += BASE32[(value >>> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    if (bits > 0) out += BASE32[(value << (5 - bits)) & 31];
    return out;
}

export function otpauthUri(email, secret) {
    const label = encodeURIComponent(`Lumarth:${email}`);
    return `otpauth://totp/${label}?secret=${secret}&issuer=Lumarth&algorithm=SHA1&digits=6&period=30`;
}

// Backup codes in the "ABCDE-12345" form the seed uses.
function newRecoveryCodes() {
    return Array.from({ length: 8 }, () => {
        const bytes = randomBytes(10);
        const letters = [...bytes.subarray(0, 5)].map((b) => CODE_LETTERS[b % CODE_LETTERS.length]).join('');
        const digits = [...bytes.subarray(5)].map((b) => String(b % 10)).join('');
        return `${letters}-${digits}`;
    });
}

// The demo's history: [when, kind, severity, network]. What another page also dates is read from
// where that page reads it: the account's creation and its two-step sign-in (users.me and the
// two-step card), the browser and the mailbox it connected (Connections); the rest is in hours
// before the seed's moment. A backup code was used and new ones made the day after, so the card's
// count of codes left is the full set.
function demoHistory(store, user) {
    const created = Date.parse(user.createdAt);
    const hours = (n) => store.seededAt - n * HOUR_MS;
    return [
        [hours(2), 'auth.login_failed', 'warn', '203.0.113.0/24'],
        [hours(26), 'auth.account_targeted', 'high', '198.51.100.0/24'],
        [hours(27), 'auth.login_throttled', 'warn', '198.51.100.0/24'],
        [hours(9 * 24), 'auth.passkey_added', 'info', '192.0.2.0/24'],
        [hours(11 * 24), 'auth.recovery_codes_replaced', 'info', '192.0.2.0/24'],
        [hours(12 * 24), 'auth.recovery_code_used', 'warn', '192.0.2.0/24'],
        [Date.parse(demoBrowsers(store.seededAt)[0].verifiedAt), 'connection.browser_paired', 'info', '192.0.2.0/24'],
        [Date.parse(demoMailbox(store.seededAt).verifiedAt), 'connection.mailbox_added', 'info', '192.0.2.0/24'],
        [hours(33 * 24), 'auth.password_changed', 'info', '192.0.2.0/24'],
        // As seeded: the user may have switched it off and on since.
        [created + SEED_USERS.find((u) => u.id === user.id).twoFactorAfterMinutes * 60_000, 'auth.2fa_enabled', 'info', '192.0.2.0/24'],
        [created + 5 * 60_000, 'account.verified', 'info', null],
        [created, 'auth.account_created', 'info', null],
    ];
}

const activityOf = (store, user) =>
    userArea(store, user, 'security-activity', (u) =>
        isDemo(u)
            ? demoHistory(store, u).map(([createdAt, kind, severity, network]) => ({ kind, severity, createdAt, network }))
            : [{ kind: 'auth.account_created', severity: 'info', createdAt: Date.parse(u.createdAt), network: null }],
    );

export function recordSecurityEvent(store, user, kind, severity = 'info') {
    activityOf(store, user).push({ kind, severity, createdAt: store.now(), network: null });
}

// [summary, client kind, network, days since start, hours since last use]
const DEMO_SESSIONS = [
    ['Lumarth 0.3.4 on Windows', 'desktop', '192.0.2.0/24', 21, 50],
    ['Firefox 133 on Linux', 'web', '203.0.113.0/24', 9, 6],
];

// Started once per account and reset, the first time its sessions are listed.
export function seedSessions(store, user) {
    userArea(store, user, 'seeded-sessions', (u) => {
        if (!isDemo(u)) return true;
        const now = store.seededAt;
        for (const [summary, clientKind, network, days, hours] of DEMO_SESSIONS) {
            const id = randomUUID();
            store.sessions.set(id, {
                id,
                userId: u.id,
                clientKind,
                userAgent: null,
                summary,
                approximateNetwork: network,
                createdAt: now - days * DAY_MS,
                lastUsedAt: now - hours * HOUR_MS,
                revoked: false,
            });
        }
        return true;
    });
}

const pendingSetups = (store, user) => userArea(store, user, 'pending-2fa', () => ({ secret: null }));

function checkPasswordAndCode(store, user, body) {
    const check = new Checker(body);
    const password = check.password('password', 1);
    const code = check.otpCode('code');
    check.done();
    if (!store.passwordMatches(user, password)) throw problem('INVALID_CREDENTIALS');
    if (user.totpSecret === null) throw problem('NOT_FOUND', { detail: 'two-step sign-in is off' });
    if (!store.checkSecondFactor(user, code)) {
        recordSecurityEvent(store, user, 'auth.2fa_failed', 'warn');
        throw problem('TWO_FACTOR_INVALID');
    }
}

export const handlers = {
    'auth.2fa.setup': ({ body, store, user }) => {
        const check = new Checker(body);
        const password = check.password('password', 1);
        check.done();
        if (!store.passwordMatches(user, password)) throw problem('INVALID_CREDENTIALS');
        if (user.totpSecret !== null) throw problem('CONFLICT', { detail: 'two-step sign-in is on' });
        const secret = base32(randomBytes(20));
        pendingSetups(store, user).secret = secret;
        return { secret, otpauthUri: otpauthUri(user.email, secret) };
    },

    'auth.2fa.enable': ({ body, store, user }) => {
        const check = new Checker(body);
        const code = check.otpCode('code');
        check.done();
        if (user.totpSecret !== null) throw problem('CONFLICT', { detail: 'two-step sign-in is on' });
        const pending = pendingSetups(store, user);
        if (pending.secret === null) throw problem('NOT_FOUND', { detail: 'no set-up in progress' });
        const probe = { ...user, totpSecret: pending.secret, recoveryCodes: [] };
        if (!/^\d{6}$/.test(code.replace(/\s/g, '')) || !store.checkSecondFactor(probe, code)) {
            throw problem('TWO_FACTOR_INVALID');
        }
        user.totpSecret = pending.secret;
        user.twoFactorEnabledAt = isoTime(store.now());
        user.recoveryCodes = newRecoveryCodes();
        pending.secret = null;
        recordSecurityEvent(store, user, 'auth.2fa_enabled');
        return { recoveryCodes: [...user.recoveryCodes] };
    },

    'auth.2fa.disable': ({ body, store, user }) => {
        checkPasswordAndCode(store, user, body);
        user.totpSecret = null;
        user.twoFactorEnabledAt = null;
        user.recoveryCodes = [];
        recordSecurityEvent(store, user, 'auth.2fa_disabled');
    },

    'auth.2fa.recovery-codes': ({ body, store, user }) => {
        checkPasswordAndCode(store, user, body);
        user.recoveryCodes = newRecoveryCodes();
        recordSecurityEvent(store, user, 'auth.recovery_codes_replaced');
        return { recoveryCodes: [...user.recoveryCodes] };
    },

    'auth.security-events': ({ store, user }) => ({
        events: [...activityOf(store, user)]
            .sort((a, b) => b.createdAt - a.createdAt)
            .slice(0, EVENTS_SHOWN)
            .map((e) => ({ kind: e.kind, severity: e.severity, createdAt: isoTime(e.createdAt), network: e.network })),
    }),

    'users.delete': ({ body, store, user }) => {
        const check = new Checker(body);
        const password = check.password('password', 1);
        const code = check.string('code', { optional: true });
        check.done();
        if (!store.passwordMatches(user, password)) throw problem('INVALID_CREDENTIALS');
        if (user.totpSecret !== null) {
            const trimmed = code?.trim() ?? '';
            if (trimmed.length < 6 || trimmed.length > 16 || !store.checkSecondFactor(user, trimmed)) {
                throw problem('TWO_FACTOR_INVALID');
            }
        }
        for (const session of store.sessionsOf(user.id)) store.revokeSession(session);
        store.users.delete(user.id);
    },
};
