// Connection routes of the double: connections.list, connections.remove, the mailbox routes and
// the findings updates.
//
// The demo account starts (and a reset returns it to) the seed of connections_demo.js: a paired
// Chrome, one mailbox and its findings. Every other account starts with none. A test registers
// mailboxes for an account through connections.mailboxes.add with that account's access token, as
// the program does after a successful connection test; addMailbox is that same step for callers
// inside the double. Browsers join through pairing (browser_pairing.js).
//
// Reply shapes (the client relies on the members in [ ]):
//   connections.list           {[browsers]: [BrowserConnection], [mailboxes]: [MailboxConnection]},
//                              each in the order added; openFindings counts the mailbox's open
//                              findings as they stand
//   connections.remove         204; a browser or mailbox of the account by id (a mailbox's findings
//                              go with it); 404 NOT_FOUND for any other id
//   connections.findings.update {status: open | done | dismissed} -> MailFinding; 404 NOT_FOUND
//                              for a finding the account does not have; 400 VALIDATION_FAILED
//   BrowserConnection          {[id], [browser], [label], extensionVersion, verifiedAt, lastSeenAt}
//   connections.mailboxes.add  201 MailboxConnection; 409 CONFLICT when the account already has
//                              the address; 400 VALIDATION_FAILED for a bad body
//   MailboxConnection          {[id] (a UUID), [address], provider, authMethod, verifiedAt,
//                              lastScanAt, openFindings}
//   connections.mailboxes.findings
//                              {scannedAt, findings: [ScanFinding] (at most 2000)} ->
//                              {added, updated, [alerts]}: alerts counts the security_alert
//                              findings of the request; 404 NOT_FOUND for a mailbox the account
//                              does not have; 400 VALIDATION_FAILED for a body outside the
//                              contract (issue paths like "findings.3.domain")
//   ScanFinding                {category, count, domain, firstSeenAt, kind, lastSeenAt}
import { randomUUID } from 'node:crypto';
import { problem, validationFailed } from '../problem.js';
import { isoTime } from '../state.js';
import { DEMO_USER_ID, demoBrowsers, demoMailbox } from './connections_demo.js';
import { recordFindings, stateOf } from './graph.js';
import { Checker } from './validate.js';

const FINDING_KINDS = Object.freeze(['account', 'newsletter', 'security_alert', 'broker']);
const FINDING_CATEGORIES = Object.freeze(['password_reset', 'new_sign_in', 'security_notice', 'breach_notice']);
const DOMAIN_PATTERN = /^(?!-)[a-z0-9-]{1,63}(?:\.(?!-)[a-z0-9-]{1,63})+$/;
// An ISO date-time with an offset, as the contract's Time.
const TIME_PATTERN = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:\d{2})$/;

function isTime(value) {
    return typeof value === 'string' && TIME_PATTERN.test(value) && !Number.isNaN(Date.parse(value));
}

// The findings upload body as the contract's schema reads it; every issue of the body at once.
function checkFindingsBody(body) {
    const issues = [];
    const fail = (path, code) => issues.push({ path, code });
    if (body === null || typeof body !== 'object' || Array.isArray(body)) {
        throw validationFailed([{ path: 'body', code: 'invalid_type' }]);
    }
    if (body.scannedAt === undefined || body.scannedAt === null) fail('scannedAt', 'required');
    else if (!isTime(body.scannedAt)) fail('scannedAt', 'invalid_format');
    const findings = body.findings;
    if (findings === undefined || findings === null) fail('findings', 'required');
    else if (!Array.isArray(findings)) fail('findings', 'invalid_type');
    else if (findings.length > 2000) fail('findings', 'too_long');
    else {
        findings.forEach((f, i) => {
            const at = `findings.${i}`;
            if (f === null || typeof f !== 'object' || Array.isArray(f)) return fail(at, 'invalid_type');
            if (!FINDING_KINDS.includes(f.kind)) fail(`${at}.kind`, 'invalid_enum');
            if (typeof f.domain !== 'string') fail(`${at}.domain`, 'invalid_type');
            else {
                const domain = f.domain.trim().toLowerCase();
                if (domain.length < 3 || domain.length > 253 || !DOMAIN_PATTERN.test(domain)) fail(`${at}.domain`, 'invalid_format');
            }
            if (f.category !== null && !FINDING_CATEGORIES.includes(f.category)) fail(`${at}.category`, 'invalid_enum');
            if (!isTime(f.firstSeenAt)) fail(`${at}.firstSeenAt`, 'invalid_format');
            if (!isTime(f.lastSeenAt)) fail(`${at}.lastSeenAt`, 'invalid_format');
            if (!Number.isInteger(f.count) || f.count < 1 || f.count > 100000) fail(`${at}.count`, 'invalid');
        });
    }
    if (issues.length > 0) throw validationFailed(issues);
    return { scannedAt: body.scannedAt, findings };
}

export const MAIL_PROVIDERS = Object.freeze(['gmail', 'outlook', 'yahoo', 'icloud', 'gmx', 'webde', 'tonline', 'imap']);
export const MAIL_AUTH_METHODS = Object.freeze(['app_password', 'google', 'microsoft']);

// Browsers and mailboxes by account id, filed under the store's account table: a reset replaces
// that table, so a reset also brings back the seed.
const connectionTables = new WeakMap();

function connectionsOf(store, userId) {
    let table = connectionTables.get(store.users);
    if (!table) {
        table = new Map();
        connectionTables.set(store.users, table);
    }
    if (!table.has(userId)) {
        const now = store.seededAt;
        const demo = userId === DEMO_USER_ID;
        table.set(userId, { browsers: demo ? demoBrowsers(now) : [], mailboxes: demo ? [demoMailbox(now)] : [] });
    }
    return table.get(userId);
}

const mailboxesOf = (store, userId) => connectionsOf(store, userId).mailboxes;

// Adds a browser connection, as a completed pairing does.
export function addBrowser(store, user, { browser, label, extensionVersion }) {
    const now = isoTime(store.now());
    const connection = { id: randomUUID(), browser, label, extensionVersion, verifiedAt: now, lastSeenAt: now };
    connectionsOf(store, user.id).browsers.push(connection);
    return { ...connection };
}

const FINDING_STATUSES = Object.freeze(['open', 'done', 'dismissed']);

function listedMailbox(store, user, mailbox) {
    const open = stateOf(store, user.id).findings.filter((f) => f.connectionId === mailbox.id && f.status === 'open');
    return { ...mailbox, openFindings: open.length };
}

// Registers a mailbox for an account and answers its MailboxConnection. An address the account
// already has is a CONFLICT, as at the real service.
export function addMailbox(store, user, { address, provider, authMethod }) {
    const list = mailboxesOf(store, user.id);
    if (list.some((m) => m.address === address)) throw problem('CONFLICT');
    const mailbox = {
        id: randomUUID(),
        address,
        provider,
        authMethod,
        verifiedAt: isoTime(store.now()),
        lastScanAt: null,
        openFindings: 0,
    };
    list.push(mailbox);
    return { ...mailbox };
}

export const handlers = {
    'connections.list': ({ store, user }) => {
        const { browsers, mailboxes } = connectionsOf(store, user.id);
        return {
            browsers: browsers.map((b) => ({ ...b })),
            mailboxes: mailboxes.map((m) => listedMailbox(store, user, m)),
        };
    },

    'connections.remove': ({ params, store, user }) => {
        const own = connectionsOf(store, user.id);
        const browser = own.browsers.findIndex((b) => b.id === params.id);
        if (browser >= 0) {
            own.browsers.splice(browser, 1);
            return null;
        }
        const mailbox = own.mailboxes.findIndex((m) => m.id === params.id);
        if (mailbox < 0) throw problem('NOT_FOUND');
        own.mailboxes.splice(mailbox, 1);
        const state = stateOf(store, user.id);
        state.findings = state.findings.filter((f) => f.connectionId !== params.id);
        return null;
    },

    'connections.findings.update': ({ params, body, store, user }) => {
        const check = new Checker(body);
        const status = check.oneOf('status', FINDING_STATUSES);
        check.done();
        const finding = stateOf(store, user.id).findings.find((f) => f.id === params.id);
        if (!finding) throw problem('NOT_FOUND');
        finding.status = status;
        return { ...finding };
    },

    'connections.mailboxes.add': ({ body, store, user }) => {
        const check = new Checker(body);
        const address = check.email('address');
        const provider = check.oneOf('provider', MAIL_PROVIDERS);
        const authMethod = check.oneOf('authMethod', MAIL_AUTH_METHODS);
        check.done();
        return addMailbox(store, user, { address, provider, authMethod });
    },

    'connections.mailboxes.findings': ({ params, body, store, user }) => {
        const mailbox = mailboxesOf(store, user.id).find((m) => m.id === params.id);
        if (!mailbox) throw problem('NOT_FOUND');
        const { scannedAt, findings } = checkFindingsBody(body);
        const { added, updated } = recordFindings(store, user, mailbox.id, findings);
        mailbox.lastScanAt = scannedAt;
        const alerts = findings.filter((f) => f.kind === 'security_alert').length;
        return { added, updated, alerts };
    },
};
