// The demo account's connections: one browser paired on this PC, one mailbox checked yesterday,
// and what that mailbox's checks found, fifteen findings over ten services. Most services are in
// the interface's account-deletion directory (through a sender subdomain such as
// accounts.google.com); two are not (a newsletter and a people-search site). One account was last
// heard from three years ago, and one service was already marked done. Times are relative to the
// moment the account's data is first read after a start or reset.
import { SEED_USERS } from '../state.js';

export const DEMO_USER_ID = SEED_USERS[0].id;
const DAY_MS = 24 * 3600 * 1000;
const seedId = (series, n) => `5eed000${series}-0000-4000-8000-${n.toString(16).padStart(12, '0')}`;

export const DEMO_MAILBOX_ID = seedId(9, 1);
export const DEMO_BROWSER_ID = seedId(9, 2);

const iso = (ms) => new Date(ms).toISOString();

export function demoBrowsers(now) {
    return [{
        id: DEMO_BROWSER_ID,
        browser: 'chrome',
        label: 'Chrome on this PC',
        extensionVersion: '1.4.2',
        verifiedAt: iso(now - 20 * DAY_MS),
        lastSeenAt: iso(now - 2 * 3600 * 1000),
    }];
}

export function demoMailbox(now) {
    return {
        id: DEMO_MAILBOX_ID,
        address: 'mira.k@mail.example',
        provider: 'imap',
        authMethod: 'app_password',
        verifiedAt: iso(now - 30 * DAY_MS),
        lastScanAt: iso(now - DAY_MS),
        openFindings: 0,
    };
}

// [kind, domain, category, first seen (days ago), last seen (days ago), count, status]
const FINDINGS = [
    ['security_alert', 'accounts.google.com', 'new_sign_in', 200, 3, 4, 'open'],
    ['security_alert', 'accounts.google.com', 'password_reset', 90, 12, 1, 'open'],
    ['account', 'accounts.google.com', null, 2000, 3, 12, 'open'],
    ['security_alert', 'github.com', 'security_notice', 40, 6, 2, 'open'],
    ['account', 'github.com', null, 1500, 6, 30, 'open'],
    ['broker', 'peoplefinder-example.com', null, 60, 20, 2, 'open'],
    ['broker', 'spokeo.com', null, 400, 45, 3, 'open'],
    ['account', 'mail.instagram.com', null, 1200, 9, 18, 'open'],
    ['newsletter', 'mail.instagram.com', null, 1200, 2, 40, 'open'],
    ['account', 'store.steampowered.com', null, 2400, 1100, 7, 'open'],
    ['account', 'mailer.netflix.com', null, 900, 30, 22, 'open'],
    ['account', 'linkedin.com', null, 1800, 5, 9, 'open'],
    ['newsletter', 'linkedin.com', null, 1800, 1, 60, 'open'],
    ['newsletter', 'weekly-digest.example', null, 300, 4, 25, 'open'],
    ['account', 'dropbox.com', null, 1600, 70, 5, 'done'],
];

export function demoFindings(now) {
    return FINDINGS.map(([kind, domain, category, first, last, count, status], i) => ({
        id: seedId(9, 0x100 + i),
        connectionId: DEMO_MAILBOX_ID,
        kind,
        domain,
        category,
        // Whole seconds, as the mail check reports them, and fractions, as other writers do.
        firstSeenAt: iso(now - first * DAY_MS).replace('.000Z', 'Z'),
        lastSeenAt: iso(now - last * DAY_MS),
        count,
        status,
    }));
}
