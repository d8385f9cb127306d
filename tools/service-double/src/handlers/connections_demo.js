// The demo account's connections: one browser paired on this PC, its main mailbox (read on another
// PC, checked yesterday), and what that mailbox's checks found.
//
// The findings are what the mail in that mailbox gives, and `demoMail` writes that mail: the demo
// mailbox of `make run` (scripts/demo-mail.sh) holds it, so a newcomer who connects the mailbox on
// this PC and checks it gets back the same services, kinds and counts that "Found in your mail"
// already lists. Hence each finding's domain is a registrable domain under a listed public suffix
// (the mail check reports nothing else), its broker domains are those the broker list names, and
// each subject is classified as its row says. Most services are in the interface's
// account-deletion directory; some are not (a shop, a note service, the brokers, a newsletter).
// One service was last heard from three years ago, and one was already marked done. Two
// companies wrote about a data breach: Vori Vuruv lists those notices. The brokers' mail follows the
// removals Zidade tracks. Times count back from the seed's moment.
import { BROWSER_PAIRED_DAYS, MAILBOX_CHECKED_DAYS, MAILBOX_CONNECTED_DAYS, PERSON } from './demo_person.js';
import { BROKERS, REMOVALS } from './reborn.js';
import { DEMO_USER_ID } from './per_user.js';

export { DEMO_USER_ID };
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
        verifiedAt: iso(now - BROWSER_PAIRED_DAYS * DAY_MS),
        lastSeenAt: iso(now - 2 * 3600 * 1000),
    }];
}

export function demoMailbox(now) {
    return {
        id: DEMO_MAILBOX_ID,
        address: PERSON.mainAddress,
        provider: 'imap',
        authMethod: 'app_password',
        verifiedAt: iso(now - MAILBOX_CONNECTED_DAYS * DAY_MS),
        lastScanAt: iso(now - MAILBOX_CHECKED_DAYS * DAY_MS),
        openFindings: 0,
    };
}

// [kind, domain, category, first seen (days ago), last seen (days ago), count, status, sender,
//  subjects (the first for the first mail, then the rest in turn), with a List-Unsubscribe header]
// A service's sign-up mail (welcome, confirm your address) came when its account was made; what an
// old account sends later is its newsletter or its security mail.
const FINDINGS = [
    ['security_alert', 'google.com', 'new_sign_in', 200, 3, 4, 'open', 'no-reply@accounts.google.com',
        ['New sign-in to your Google Account', 'Security alert: new sign-in on Linux'], false],
    ['security_alert', 'google.com', 'password_reset', 12, 12, 1, 'open', 'no-reply@accounts.google.com',
        ['Reset your password'], false],
    ['account', 'google.com', null, 2000, 1999, 2, 'open', 'no-reply@accounts.google.com',
        ['Welcome to your new Google Account', 'Confirm your account recovery email'], false],
    ['security_alert', 'github.com', 'security_notice', 40, 6, 2, 'open', 'noreply@github.com',
        ['[GitHub] A personal access token was compromised', '[GitHub] Security alert for mira-dev'], false],
    ['account', 'github.com', null, 1500, 1499, 2, 'open', 'noreply@github.com',
        ['[GitHub] Please verify your email address', '[GitHub] Welcome to GitHub, mira-dev'], false],
    ['security_alert', 'shop-example.com', 'breach_notice', 80, 40, 2, 'open', 'privacy@shop-example.com',
        ['Notice of a data security incident', 'Update on the data breach at Example Shop'], false],
    ['security_alert', 'cloudnotes-example.com', 'breach_notice', 1, 1, 1, 'open', 'security@cloudnotes-example.com',
        ['Important: data breach at CloudNotes'], false],
    ['account', 'instagram.com', null, 1200, 1199, 2, 'open', 'security@mail.instagram.com',
        ['Confirm your email address on Instagram', 'Welcome to Instagram'], false],
    ['newsletter', 'instagram.com', null, 1190, 2, 40, 'open', 'no-reply@mail.instagram.com',
        ['See what your friends shared this week', 'Posts you might like'], true],
    ['account', 'steampowered.com', null, 2400, 2399, 2, 'open', 'noreply@steampowered.com',
        ['Verify your email address for Steam', 'Welcome to Steam'], false],
    ['newsletter', 'steampowered.com', null, 2300, 1100, 6, 'open', 'noreply@steampowered.com',
        ['The Steam Summer Sale is on', 'An item on your wishlist is on sale'], true],
    ['account', 'netflix.com', null, 900, 899, 2, 'open', 'info@mailer.netflix.com',
        ['Your account has been created', 'Welcome to Netflix'], false],
    ['newsletter', 'netflix.com', null, 880, 30, 20, 'open', 'info@mailer.netflix.com',
        ['New on Netflix this week', 'Pick up where you left off'], true],
    ['account', 'linkedin.com', null, 1800, 1799, 2, 'open', 'security-noreply@linkedin.com',
        ['Please confirm your email address', 'Welcome to LinkedIn'], false],
    ['newsletter', 'linkedin.com', null, 1790, 1, 60, 'open', 'messages-noreply@linkedin.com',
        ['You appeared in 9 searches this week', 'Jobs you may be interested in'], true],
    ['newsletter', 'weekly-digest-example.com', null, 300, 4, 25, 'open', 'digest@weekly-digest-example.com',
        ['The weekly digest: privacy news', 'The weekly digest: tools we tried'], true],
    ['account', 'dropbox.com', null, 1600, 1599, 2, 'done', 'no-reply@dropbox.com',
        ['Verify your email address', 'Welcome to Dropbox'], false],
    ['newsletter', 'dropbox.com', null, 1590, 70, 12, 'done', 'no-reply@dropbox.com',
        ['Your Dropbox is almost full', 'New in Dropbox this month'], true],
];

// What the brokers wrote about each removal Zidade tracks: that the request arrived (when it was
// submitted) and that the listing is gone (when it was removed).
function brokerRows() {
    const rows = [];
    for (const broker of BROKERS) {
        const days = REMOVALS.filter((r) => r.broker === broker.id).flatMap((r) => [r.submitted, r.removed]).filter((d) => d !== null);
        if (days.length === 0) continue;
        const subjects = ['We received your request', 'Your listing was removed'];
        rows.push(['broker', broker.domain, null, Math.max(...days), Math.min(...days), days.length, 'open',
            `privacy@${broker.domain}`, subjects, false]);
    }
    return rows;
}

function rows() {
    const all = [...FINDINGS, ...brokerRows()];
    for (const [, domain, , first, last, count] of all) {
        // One message has one date; more are spread from the first to the last.
        if (count < 1 || first < last || (count === 1 && first !== last)) throw new Error(`demo finding ${domain}: bad dates`);
    }
    return all;
}

export function demoFindings(now) {
    return rows().map(([kind, domain, category, first, last, count, status], i) => ({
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

const DISPLAY_NAMES = new Map([
    ['google.com', 'Google'], ['github.com', 'GitHub'], ['shop-example.com', 'Example Shop'],
    ['cloudnotes-example.com', 'CloudNotes'], ['instagram.com', 'Instagram'], ['steampowered.com', 'Steam'],
    ['netflix.com', 'Netflix'], ['linkedin.com', 'LinkedIn'], ['weekly-digest-example.com', 'The Weekly Digest'],
    ['dropbox.com', 'Dropbox'],
]);

// The mail behind the findings, as RFC 5322 messages to the main address, oldest first: for each
// finding `count` messages from its sender, dated from its first to its last day (whole seconds,
// as a Date header has them). Each message is {time (Unix ms), text}.
export function demoMail(now) {
    const mail = [];
    for (const [, domain, , first, last, count, , sender, subjects, unsubscribe] of rows()) {
        const name = DISPLAY_NAMES.get(domain) ?? BROKERS.find((b) => b.domain === domain)?.name ?? domain;
        for (let i = 0; i < count; i += 1) {
            const days = count === 1 ? last : first - ((first - last) * i) / (count - 1);
            const time = Math.floor((now - days * DAY_MS) / 1000) * 1000;
            const subject = i === 0 || subjects.length === 1 ? subjects[0] : subjects[1 + ((i - 1) % (subjects.length - 1))];
            const lines = [
                `From: ${name} <${sender}>`,
                `To: ${PERSON.name} <${PERSON.mainAddress}>`,
                `Subject: ${subject}`,
                `Date: ${new Date(time).toUTCString().replace('GMT', '+0000')}`,
                `Message-ID: <demo-${mail.length + 1}@${domain}>`,
            ];
            if (unsubscribe) lines.push(`List-Unsubscribe: <mailto:unsubscribe@${domain}>`);
            lines.push('MIME-Version: 1.0', 'Content-Type: text/plain; charset=utf-8', '',
                `Hello ${PERSON.name.split(' ')[0]},`, '', `${subject}.`, '', `${name}`, '');
            mail.push({ time, text: lines.join('\r\n') });
        }
    }
    return mail.sort((a, b) => a.time - b.time);
}

// What Watch says of a security email, by category: [severity, title, detail].
const SECURITY_ALERTS = {
    new_sign_in: ['attention', 'A new sign-in you may not expect', (domain, address) =>
        `${domain} wrote to ${address} about a new sign-in to your account there. If it wasn’t you, change your password there.`],
    password_reset: ['exposed', 'A password reset you may not expect', (domain, address) =>
        `${domain} sent ${address} a password reset. If you didn’t ask for it, someone may be trying to get into your account there.`],
    security_notice: ['attention', 'A security notice in your mail', (domain, address) =>
        `${domain} sent ${address} a security notice. Check your account on the site itself rather than through the mail’s links.`],
    breach_notice: ['attention', 'A breach notice in your mail', (domain, address) =>
        `${domain} wrote to ${address} about a data breach. Vori Vuruv shows what is known of it.`],
};

// Watch's alerts of the open security emails "Found in your mail" lists: one per finding, when a
// check of the mailbox read its latest mail (mail older than the mailbox's connection was read by
// the first check, when it was connected).
export function demoMailAlerts(now) {
    const mailbox = demoMailbox(now);
    return demoFindings(now)
        .filter((f) => f.kind === 'security_alert' && f.status === 'open')
        .map((f) => {
            const [severity, title, detail] = SECURITY_ALERTS[f.category];
            return {
                kind: 'mail_security_alert',
                severity,
                title,
                detail: detail(f.domain, mailbox.address),
                at: Math.max(Date.parse(f.lastSeenAt), Date.parse(mailbox.verifiedAt)),
            };
        });
}
